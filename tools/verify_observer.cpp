// The check of corvane-enc --verify.
#include "tools/verify_observer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "common/cores.h"
#include "encoder/h261_encoder.h"
#include "encoder/parallel_coding.h"
#include "tools/current_planes.h"

VerifyObserver::VerifyObserver(const std::string& outputPath, WorkerThread* worker)
    : path(outputPath), stoppable(worker) {
    for (Picture& p : pictures) unused.push_back(&p);
}

VerifyObserver::~VerifyObserver() {
    {
        std::lock_guard<std::mutex> hold(lock);
        ending = true;
    }
    changed.notify_all();
    if (checker.joinable()) checker.join();
}

void VerifyObserver::ChooseWhere(const H261Encoder& encoder) {
    const int coding = encoder.parallel ? encoder.parallel->ThreadCount() : 1;
    if (where == Where::kChoose) {
        where = UsableCoreCount() > coding ? Where::kOwnThread : Where::kCodingThreads;
    }
    if (where == Where::kCodingThreads) {
        checkHere = true;
        return;
    }
    try {
        checker = std::thread([this] { CheckLoop(); });
    } catch (const std::system_error&) {
        // No thread to be had: each picture is checked here as it is coded.
        checkHere = true;
    }
}

void VerifyObserver::AfterCoding(int64_t number, const H261Encoder& encoder) {
    if (writeFailed) return;
    // The flushed bytes are read back from the file: a flush's write that may still be going on
    // beside the coding must have reached it.
    encoder.bitWriter.WaitForWrite();
    if (encoder.bitWriter.WriteError() != 0) {
        // Bytes that never reached the file: the run fails with the write's own message.
        writeFailed = true;
        return;
    }
    if (!checker.joinable() && !checkHere) ChooseWhere(encoder);
    if (checkHere) {
        CheckHere(number, encoder);
        return;
    }
    Picture* picture;
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return failed || !unused.empty(); });
        if (failed) return;
        picture = unused.back();
        unused.pop_back();
    }
    // The encoder overwrites its planes and its writer's buffer as it codes on.
    picture->number = number;
    picture->width = encoder.width;
    picture->height = encoder.height;
    picture->accurateTransform = encoder.Settings().accurateTransform;
    picture->planes.resize(size_t(encoder.width) * size_t(encoder.height) * 3 / 2);
    CopyCurrentPlanes(encoder, picture->planes.data());
    picture->bits.Take(encoder.bitWriter, pictureStartBit);
    pictureStartBit = picture->bits.endBit;
    {
        std::lock_guard<std::mutex> hold(lock);
        waiting.push_back(picture);
    }
    changed.notify_all();
}

void VerifyObserver::CheckHere(int64_t number, const H261Encoder& encoder) {
    if (failed) return;
    // The coding threads decode the picture's GOBs between the pictures they code.
    WorkerPool* coding = encoder.parallel ? &encoder.parallel->Pool() : nullptr;
    if (coding != herePool) {
        herePool = coding;
        verifier.DecodeGobsWith(
            coding != nullptr ? coding->ThreadCount() : 1,
            [coding](int count, const auto& task) { coding->Run(count, task); });
    }
    Picture& picture = pictures[0];
    picture.bits.Take(encoder.bitWriter, pictureStartBit);
    pictureStartBit = picture.bits.endBit;
    if (beforeCheck) beforeCheck(number);
    const std::string result =
        Check(picture.bits, encoder.curY.get(), encoder.curCb.get(), encoder.curCr.get(),
              encoder.width, encoder.height, encoder.Settings().accurateTransform);
    if (result.empty()) return;
    std::lock_guard<std::mutex> hold(lock);
    found = result;
    failed = true;
    if (stoppable != nullptr) stoppable->AskToStop();
}

void VerifyObserver::Finish() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return unused.size() == size_t(kPictureSlots); });
    error = found;
}

void VerifyObserver::CheckLoop() {
    for (;;) {
        Picture* picture;
        {
            std::unique_lock<std::mutex> hold(lock);
            changed.wait(hold, [this] { return ending || !waiting.empty(); });
            if (ending) return;
            picture = waiting.front();
            waiting.pop_front();
        }
        if (!CheckOne(picture)) return;
    }
}

bool VerifyObserver::CheckOne(Picture* picture) {
    if (beforeCheck) beforeCheck(picture->number);
    const size_t luma = size_t(picture->width) * size_t(picture->height);
    const uint8_t* y = picture->planes.data();
    const std::string result = Check(picture->bits, y, y + luma, y + luma * 5 / 4, picture->width,
                                     picture->height, picture->accurateTransform);
    {
        std::lock_guard<std::mutex> hold(lock);
        unused.push_back(picture);
        if (!result.empty()) {
            found = result;
            failed = true;
            // Set before the coding can see `failed`, so that it stops after this picture.
            if (stoppable != nullptr) stoppable->AskToStop();
            // Later pictures are not checked: the first difference is the one to name.
            unused.insert(unused.end(), waiting.begin(), waiting.end());
            waiting.clear();
        }
    }
    changed.notify_all();
    return result.empty();
}

std::string VerifyObserver::Check(const PictureBits& bits, const uint8_t* y, const uint8_t* cb,
                                  const uint8_t* cr, int width, int height,
                                  bool accurateTransform) {
    if (!readBack.IsOpen()) {
        if (!readBack.Open(path, CFile::modeRead | CFile::typeBinary)) {
            return "cannot read " + path + " back";
        }
        // The decoder rebuilds as the encoder's loop does, so the pictures are equal exactly.
        if (accurateTransform) verifier.UseAccurateTransform();
        chunk.resize(65536);
    }
    // Only what the writer had flushed when the picture was coded: the bytes after it belong to
    // the unflushed bits handed over with the pictures to come.
    while (verifier.BytesAppended() < bits.flushedBytes) {
        const size_t want =
            size_t(std::min<uint64_t>(chunk.size(), bits.flushedBytes - verifier.BytesAppended()));
        const size_t got = readBack.Read(chunk.data(), want);
        if (got == 0) return "cannot read " + path + " back";
        verifier.Append(chunk.data(), got);
    }
    return verifier.CheckPicture(bits, y, cb, cr, width, height);
}
