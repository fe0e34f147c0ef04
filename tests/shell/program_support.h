// What the desktop program's tests share: a program started in a folder of its own (profile,
// desktop entry), scripted capture drivers, recorded message boxes, and modal dialogs answered
// from a timer.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture_driver.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "shell/corvo_app.h"
#include "shell/main_frame.h"
#include "shell/modal.h"
#include "shell/resources.h"
#include "shell/shell_document.h"
#include "sources/program_records.h"
#include "tests/support/scripted_driver_list.h"
#include "tests/support/temp_dir.h"

// Runs the event loop until `done` holds or `limitMs` has passed; returns whether it held.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Answers the next modal dialog of type T (once it is up) with `answer`, from a timer.
template <typename T>
void AnswerNextDialog(std::function<void(T*)> answer) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(dialog);
        }
    });
    timer->start();
}

// Chooses `path` in the next file dialog (an empty path cancels it), as the dialog set up by the
// program stands.
inline void AnswerFileDialog(const std::string& path) {
    SetModalHook([path](QDialog& dialog) {
        SetModalHook(nullptr);
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        if (files == nullptr || path.empty()) return int(QDialog::Rejected);
        files->selectFile(QString::fromStdString(path));
        return int(QDialog::Accepted);
    });
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitShellResources();
        setenv("XDG_DATA_HOME", dir.Path("data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
        SetProfilePath(dir.Path("corvane.ini"));
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            std::lock_guard<std::mutex> hold(messagesLock);
            messages.push_back(request.text);
        });
        SetCaptureDialogHook([](CaptureDialog&) { return 0; });
        SetCaptureDriverLister(ScriptedDriverList(drivers, &driverCount));
        sourceKind = kSourceKindNone;
        TheEncoder().quantizer = 8;
    }
    void TearDown() override {
        SetModalHook(nullptr);
        app.reset();
        SetCaptureDriverLister(nullptr);
        SetCaptureDialogHook(nullptr);
        SetMessageBoxHandler(nullptr);
        SetProfilePath(DefaultProfilePath());
    }

    // Starts the program with these arguments after the program's name.
    bool Start(const QStringList& arguments = {}) {
        app = std::make_unique<CORVOApp>(false);
        const bool started = app->InitInstance(QStringList{"corvane"} + arguments);
        QApplication::processEvents();
        if (started && app->MainFrame() != nullptr) app->MainFrame()->OnIdle();
        return started;
    }
    CMainFrame& Frame() { return *app->MainFrame(); }
    // The state of a command as the update handlers leave it.
    QAction* Action(unsigned id) { return Frame().Actions().Action(id); }
    void Idle() {
        QApplication::processEvents();
        Frame().OnIdle();
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(messagesLock);
        return messages;
    }
    // Waits until the document's run has ended.
    bool WaitForRunEnd(ShellDocument* document, int limitMs = 60000) {
        return PumpUntil([document] { return !document->Running(); }, limitMs);
    }

    TempDir dir;
    std::unique_ptr<CORVOApp> app;
    int driverCount = 1;
    ScriptedDriverState drivers[10];
    std::mutex messagesLock;
    std::vector<std::string> messages;
};
