// --verify: our decoder reads the output file back as the encoder's writer fills it, and each
// picture must equal the reconstruction. The check runs on a thread of its own, a picture or two
// behind the coding, where a core is left to it; else on the coding threads themselves, each
// picture's GOBs side by side between the pictures.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/worker_pool.h"
#include "platform/file.h"
#include "sources/picture_observer.h"
#include "sources/worker_thread.h"
#include "tools/picture_verifier.h"

class VerifyObserver : public PictureObserver {
  public:
    // Pictures handed over and not yet checked, the one being checked with them: the coding waits
    // for the check beyond that, so that memory stays flat and a difference stops the run soon.
    static constexpr int kPictureSlots = 2;

    // The first difference asks `worker` to stop, so that the stream is ended after the picture
    // being coded then.
    VerifyObserver(const std::string& outputPath, WorkerThread* worker);
    // Ends the check thread; pictures it has not checked yet are left unchecked.
    ~VerifyObserver() override;
    VerifyObserver(const VerifyObserver&) = delete;
    VerifyObserver& operator=(const VerifyObserver&) = delete;

    bool ReadsSourceBeforeCoding() const override { return false; }
    void BeforeCoding(int64_t, const H261Encoder&) override {}
    // Hands a copy of the reconstruction and of the picture's unflushed bits to the check.
    void AfterCoding(int64_t number, const H261Encoder& encoder) override;

    // Waits until every picture handed over has been checked, or a difference found. Before
    // `error` is read after the run.
    void Finish();

    std::string error;  // what the first picture that differs (or the reading back) gave

    // Called on the check thread before it checks each picture (counted from 1): tests hold the
    // check back with it.
    std::function<void(int64_t picture)> beforeCheck;
    // Where the check runs, set before the first picture. By default on a thread of its own
    // where the coding leaves a core free; else on the coding threads, which it would only slow
    // down from a thread of its own (the coding waits for its slowest thread each picture).
    enum class Where { kChoose, kOwnThread, kCodingThreads };
    Where where = Where::kChoose;

  private:
    struct Picture {
        int64_t number = 0;
        int width = 0, height = 0;
        bool accurateTransform = false;
        std::vector<uint8_t> planes;  // Y, Cb and Cr, one after another
        PictureBits bits;
    };

    // At the first picture: the check on a thread of its own, or here on the coding threads.
    void ChooseWhere(const H261Encoder& encoder);
    void CheckLoop();
    // Checks the picture and gives its slot back; false once a difference is found.
    bool CheckOne(Picture* picture);
    // Checks the picture just coded on the coding thread, with the coding's helpers.
    void CheckHere(int64_t number, const H261Encoder& encoder);
    // The file read up to the picture's flushed bytes, and the picture decoded and compared.
    std::string Check(const PictureBits& bits, const uint8_t* y, const uint8_t* cb,
                      const uint8_t* cr, int width, int height, bool accurateTransform);

    std::string path;
    WorkerThread* stoppable;
    uint64_t pictureStartBit = 0;  // on the coding thread: where the next picture's bits begin
    bool writeFailed = false;      // on the coding thread: the run ends with the write's error

    std::mutex lock;
    std::condition_variable changed;
    Picture pictures[kPictureSlots];
    std::vector<Picture*> unused;  // the pool
    std::deque<Picture*> waiting;  // handed over, in coding order
    bool failed = false;           // the check found a difference (in `found`)
    bool ending = false;
    std::string found;
    std::thread checker;             // started with the first picture
    bool checkHere = false;          // the check runs on the coding thread
    WorkerPool* herePool = nullptr;  // the coding's helpers the decoder was last given

    // The check thread's own.
    CFile readBack;
    PictureVerifier verifier;
    std::vector<uint8_t> chunk;
};
