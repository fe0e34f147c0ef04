// A document host for the tests: records what the document asks of its windows and answers its
// dialogs from a script.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/file.h"
#include "sources/document_host.h"
#include "sources/option_dialog.h"

class TestDocumentHost : public DocumentHost {
  public:
    // One press in the option dialog: OK with the edit box's text, or Cancel.
    struct OptionStep {
        bool ok = false;
        std::string text;
    };

    bool FrameworkNewDocument() override { return newDocumentSucceeds; }
    bool FrameworkOpenDocument(const std::string& path) override {
        CFile probe;
        if (!probe.Open(path, CFile::modeRead | CFile::typeBinary)) {
            messages.push_back("framework: cannot open " + path);
            return false;
        }
        return true;
    }
    void FrameworkCloseDocument() override { ++framesDestroyed; }

    void MessageBox(const std::string& text) override { messages.push_back(text); }
    std::optional<std::string> SaveFileDialog(const std::string& filter,
                                              const std::string& defaultExtension,
                                              unsigned flags) override {
        saveFilter = filter;
        saveExtension = defaultExtension;
        saveFlags = flags;
        ++saveDialogs;
        if (saveAnswers.empty()) return std::nullopt;
        std::optional<std::string> answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    int DoModalOptionDialog(COptionDlg& dialog) override {
        optionShownText.push_back(dialog.EditText());
        while (!optionSteps.empty()) {
            const OptionStep step = optionSteps.front();
            optionSteps.pop_front();
            if (!step.ok) return IDCANCEL;
            std::string refusal;
            if (dialog.OnOK(step.text, refusal)) return IDOK;
            messages.push_back(refusal);
        }
        return IDCANCEL;
    }

    FrameSize ChildClientSize() override { return client; }
    FrameSize ChildWindowSize() override {
        return {client.width + borderWidth, client.height + borderHeight};
    }
    void ShowChildFrame(bool visible) override { frameVisible = visible; }
    void MoveChildFrame(int x, int y, int width, int height) override {
        frameX = x;
        frameY = y;
        client = {width - borderWidth, height - borderHeight};
        centred = false;
    }
    void CenterChildFrame() override { centred = true; }
    void SetChildFrameText(const std::string& text) override { frameText = text; }
    void RemoveChildFrameStyle(unsigned style) override { frameStyle &= ~style; }
    void SetMainWindowTitle(const std::string& title) override { mainTitle = title; }
    std::shared_ptr<StatusBarText> StatusBar() override { return status; }
    std::shared_ptr<ViewFrameSink> FirstView() override { return view; }
    CaptureFace* CaptureWindowParent() override { return &face; }
    void UpdateAllViews() override { ++viewUpdates; }

    class Face : public CaptureFace {
      public:
        void ShowPicture(const BITMAPINFOHEADER&, const uint8_t*) override { ++pictures; }
        int pictures = 0;
    };

    // Both are called on the UI thread, which the tests pump.
    class Status : public StatusBarText {
      public:
        void SetText(const std::string& text) override { texts.push_back(text); }
        std::vector<std::string> texts;
    };
    class View : public ViewFrameSink {
      public:
        void DrawFrame(std::shared_ptr<const std::vector<uint8_t>>) override { ++frames; }
        int frames = 0;
    };

    // Script.
    bool newDocumentSucceeds = true;
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<OptionStep> optionSteps;

    // Record.
    std::vector<std::string> messages;
    int framesDestroyed = 0;
    int saveDialogs = 0;
    std::string saveFilter, saveExtension;
    unsigned saveFlags = 0;
    std::vector<std::string> optionShownText;
    FrameSize client{352, 288};
    int borderWidth = 8, borderHeight = 30;
    int frameX = -1, frameY = -1;
    bool frameVisible = false, centred = false;
    unsigned frameStyle = 0x44C40000;  // the child frame's first style, sizable
    std::string frameText, mainTitle;
    int viewUpdates = 0;
    Face face;
    std::shared_ptr<Status> status = std::make_shared<Status>();
    std::shared_ptr<View> view = std::make_shared<View>();
};
