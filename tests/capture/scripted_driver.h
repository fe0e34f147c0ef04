// A capture driver that the tests drive by hand: they push its pictures and failures.
#pragma once

#include <cstring>
#include <mutex>

#include "platform/capture_driver.h"

// ScriptedDriver keeps just a reference to this state, so it must outlive the driver, and its
// counters stay readable once the driver is gone. A non-null sink is the one sign of streaming:
// StartStreaming sets it, StopStreaming clears it, and Push and Lose deliver nothing without it.
struct ScriptedDriverState {
    std::mutex lock;
    CaptureSink* sink = nullptr;  // set while streaming
    int starts = 0, stops = 0, connects = 0, disconnects = 0, palettes = 0;
    bool hasOverlay = false;
    bool connectFails = false;
    bool startFails = false;
    std::string connectError;
    int width = 176, height = 144;
    CaptureDialog lastApplied;

    // Sends a picture as the driver's thread would; false when the driver is not streaming.
    bool Push(uint32_t timeMs, uint8_t fill = 0x80, size_t bytes = 0) {
        // Held across the sink call, so StopStreaming cannot return in the middle of a delivery.
        // The sink must not start or stop the driver from inside the call: the mutex is not
        // recursive.
        std::lock_guard<std::mutex> hold(lock);
        if (sink == nullptr) return false;
        auto picture = std::make_shared<CapturedPicture>();
        // With bytes 0 this is a full 24-bit DIB of the current size: 176 pixels take 528 bytes a
        // row, times 144 rows makes 76032. Any other count is used as given, whatever the format
        // says.
        picture->bits.assign(bytes != 0 ? bytes : DibRowStride(width, 24) * size_t(height), fill);
        picture->timeMs = timeMs;
        sink->Picture(std::move(picture));
        return true;
    }
    // Leaves sink set: after a loss the driver still counts as streaming until StopStreaming is
    // called.
    bool Lose(const std::string& message) {
        std::lock_guard<std::mutex> hold(lock);
        if (sink == nullptr) return false;
        sink->Lost(message);
        return true;
    }
};

class ScriptedDriver : public CaptureDriver {
  public:
    explicit ScriptedDriver(ScriptedDriverState& shared) : state(shared) {}
    bool Connect(std::string& error) override {
        std::lock_guard<std::mutex> hold(state.lock);
        state.connects += 1;
        // Handed over on success as well; the return value alone tells the outcome.
        error = state.connectError;
        return !state.connectFails;
    }
    void Disconnect() override {
        // Has to finish before the lock is taken below, because it takes the same mutex.
        StopStreaming();
        std::lock_guard<std::mutex> hold(state.lock);
        state.disconnects += 1;
    }
    CAPDRIVERCAPS Caps() const override {
        CAPDRIVERCAPS caps;
        caps.fHasOverlay = state.hasOverlay;
        caps.fHasDlgVideoFormat = 1;
        return caps;
    }
    std::vector<uint8_t> VideoFormat() const override {
        BITMAPINFOHEADER header;
        header.biWidth = state.width;
        header.biHeight = state.height;
        header.biBitCount = 24;
        // No colour table follows at 24 bits, so the format is the bare header.
        std::vector<uint8_t> format(sizeof header);
        std::memcpy(format.data(), &header, sizeof header);
        return format;
    }
    bool StartStreaming(CaptureSink* sink) override {
        std::lock_guard<std::mutex> hold(state.lock);
        if (state.startFails) return false;
        state.sink = sink;
        state.starts += 1;
        return true;
    }
    void StopStreaming() override {
        std::lock_guard<std::mutex> hold(state.lock);
        // Makes a repeated stop harmless: stops counts ended streams, so a Disconnect after
        // StopStreaming adds nothing to it.
        if (state.sink == nullptr) return;
        state.sink = nullptr;
        state.stops += 1;
    }
    bool BuildPalette(int, int) override {
        std::lock_guard<std::mutex> hold(state.lock);
        state.palettes += 1;
        return true;
    }
    std::optional<CaptureDialog> MakeDialog(CaptureDialogKind kind) const override {
        if (kind != CaptureDialogKind::kVideoFormat) return std::nullopt;
        CaptureDialog dialog;
        dialog.kind = kind;
        // The comparison doubles as the chosen index: 1 for a width of 352, otherwise 0.
        dialog.settings.push_back({"Size", {"176 x 144", "352 x 288"}, state.width == 352});
        return dialog;
    }
    bool ApplyDialog(const CaptureDialog& dialog, std::string&) override {
        std::lock_guard<std::mutex> hold(state.lock);
        state.lastApplied = dialog;
        const bool cif = dialog.settings.at(0).chosen == 1;
        state.width = cif ? 352 : 176;
        state.height = cif ? 288 : 144;
        return true;
    }

  private:
    ScriptedDriverState& state;
};
