// corvane-enc: encodes AVI, raw QCIF/CIF and YUV4MPEG2 sources into H.261 streams, through the
// program's own encoding-run workers.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/cores.h"
#include "encoder/h261_encoder.h"
#include "platform/file.h"
#include "platform/ui_thread.h"
#include "sources/program_records.h"
#include "sources/worker_document.h"
#include "tools/capture_run.h"
#include "tools/command_line.h"
#include "tools/enc_options.h"
#include "tools/enc_source.h"
#include "tools/observer_list.h"
#include "tools/output_files.h"
#include "tools/progress.h"
#include "tools/psnr_observer.h"
#include "tools/reconstruction_writer.h"
#include "tools/signal_watcher.h"
#include "tools/verify_observer.h"

namespace {

// The files a run writes are neither the input nor each other. Returns -1, or the exit status.
int CheckOutputs(const EncoderOptions& options, const EncoderSource& source,
                 const std::string& outputName) {
    for (const std::string* out : {&options.output, &options.recon}) {
        if (!out->empty() && SameFile(*out, source.File())) {
            return Fail(
                OverwritesInputMessage("corvane-enc", out == &options.output ? outputName : *out));
        }
    }
    if (!options.recon.empty() && SameFile(options.recon, options.output)) {
        return Fail("corvane-enc: the output and the reconstruction are the same file");
    }
    // --verify reads the stream back from the output as it grows.
    struct stat outputStat {};
    if (options.verify && ::stat(options.output.c_str(), &outputStat) == 0 &&
        !S_ISREG(outputStat.st_mode)) {
        return Fail("corvane-enc: --verify reads " + outputName +
                    " back, so it must be a regular file");
    }
    return -1;
}

// Creates the --recon file, if any. Returns -1, or the exit status.
int OpenReconstruction(const EncoderOptions& options, CFile& recon) {
    if (options.recon.empty()) return -1;
    CFileException error;
    if (!recon.Open(options.recon, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary,
                    &error)) {
        return Fail(CreateFailedMessage(options.recon, error.m_cause), error.m_cause);
    }
    // Two names of one file that did not exist yet: only now that it does can they be compared.
    if (SameFile(options.recon, options.output)) {
        recon.Close();
        ::unlink(options.recon.c_str());
        return Fail("corvane-enc: the output and the reconstruction are the same file");
    }
    return -1;
}

// Runs `worker` with this thread as the run's UI thread, which takes the status text and the stop
// requests, until the worker has ended. Returns the signal that stopped it, or 0.
int RunWorker(const std::shared_ptr<WorkerThread>& worker,
              const std::shared_ptr<WorkerDocument>& doc, PictureObserver& observer,
              UiWorkQueue& queue) {
    SignalWatcher signals(queue, worker);
    worker->ownerDoc = doc;
    worker->observer = &observer;
    WorkerThread::Begin(worker, THREAD_PRIORITY_NORMAL);
    while (!queue.RunUntil([&] { return worker->HasExited(); }, std::chrono::milliseconds(50))) {
    }
    worker->Join();
    queue.RunPending();
    return signals.Received();
}

// How the run ended, after the figures of the summary.
std::string EndText(const EncoderOptions& options, int64_t coded, int signalled, bool failed,
                    bool inputCut) {
    if (signalled != 0) {
        return std::string("stopped by ") + (signalled == SIGINT ? "Ctrl+C" : "SIGTERM") +
               " after " + std::to_string(coded) + " pictures";
    }
    if (failed) return "stopped by the error above";
    if (inputCut) return "the input was cut short";
    if (options.frameLimit >= 0 && coded >= options.frameLimit) {
        return "ended at --frames " + std::to_string(options.frameLimit);
    }
    return "ended at the end of the input";
}

// " (N left out for the bit rate)" where rate control left pictures out, and how many of the
// coded ones it coded empty to keep the gaps in the temporal references below 32.
std::string SkippedText(int64_t skipped, int64_t empty) {
    if (skipped == 0) return "";
    return " (" + std::to_string(skipped) + " left out for the bit rate" +
           (empty > 0 ? ", " + std::to_string(empty) + " coded empty" : "") + ")";
}

// A file run: the source, the output and the reconstruction, coded with the observers the options
// ask for. Returns the exit status.
int EncodeFile(const EncoderOptions& options, ProgressLine::Show show) {
    // A closed pipe on the output is a write error to report, not a reason to die.
    ::signal(SIGPIPE, SIG_IGN);

    // The document outlives the source that it points into.
    auto doc = std::make_shared<WorkerDocument>();
    doc->outputPath = options.output;
    EncoderSource source(options);
    if (!source.Known()) return Fail("Can't open unknow extension file : " + source.Extension());
    const std::string outputName = options.toStandardOutput ? "standard output" : options.output;
    if (const int status = CheckOutputs(options, source, outputName); status >= 0) return status;
    if (const int status = source.Open(*doc); status >= 0) return status;
    WorkerThread* const worker = source.worker.get();
    CFile recon;
    if (const int status = OpenReconstruction(options, recon); status >= 0) return status;

    ProgressLine progress(show);
    ObserverList observers;
    std::optional<PsnrObserver> psnr;
    if (options.psnr) observers.Add(psnr.emplace());
    std::optional<ReconstructionWriter> reconWriter;
    if (recon.IsOpen()) {
        observers.Add(reconWriter.emplace(recon, NamesY4m(options.recon), worker));
    }
    std::optional<VerifyObserver> verifier;
    if (options.verify) observers.Add(verifier.emplace(options.output, worker));
    ProgressObserver progressObserver(progress, std::max<int64_t>(source.expected, 0));
    observers.Add(progressObserver);
    doc->statusBar = std::make_shared<StatusTextAbove>(progress, options.quiet);
    PrintMessagesAbove(progress);
    H261Encoder& encoder = TheEncoder();
    encoder.quantizer = options.quantizer;
    encoder.bitRate = options.bitRate;
    encoder.SetSettings(options.coding);

    UiWorkQueue queue;
    queue.Install();
    SignalWatcher::BlockSignals();
    // After the signals are blocked, so that the coding threads never take Ctrl+C. More threads
    // than the 12 GOBs of a CIF picture would have nothing to do.
    const int cores = UsableCoreCount();
    encoder.SetThreadCount(std::min(options.threads > 0 ? options.threads : cores, 12));
    if (psnr) psnr->WatchGobs(encoder);
    const int signalled = RunWorker(source.worker, doc, observers, queue);
    if (source.worker->ExitCode() != 0) return 1;
    // The check runs a picture or two behind the coding: every picture is checked before the
    // summary counts it.
    if (verifier) verifier->Finish();
    if (reconWriter) reconWriter->Finish();
    {
        std::lock_guard<std::mutex> hold(ConsoleLock());
        progress.Clear();
    }

    const int64_t coded = encoder.frameCount;
    // The source frames taken: coded, or left out for the bit rate.
    const int64_t frames = coded + encoder.skippedPictures;
    const double seconds = progress.ElapsedSeconds();
    const uint64_t bytes = doc->h261File->BytesWritten();
    const int reconError = reconWriter ? reconWriter->error : 0;
    const std::string verifyError = verifier ? verifier->error : "";
    int status = 0;
    if (reconError != 0) {
        status = Fail(WriteFailedMessage(options.recon, reconError), reconError);
    } else if (const int closeCause = recon.Close(); closeCause != 0) {
        status = Fail(WriteFailedMessage(options.recon, closeCause), closeCause);
    }
    if (!verifyError.empty()) status = Fail("corvane-enc: --verify: " + verifyError);
    bool inputCut = false, damaged = false;
    source.CheckEnd(frames, signalled != 0 || reconError != 0 || !verifyError.empty(), inputCut,
                    damaged);
    if (damaged && status == 0) status = 1;
    // A stream without one picture fails, as a file without one whole frame does.
    if (status == 0 && signalled == 0 && source.IsY4m() && coded == 0 && source.expected != 0) {
        status = Fail("Can't open source file have 0 Frame");
    }
    if (status == 0 && options.verify && !options.quiet) {
        std::fprintf(stderr, "verified %lld pictures: identical\n", static_cast<long long>(coded));
    }
    if (!options.quiet) {
        std::string psnrText;
        if (psnr) {
            psnrText = "PSNR Y " + FormatPsnr(psnr->errors[0].Psnr()) + " Cb " +
                       FormatPsnr(psnr->errors[1].Psnr()) + " Cr " +
                       FormatPsnr(psnr->errors[2].Psnr()) + ", ";
        }
        const std::string end =
            EndText(options, frames, signalled, damaged || status != 0, inputCut);
        // The status line's "[... fps]" is the coding's own rate; this one counts the whole run.
        std::fprintf(stderr,
                     "encoded %lld frames%s, %s, %llu bytes, %.2f kb/s at 29.97 pictures/s, %s%s "
                     "elapsed, %.2f pictures a second from start to end; %s\n",
                     static_cast<long long>(frames),
                     SkippedText(encoder.skippedPictures, encoder.emptyPictures).c_str(),
                     source.formatName.c_str(), static_cast<unsigned long long>(bytes),
                     KilobitsPerSecond(bytes * 8, frames), psnrText.c_str(),
                     FormatDuration(seconds).c_str(), seconds > 0 ? double(frames) / seconds : 0.0,
                     end.c_str());
    }
    if (status == 0 && signalled != 0) status = 128 + signalled;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    OpenClosedStandardDescriptors();
    EncoderOptions options;
    if (const int status = ParseEncoderOptions(argc, argv, options); status >= 0) return status;
    const ProgressLine::Show show = ProgressLine::Chosen(options.quiet, options.progress);
    if (options.listDrivers) {
        ListCaptureDrivers(stdout);
        return 0;
    }
    if (options.captureDriver >= 0) {
        CaptureRunOptions capture;
        capture.driver = options.captureDriver;
        capture.frameLimit = options.frameLimit;
        capture.secondsLimit = options.secondsLimit;
        capture.output = options.output;
        capture.quantizer = options.quantizer;
        capture.bitRate = options.bitRate;
        capture.coding = options.coding;
        return CaptureCommand(capture, show, options.quiet);
    }
    return EncodeFile(options, show);
}
