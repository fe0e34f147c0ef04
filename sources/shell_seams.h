// What the encoding runs need of the shell's windows: the view's frame sink and the status bar.
// The shell implements them with Qt; the tools and tests with plain code. Both are called on the
// UI thread (the workers post to it, see platform/ui_thread.h).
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
};

// The main window's status bar: the text of its first pane.
class StatusBarText {
  public:
    virtual ~StatusBarText() = default;
    virtual void SetText(const std::string& text) = 0;
};
