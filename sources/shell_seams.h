// What the encoding runs need of the shell's windows: the view's frame sink and the status bar.
// The shell implements them with Qt; the tools and tests with plain code. Both are called on the
// UI thread (the workers post to it, see platform/ui_thread.h), but for WantsFrame.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The view of a document: draws each frame it is given, stretched to its client area.
class ViewFrameSink {
  public:
    virtual ~ViewFrameSink() = default;
    // `packedDib` is the view's own copy of the frame (header, colour table, bits).
    virtual void DrawFrame(std::shared_ptr<const std::vector<uint8_t>> packedDib) = 0;
    // Asked on the worker's thread before each frame is made and posted: true hands the next
    // frame over (the worker then always posts it). A view that has not yet painted the frame
    // before answers false, so that a run never queues frames faster than the screen takes
    // them and makes no display picture that nobody would see.
    virtual bool WantsFrame() { return true; }
};

// The main window's status bar: the text of its first pane.
class StatusBarText {
  public:
    virtual ~StatusBarText() = default;
    virtual void SetText(const std::string& text) = 0;
};
