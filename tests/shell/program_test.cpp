// The desktop program offscreen: start-up, menus and accelerators, the commands' states through a
// document's life, the video menu, frames and titles, recent files, printing, and whole runs.
#include <csignal>

#include <QAction>
#include <QDir>
#include <QMimeData>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QWhatsThis>
#include <fstream>
#include <sstream>

#include "platform/capture_driver.h"
#include "shell/child_frame.h"
#include "shell/commands.h"
#include "shell/corvo_view.h"
#include "shell/run_status.h"
#include "shell/termination_signals.h"
#include "shell/tool_bar_ex.h"
#include "sources/driver_table.h"
#include "tests/shell/program_support.h"
#include "tests/support/avi_fixtures.h"
#include "tests/support/decode_run.h"
#include "tests/support/ffmpeg_decoder.h"
#include "tests/support/pictures.h"

namespace {

// The menu bar as lines: a pop-up's title, then its visible items ("id text" or "---").
std::vector<std::string> MenuLines(QMenuBar* bar) {
    std::vector<std::string> lines;
    // Every action on the bar is taken to be a pop-up, because its menu() is followed without a
    // test for null.
    for (QAction* popup : bar->actions()) {
        lines.push_back(popup->text().toStdString());
        for (QAction* item : popup->menu()->actions()) {
            // Hidden items are passed over, but disabled ones are kept: the grayed Recent File
            // entry still gives a line.
            if (!item->isVisible()) continue;
            // The two leading spaces set items apart from pop-up titles, and
            // VideoMenuFollowsTheDriversWithoutDuplicates finds the end of a pop-up by them. The
            // number is the action's commandId property; an action without one would show as 0,
            // since toUInt() of an unset property gives 0.
            lines.push_back(item->isSeparator()
                                ? "  ---"
                                : "  " + std::to_string(item->property("commandId").toUInt()) +
                                      " " + item->text().toStdString());
        }
    }
    return lines;
}

// Cuts the field at its first space, so "57 frames" gives "57"; a field without a space comes back
// whole. The caller hands the result to std::stoi, which throws if it does not start with a
// number.
std::string PictureCountText(const QString& field) {
    return field.section(' ', 0, 0).toStdString();
}

}  // namespace

// Compares the whole menu bar twice, first with no document open and then with a capture document.
// The lists are compared as whole vectors, so a changed order, id, accelerator text or separator
// fails as well as a missing item.
TEST_F(ProgramTest, MenusAreThoseOfTheResources) {
    ASSERT_TRUE(Start({"/automation"}));
    const std::vector<std::string> menu128 = {
        "&File",
        "  57600 &New Corvane Window\tCtrl+N",
        "  57601 &Open Source File...\tCtrl+O",
        "  ---",
        "  57606 P&rint Setup...",
        "  ---",
        "  57616 Recent File",
        "  ---",
        "  57665 E&xit",
        "&View",
        "  59392 &Toolbar",
        "  59393 &Status Bar",
        "&Help",
        "  57667 &Help Topics",
        "  ---",
        "  57664 &About Corvane...",
    };
    EXPECT_EQ(MenuLines(Frame().menuBar()), menu128);
    // The item is in the list above because it is visible; that it cannot be chosen is a separate
    // state, checked here.
    EXPECT_FALSE(Action(ID_FILE_MRU_FILE1)->isEnabled()) << "the place holder is grayed";

    ASSERT_NE(app->OpenDocumentFile(""), nullptr);
    // Lets pending events and the update handlers run before the bar is read again. SetUp leaves
    // driverCount at 1, which is why exactly one driver item, number 0, is expected below.
    Idle();
    const std::vector<std::string> menu129 = {
        "&File",
        "  57600 &New Corvane Window\tCtrl+N",
        "  57601 &Open Source File...\tCtrl+O",
        "  57604 Save &As H.261 file...",
        "  57602 &Close",
        "  ---",
        "  57607 &Print...\tCtrl+P",
        "  57609 Print Pre&view",
        "  57606 P&rint Setup...",
        "  ---",
        "  57612 Sen&d...",
        "  ---",
        "  57616 Recent File",
        "  ---",
        "  57665 E&xit",
        "V&ideo",
        "  32779 &Source...",
        "  32778 &Format...",
        "  32790 &Display...",
        "  32795 &Option...",
        "  ---",
        "  32780 &0. Scripted 0",
        "&View",
        "  59392 &Toolbar",
        "  59393 &Status Bar",
        "  ---",
        "  32776 &Overlay mode",
        "  32777 &Preview mode",
        "&Help",
        "  57667 &Help Topics",
        "  ---",
        "  57664 &About Corvane...",
    };
    EXPECT_EQ(MenuLines(Frame().menuBar()), menu129);

    // The prompts: the status bar's part and the tool tip of a few commands.
    EXPECT_EQ(Action(ID_OPTION)->statusTip(), "Set option of h.261 encoding");
    EXPECT_EQ(Action(ID_OPTION)->toolTip(), "Set Option of H.261 Encoding");
    EXPECT_EQ(Action(ID_FILE_SAVE_AS)->toolTip(), "Save As H.261 File");
    EXPECT_EQ(Action(ID_APP_EXIT)->statusTip(), "Quit corvane program");
}

// Runs with no drivers and then with three. Activating two documents in turn, twice over, would
// show driver items being added again at an activation, or left over from the document before.
TEST_F(ProgramTest, VideoMenuFollowsTheDriversWithoutDuplicates) {
    struct Case {
        int drivers;
        std::vector<std::string> items;  // after "&Option..."
    };
    const std::vector<Case> cases = {
        {0, {}},
        {3, {"---", "32780 &0. Scripted 0", "32781 &1. Scripted 1", "32782 &2. Scripted 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drivers);
        // The scripted lister was given the address of driverCount in SetUp, so changing the
        // variable before Start is enough to change what the program finds.
        driverCount = c.drivers;
        sourceKind = kSourceKindNone;
        ASSERT_TRUE(Start({"/automation"}));
        // Two raw documents (driver entries are listed for them too), activated in turn twice.
        const std::string path = dir.Path("a.qcif");
        WriteRawFile(path, Content::kFlat, 176, 144, 1);
        ShellDocument* first = app->OpenDocumentFile(path);
        // The source kind is shared by the whole program and the first document is still open, so
        // it is put back to none before a second source is opened beside it.
        sourceKind = kSourceKindNone;
        ShellDocument* second = app->OpenDocumentFile(path);
        ASSERT_TRUE(first && second);
        for (ShellDocument* document : {first, second, first, second}) {
            app->MdiArea()->setActiveSubWindow(document->Frame());
            // The activation handler is also called directly, so that the menu is brought up to
            // date whether or not the MDI area reported the change by itself.
            app->OnActivated(document->Frame());
            std::vector<std::string> items;
            for (const std::string& line : MenuLines(Frame().menuBar())) items.push_back(line);
            const auto video = std::find(items.begin(), items.end(), "V&ideo");
            ASSERT_NE(video, items.end());
            std::vector<std::string> after;
            // The title is at offset 0 and Source, Format, Display and Option are at 1 to 4, so
            // offset 5 is the first line after Option. The walk ends at the next pop-up's title,
            // which has no indent. With no drivers that title follows at once and the list stays
            // empty. The substr drops the indent, so "  32780 &0. Scripted 0" becomes "32780 &0.
            // Scripted 0".
            for (auto it = video + 5; it != items.end() && it->rfind("  ", 0) == 0; ++it) {
                after.push_back(it->substr(2));
            }
            EXPECT_EQ(after, c.items);
        }
        // The old program has to be gone before the next Start, which builds the new CORVOApp
        // before the assignment would release the old one.
        app.reset();
    }
}

TEST_F(ProgramTest, OnlyThreeAcceleratorsAct) {
    ASSERT_TRUE(Start());
    Frame().show();
    Frame().activateWindow();
    // Focus belongs to the active window, so the keys are not sent until the main frame is active.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &Frame(); }, 5000));
    // Starting without arguments has already opened a capture document, so the count is remembered
    // instead of being taken as zero.
    const size_t documents = app->Documents().size();
    // The key press goes to the widget with the focus, or to the frame if there is none. The
    // release goes to the frame, since the press may have moved the focus or opened another
    // window. sendEvent returns after delivery, so effects can be checked right after the call.
    auto press = [&](QKeyCombination key) {
        QKeyEvent down(QEvent::KeyPress, key.key(), key.keyboardModifiers());
        QKeyEvent up(QEvent::KeyRelease, key.key(), key.keyboardModifiers());
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget()
                                                            : static_cast<QWidget*>(&Frame()),
                                &down);
        QApplication::sendEvent(&Frame(), &up);
        QApplication::processEvents();
    };
    // Keys that stand in the table without an effect, and the menus' Ctrl+N and Ctrl+O.
    for (const QKeyCombination key :
         {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_V, Qt::CTRL | Qt::Key_X, Qt::CTRL | Qt::Key_Z,
          Qt::ALT | Qt::Key_Backspace, Qt::SHIFT | Qt::Key_Delete, Qt::Key_F6 | Qt::NoModifier,
          Qt::SHIFT | Qt::Key_F6, Qt::CTRL | Qt::Key_Insert, Qt::SHIFT | Qt::Key_Insert,
          Qt::CTRL | Qt::Key_N, Qt::CTRL | Qt::Key_O}) {
        press(key);
        // An unchanged count shows that no window or file was opened, and the check for a modal
        // widget shows that no dialog was left up.
        EXPECT_EQ(app->Documents().size(), documents);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // F1: the help page; Shift+F1: what's-this mode with its prompt; Ctrl+P: the print dialog.
    press(Qt::Key_F1 | Qt::NoModifier);
    // An assertion that stops the test, because the pointer is followed in the next lines.
    ASSERT_NE(Frame().HelpWindow(), nullptr);
    EXPECT_TRUE(Frame().HelpWindow()->toPlainText().contains("Corvane"));
    Frame().HelpWindow()->window()->close();
    // The help page is a window of its own and can hold the activation, so it is closed and the
    // main frame made active again before the next key.
    Frame().activateWindow();
    PumpUntil([&] { return QApplication::activeWindow() == &Frame(); }, 5000);
    press(Qt::SHIFT | Qt::Key_F1);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    EXPECT_EQ(Frame().MessageText(), "Select an object on which to get Help");
    // What's-this mode belongs to the whole application, so it is left before the next key is
    // sent. The message line must then return to its idle prompt.
    QWhatsThis::leaveWhatsThisMode();
    EXPECT_EQ(Frame().MessageText(), "For Help, press F1");
    bool printDialog = false;
    // Set up before the key is pressed, because a modal dialog may run its own event loop inside
    // press(). The 10 ms timer goes on firing in that loop and rejects the dialog, which lets
    // press() return.
    AnswerNextDialog<QPrintDialog>([&](QPrintDialog* dialog) {
        printDialog = true;
        dialog->reject();
    });
    press(Qt::CTRL | Qt::Key_P);
    EXPECT_TRUE(PumpUntil([&] { return printDialog; }, 5000));
}

// Follows a capture document, an AVI file and a raw file from ready through running to closed, and
// compares the enabled and checked commands at each stage.
TEST_F(ProgramTest, CommandStatesThroughEachDocumentsLife) {
    driverCount = 2;
    drivers[0].hasOverlay = true;
    const std::string raw = dir.Path("clip.cif");
    // 400 pictures make it likely that the run is still going when its states are read further
    // down; the test also allows for a run that has already ended.
    WriteRawFile(raw, Content::kMovingSquare, 352, 288, 400);
    const std::string avi = dir.Path("clip.avi");
    ASSERT_TRUE(WriteAvi(avi, {FlatRgb(176, 144, {40, 90, 200})}, 400, "-c:v rawvideo -pix_fmt bgr24"));

    // Enabled commands, then checked ones, of each stage.
    struct Stage {
        const char* name;
        std::vector<unsigned> enabled;
        std::vector<unsigned> checked;
    };
    // The order matters: the seen lists are filled in this order and compared as vectors, so each
    // expected list has to name its commands in the same order. Close, for example, comes before
    // the driver entries, and those come before the toolbar.
    const std::vector<unsigned> watched = {
        ID_FILE_NEW,      ID_FILE_OPEN,     ID_FILE_SAVE_AS,    ID_STOP_SAVE,
        ID_VIDEO_SOURCE,  ID_VIDEO_FORMAT,  ID_VIDEO_DISPLAY,   ID_OPTION,
        ID_OVERLAY_MODE,  ID_PREVIEW_MODE,  ID_FILE_PRINT,      ID_FILE_CLOSE,
        kFirstDriverCommand, kFirstDriverCommand + 1, ID_VIEW_TOOLBAR, ID_APP_ABOUT};
    auto states = [&]() {
        // The states are as the update handlers last left them, so those handlers have to run
        // before anything is read.
        Idle();
        Stage seen{"", {}, {}};
        for (const unsigned id : watched) {
            if (Action(id)->isEnabled()) seen.enabled.push_back(id);
            if (Action(id)->isChecked()) seen.checked.push_back(id);
        }
        return seen;
    };
    // Both lists must match exactly, so a command that is enabled without being expected fails the
    // stage just as a missing one does.
    auto expect = [&](const Stage& stage) {
        SCOPED_TRACE(stage.name);
        const Stage seen = states();
        EXPECT_EQ(seen.enabled, stage.enabled);
        EXPECT_EQ(seen.checked, stage.checked);
    };
    const unsigned d0 = kFirstDriverCommand, d1 = kFirstDriverCommand + 1;

    ASSERT_TRUE(Start({"/automation"}));
    for (const unsigned id : watched) Action(id);
    expect({"no document", {ID_FILE_NEW, ID_FILE_OPEN, ID_VIEW_TOOLBAR, ID_APP_ABOUT},
            {ID_VIEW_TOOLBAR}});

    // Capture: the scripted driver 0 has an overlay and a format dialog.
    ShellDocument* capture = app->OpenDocumentFile("");
    ASSERT_NE(capture, nullptr);
    // New and Open are missing from the enabled list because a source is already open. Source and
    // Display are missing as well, while Format and the overlay mode are there, as scripted driver
    // 0 offers them.
    expect({"capture ready",
            {ID_FILE_SAVE_AS, ID_VIDEO_FORMAT, ID_OPTION, ID_OVERLAY_MODE, ID_PREVIEW_MODE,
             ID_FILE_PRINT, ID_FILE_CLOSE, d0, d1, ID_VIEW_TOOLBAR, ID_APP_ABOUT},
            {ID_OVERLAY_MODE, d0, ID_VIEW_TOOLBAR}});
    AnswerFileDialog(dir.Path("capture.261"));
    app->OnCommand(ID_FILE_SAVE_AS);
    // While the capture runs, the mode and driver items are disabled but keep their check marks,
    // so the checked list is the same as before the run.
    expect({"capture running",
            {ID_STOP_SAVE, ID_FILE_PRINT, ID_FILE_CLOSE, ID_VIEW_TOOLBAR, ID_APP_ABOUT},
            {ID_OVERLAY_MODE, d0, ID_VIEW_TOOLBAR}});
    app->OnCommand(ID_STOP_SAVE);
    // No wait comes before this check: the stop command must have ended the capture run by the
    // time it returns.
    expect({"capture stopped",
            {ID_FILE_SAVE_AS, ID_VIDEO_FORMAT, ID_OPTION, ID_OVERLAY_MODE, ID_PREVIEW_MODE,
             ID_FILE_PRINT, ID_FILE_CLOSE, d0, d1, ID_VIEW_TOOLBAR, ID_APP_ABOUT},
            {ID_OVERLAY_MODE, d0, ID_VIEW_TOOLBAR}});
    app->OnCommand(ID_FILE_CLOSE);
    // Closing a document and deleting it are separate steps; the delete is called here directly so
    // that the next stage starts without the old document.
    app->DeleteClosedDocuments();
    expect({"capture closed", {ID_FILE_NEW, ID_FILE_OPEN, ID_VIEW_TOOLBAR, ID_APP_ABOUT},
            {ID_VIEW_TOOLBAR}});

    // Files: AVI (driver entries disabled) and raw (driver entries enabled, none checked... the
    // document's rule checks the entry of its driver number).
    for (const std::string& path : {avi, raw}) {
        SCOPED_TRACE(path);
        const bool isAvi = path == avi;
        ShellDocument* file = app->OpenDocumentFile(path);
        ASSERT_NE(file, nullptr);
        std::vector<unsigned> ready = {ID_FILE_SAVE_AS, ID_OPTION, ID_FILE_PRINT, ID_FILE_CLOSE};
        std::vector<unsigned> running = {ID_STOP_SAVE, ID_FILE_PRINT, ID_FILE_CLOSE};
        if (!isAvi) {
            // The driver entries go in after Close and before the toolbar command, which is why
            // the last two commands are added only afterwards. For a raw file they stay enabled
            // during the run too, unlike in a capture run.
            ready.insert(ready.end(), {d0, d1});
            running.insert(running.end(), {d0, d1});
        }
        ready.insert(ready.end(), {ID_VIEW_TOOLBAR, ID_APP_ABOUT});
        running.insert(running.end(), {ID_VIEW_TOOLBAR, ID_APP_ABOUT});
        std::vector<unsigned> checked = isAvi ? std::vector<unsigned>{ID_VIEW_TOOLBAR}
                                              : std::vector<unsigned>{d0, ID_VIEW_TOOLBAR};
        expect({"file ready", ready, checked});
        // A run paused by holding the lock, so that its states can be seen while it goes on.
        {
            std::unique_lock<std::mutex> hold(frameLock);
            AnswerFileDialog(dir.Path(isAvi ? "avi.261" : "raw.261"));
            hold.unlock();
            app->OnCommand(ID_FILE_SAVE_AS);
        }
        // A short run may be over before this point, and its running states are then passed over
        // instead of failing the test.
        if (file->Running()) {
            std::lock_guard<std::mutex> hold(frameLock);
            Stage seen{"", {}, {}};
            // OnIdle is called by itself, without the event processing that Idle() adds. This
            // thread holds frameLock, so an event handler that took the same lock here would
            // block.
            Frame().OnIdle();
            for (const unsigned id : watched) {
                if (Action(id)->isEnabled()) seen.enabled.push_back(id);
            }
            EXPECT_EQ(seen.enabled, running);
        }
        ASSERT_TRUE(WaitForRunEnd(file));
        expect({"file done", ready, checked});
        app->OnCommand(ID_FILE_CLOSE);
        app->DeleteClosedDocuments();
        expect({"file closed", {ID_FILE_NEW, ID_FILE_OPEN, ID_VIEW_TOOLBAR, ID_APP_ABOUT},
                {ID_VIEW_TOOLBAR}});
    }
    // The text after the expectation is evaluated only when it fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(Messages().empty()) << Messages().front();
}

// The blocks build on each other: the last one needs the desktop entry that the earlier starts
// wrote, and the message counts run from the beginning of the test.
TEST_F(ProgramTest, StartUpWithAFileAMissingFileAutomationAndUnregistration) {
    const std::string raw = dir.Path("start.qcif");
    WriteRawFile(raw, Content::kFlat, 176, 144, 2);
    {
        ASSERT_TRUE(Start({QString::fromStdString(raw)}));
        ASSERT_EQ(app->Documents().size(), 1u);
        EXPECT_EQ(Frame().windowTitle(), "Corvane - start.qcif");
        EXPECT_TRUE(Frame().isVisible());
        EXPECT_EQ(app->RecentFiles(), std::vector<std::string>{raw});
        // Registration wrote the desktop entry for this program.
        std::ifstream entry(CORVOApp::DesktopEntryPath());
        std::stringstream text;
        text << entry.rdbuf();
        // The entry has to start the very program that is running, which here is the test's own
        // executable.
        EXPECT_NE(text.str().find("Exec=" + QCoreApplication::applicationFilePath().toStdString()),
                  std::string::npos);
        app.reset();
    }
    {
        sourceKind = kSourceKindNone;
        // The unknown switch is skipped and the argument after it is still taken as the file.
        // Start fails, but the application object stays, so its exit code can be asked for.
        EXPECT_FALSE(Start({"-Ignored", QString::fromStdString(dir.Path("missing.cif"))}));
        EXPECT_EQ(app->ExitCode(), 1);
        // Exactly one message in all, which also shows that the successful start before gave none.
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("missing.cif"), std::string::npos);
        app.reset();
    }
    // Both switch characters and both words lead to the same result: a program that runs with its
    // window hidden and no document open.
    for (const char* automation : {"/Automation", "-Embedding"}) {
        SCOPED_TRACE(automation);
        sourceKind = kSourceKindNone;
        ASSERT_TRUE(Start({automation}));
        EXPECT_TRUE(app->Automated());
        EXPECT_FALSE(Frame().isVisible());
        EXPECT_TRUE(app->Documents().empty());
        app.reset();
    }
    {
        // Without an entry to begin with, the check that it has been removed would prove nothing.
        ASSERT_TRUE(QFile::exists(QString::fromStdString(CORVOApp::DesktopEntryPath())));
        // Writes a value so that there is a profile file for the unregistration to delete. SetUp
        // has pointed the profile into the test's own folder.
        WriteProfileInt("Video Capture", "quantizer", 12);
        // Start returns false here although the unregistration worked; the exit code 0 tells it
        // apart from the missing file above, which gave 1.
        EXPECT_FALSE(Start({"/unregserver"}));
        EXPECT_EQ(app->ExitCode(), 0);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(CORVOApp::DesktopEntryPath())));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(ProfilePath())));
        // The list still holds the missing file's message, so back() has something to return, and
        // the text must come from the newest one.
        EXPECT_NE(Messages().back().find("removed"), std::string::npos);
    }
}

// Checks the parser alone; no program is started.
TEST_F(ProgramTest, CommandLineSwitches) {
    struct Case {
        QStringList arguments;
        CCommandLineInfo::Shell shell;
        std::string file, printer;
        bool automated;
    };
    // The rows show the rules: a switch may begin with a slash or a dash, in either case, and may
    // stand before or after the file. A path that begins with a slash is still a file name. With
    // -PT the file is followed by the printer. /p without a file still selects printing, with an
    // empty name, and /Automation sets its flag while the shell command stays FileNew.
    const std::vector<Case> cases = {
        {{}, CCommandLineInfo::FileNew, "", "", false},
        {{"clip.avi"}, CCommandLineInfo::FileOpen, "clip.avi", "", false},
        {{"/p", "clip.avi"}, CCommandLineInfo::FilePrint, "clip.avi", "", false},
        {{"-PT", "clip.cif", "Office", "driver", "port"}, CCommandLineInfo::FilePrintTo,
         "clip.cif", "Office", false},
        {{"/Automation"}, CCommandLineInfo::FileNew, "", "", true},
        {{"/UnregServer"}, CCommandLineInfo::AppUnregister, "", "", false},
        {{"/home/p/clip.cif", "/p"}, CCommandLineInfo::FilePrint, "/home/p/clip.cif", "", false},
        {{"/p"}, CCommandLineInfo::FilePrint, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CCommandLineInfo info = ParseCommandLine(c.arguments);
        EXPECT_EQ(info.shellCommand, c.shell);
        EXPECT_EQ(info.fileName, c.file);
        EXPECT_EQ(info.printerName, c.printer);
        EXPECT_EQ(info.runAutomated, c.automated);
    }
}

TEST_F(ProgramTest, MainFrameChildFrameAndTitles) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(Frame().windowTitle(), "Corvane - Untitled");
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // The window leaves 40 pixels of the free screen area in each direction: on a screen with 800
    // by 600 free it would be 760 by 560.
    EXPECT_EQ(Frame().geometry().size(), QSize(free.width() - 40, free.height() - 40));
    // QToolBar::actions() counts separators along with the buttons.
    EXPECT_EQ(Frame().ToolBar()->actions().size(), 9);
    EXPECT_EQ(Frame().ToolBar()->allowedAreas(), Qt::AllToolBarAreas);

    // A frame as the template makes it, before any document sizes it.
    ShellDocument fresh(*app);
    CChildFrame* frame = fresh.Frame();
    EXPECT_EQ(frame->geometry(), QRect(0, 0, 352, 288));
    EXPECT_FALSE(frame->isVisible());
    const Qt::WindowFlags flags = frame->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint));
    // This document was made by hand on the stack and not opened by the program, so the test
    // closes it itself before it goes on to the program's own.
    fresh.Document().OnCloseDocument();

    // The capture document's frame: its picture's size inside, no sizing frame.
    ShellDocument* capture = app->Documents().front();
    EXPECT_EQ(capture->Frame()->windowTitle(), "Corvane Window");
    EXPECT_EQ(capture->Frame()->ClientSize(), QSize(176, 144));
    EXPECT_FALSE(capture->Frame()->Sizable());
    // Centred in the MDI area, although it was sized before the main window was first shown.
    const QPoint middle = app->MdiArea()->viewport()->rect().center();
    // QRect::center() gives whole pixels, so two rectangles centred on each other can differ by a
    // pixel; the tolerance of 2 allows for that.
    EXPECT_NEAR(capture->Frame()->geometry().center().x(), middle.x(), 2);
    EXPECT_NEAR(capture->Frame()->geometry().center().y(), middle.y(), 2);

    // A raw file's frame keeps its sizing frame; the title follows the active document and the
    // save.
    const std::string raw = dir.Path("Clip.QCIF");
    WriteRawFile(raw, Content::kFlat, 176, 144, 3);
    // The capture document is still open, so the shared source kind is cleared to let a file be
    // opened beside it.
    sourceKind = kSourceKindNone;
    ShellDocument* file = app->OpenDocumentFile(raw);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Frame().windowTitle(), "Corvane - Clip.QCIF");
    EXPECT_EQ(file->Frame()->windowTitle(), "Clip.QCIF");
    EXPECT_EQ(file->Frame()->ClientSize(), QSize(176, 144));
    EXPECT_TRUE(file->Frame()->Sizable());
    // The save dialog as the document asks for it; a cancelled one changes nothing.
    SetModalHook([](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        EXPECT_NE(files, nullptr);
        // The expectation above does not stop the function, so the null case returns by itself
        // before the pointer is used. An ASSERT would not compile here, as it returns void from a
        // function that returns int.
        if (files == nullptr) return int(QDialog::Rejected);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(files->nameFilters(), (QStringList{"H.261 files (*.261)", "All Files (*)"}));
        EXPECT_EQ(files->defaultSuffix(), "261");
        EXPECT_FALSE(files->testOption(QFileDialog::DontConfirmOverwrite));
        return int(QDialog::Rejected);
    });
    app->OnCommand(ID_FILE_SAVE_AS);
    // This hook does not take itself off as the one of AnswerFileDialog does, so it is removed
    // here.
    SetModalHook(nullptr);
    EXPECT_FALSE(file->Running());
    EXPECT_EQ(Frame().windowTitle(), "Corvane - Clip.QCIF");
    AnswerFileDialog(dir.Path("saved"));
    app->OnCommand(ID_FILE_SAVE_AS);
    EXPECT_EQ(Frame().windowTitle(), "Corvane - saved.261") << "the dialog adds the extension";
    ASSERT_TRUE(WaitForRunEnd(file));
    app->MdiArea()->setActiveSubWindow(capture->Frame());
    // Making the capture document active again must bring its title back, though the file was the
    // last one opened and saved.
    app->OnActivated(capture->Frame());
    EXPECT_EQ(Frame().windowTitle(), "Corvane - Untitled");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ProgramTest, RecentFilesOpenedReopenedAndRemoved) {
    const std::string a = dir.Path("a.qcif"), b = dir.Path("b.cif");
    WriteRawFile(a, Content::kFlat, 176, 144, 1);
    WriteRawFile(b, Content::kFlat, 352, 288, 1);
    ASSERT_TRUE(Start({"/automation"}));
    // Each file is closed before the next is opened, so the document count is 1 in both rounds.
    for (const std::string& path : {a, b}) {
        AnswerFileDialog(path);
        app->OnCommand(ID_FILE_OPEN);
        ASSERT_EQ(app->Documents().size(), 1u);
        app->OnCommand(ID_FILE_CLOSE);
        app->DeleteClosedDocuments();
        sourceKind = kSourceKindNone;
    }
    // The newest comes first: a was opened, then b, which gives {b, a}.
    EXPECT_EQ(app->RecentFiles(), (std::vector<std::string>{b, a}));
    EXPECT_EQ(LoadRecentFileList(4)[0], b);
    Idle();
    // The item text is the place in the list, as its mnemonic, and the file name without its
    // folder.
    EXPECT_EQ(Action(ID_FILE_MRU_FILE1)->text(), "&1 b.cif");
    EXPECT_EQ(Action(ID_FILE_MRU_FILE1 + 1)->text(), "&2 a.qcif");
    EXPECT_TRUE(Action(ID_FILE_MRU_FILE1 + 1)->isEnabled());

    // Reopened from the menu: it goes to the top.
    app->OnCommand(ID_FILE_MRU_FILE1 + 1);
    ASSERT_EQ(app->Documents().size(), 1u);
    // The entry is moved and not added a second time: {b, a} becomes {a, b}, still two long.
    EXPECT_EQ(app->RecentFiles(), (std::vector<std::string>{a, b}));
    Idle();
    EXPECT_FALSE(Action(ID_FILE_MRU_FILE1)->isEnabled()) << "one document at a time";
    app->OnCommand(ID_FILE_CLOSE);
    app->DeleteClosedDocuments();
    sourceKind = kSourceKindNone;

    // A file that has gone: the message, and it leaves the list.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(b)));
    // After the reopening b stands second, so the second item is the one whose file was just
    // removed.
    app->OnCommand(ID_FILE_MRU_FILE1 + 1);
    EXPECT_TRUE(app->Documents().empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("b.cif"), std::string::npos);
    EXPECT_EQ(app->RecentFiles(), std::vector<std::string>{a});
    // One file is left, so the second place of the loaded list must be empty; the removal has
    // reached the stored list as well as the program's own.
    EXPECT_EQ(LoadRecentFileList(4)[1], "");
}

TEST_F(ProgramTest, PrintingGivesBlankPages) {
    const std::string avi = dir.Path("print.avi");
    // The colour is given in the order blue, green, red: {0, 0, 255} is the pure red that the view
    // is expected to show below. Raw video keeps the value exact, so no tolerance is needed.
    ASSERT_TRUE(WriteAvi(avi, {FlatRgb(176, 144, {0, 0, 255})}, 2, "-c:v rawvideo -pix_fmt bgr24"));
    ASSERT_TRUE(Start({QString::fromStdString(avi)}));
    ShellDocument* document = app->ActiveDocument();
    ASSERT_NE(document, nullptr);
    // The view itself paints the frame...
    const QImage shown = document->View()->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(255, 0, 0));
    // ... but the printed page stays blank.
    QPrinter printer(QPrinter::HighResolution);
    // PDF output goes to a file whose structure can be searched as text, with no real printer
    // involved.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.Path("page.pdf")));
    ASSERT_TRUE(document->View()->PrintTo(printer));
    const std::vector<uint8_t> pdf = ReadWholeFile(dir.Path("page.pdf"));
    const std::string text(pdf.begin(), pdf.end());
    // The page tree must count one page. A drawn frame would have been stored as an image object,
    // so the absence of one shows that the page is blank.
    EXPECT_NE(text.find("/Count 1"), std::string::npos);
    EXPECT_EQ(text.find("/Subtype /Image"), std::string::npos) << "nothing drawn on the page";
}

// The number of pictures must agree in three places: the status bar, the project's own decoder and
// ffmpeg. The run is stopped at an arbitrary point, so this also checks that the file ends on a
// whole picture.
TEST_F(ProgramTest, RawRunFromTheProgramDecodesToTheReportedPictures) {
    const std::string raw = dir.Path("clip.cif");
    WriteRawFile(raw, Content::kMovingSquare, 352, 288, 60);
    ASSERT_TRUE(Start({QString::fromStdString(raw)}));
    ShellDocument* document = app->ActiveDocument();
    ASSERT_NE(document, nullptr);
    const std::string output = dir.Path("clip.261");
    AnswerFileDialog(output);
    app->OnCommand(ID_FILE_SAVE_AS);
    // The run may be over before the caption is read, so an ended run is accepted in place of the
    // word.
    EXPECT_TRUE(document->Frame()->windowTitle().contains("recording") || !document->Running());
    // Stopped wherever the run is by then (it may have ended already).
    app->OnCommand(ID_STOP_SAVE);
    ASSERT_TRUE(WaitForRunEnd(document));
    // Refreshes the status field after the run has ended, so that it holds the final count and not
    // one from the middle of the run.
    Frame().UpdateRunStatus();
    const QString field = Frame().RunStatus()->Text();
    ASSERT_FALSE(field.isEmpty());
    const int reported = std::stoi(PictureCountText(field));
    EXPECT_GT(reported, 0);
    // The rate report, posted by the run as it ended.
    EXPECT_TRUE(PumpUntil([&] { return Frame().MessageText().startsWith("["); }, 5000))
        << Frame().MessageText().toStdString();
    const std::vector<uint8_t> stream = ReadWholeFile(output);
    // The length is passed in bits: a stream of 1000 bytes gives 8000. The size is widened to 64
    // bits before it is multiplied.
    const DecodeRun ours = DecodeStream(stream.data(), uint64_t(stream.size()) * 8);
    EXPECT_FALSE(ours.faulted);
    EXPECT_EQ(int(ours.pictures.size()), reported);
    const FfmpegDecodeResult theirs = DecodeWithFfmpeg(output);
    EXPECT_TRUE(theirs.ran);
    EXPECT_EQ(theirs.unexpectedStderr, "");
    EXPECT_EQ(theirs.frameCount(), reported);
    EXPECT_TRUE(Messages().empty());
}

// The same capture run is ended in two ways, by the stop command and by closing the main window;
// both must leave a complete stream.
TEST_F(ProgramTest, CaptureRunAndClosingTheProgramDuringARun) {
    for (const bool closeDuringRun : {false, true}) {
        SCOPED_TRACE(closeDuringRun);
        sourceKind = kSourceKindNone;
        ASSERT_TRUE(Start());
        ShellDocument* document = app->ActiveDocument();
        ASSERT_NE(document, nullptr);
        // Each round has its own output name, so the second cannot pass by reading the file of the
        // first.
        const std::string output = dir.Path(closeDuringRun ? "closed.261" : "capture.261");
        AnswerFileDialog(output);
        app->OnCommand(ID_FILE_SAVE_AS);
        ASSERT_TRUE(document->Running());
        for (uint32_t t = 0; t < 20; ++t) {
            // Twenty pictures with time stamps 33 apart and a different level each. The last has
            // the stamp 627 and the level 40 + 9 * 19 = 211, which still fits in a byte.
            drivers[0].Push(t * 33, uint8_t(40 + 9 * t));
            // The condition is never true, so this just runs the event loop for about 10 ms; the
            // false it returns is expected.
            PumpUntil([] { return false; }, 10);
        }
        Frame().UpdateRunStatus();
        EXPECT_TRUE(Frame().RunStatus()->Text().contains("frames")) << Frame().RunStatus()->Text().toStdString();
        if (closeDuringRun) {
            Frame().close();
            EXPECT_TRUE(app->Documents().empty());
        } else {
            app->OnCommand(ID_STOP_SAVE);
        }
        // Nothing is waited for here, so both the stop command and the closing of the window must
        // have finished the file before they returned.
        const std::vector<uint8_t> stream = ReadWholeFile(output);
        const DecodeRun ours = DecodeStream(stream.data(), uint64_t(stream.size()) * 8);
        EXPECT_FALSE(ours.faulted);
        // Well below the twenty pictures pushed, since the test does not require each of them to
        // be coded.
        EXPECT_GT(ours.pictures.size(), 5u);
        const FfmpegDecodeResult theirs = DecodeWithFfmpeg(output);
        EXPECT_EQ(theirs.unexpectedStderr, "");
        EXPECT_EQ(theirs.frameCount(), int(ours.pictures.size()));
        app.reset();
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ProgramTest, BadInputGetsTheDocumentsMessagesAndNothingElseBreaks) {
    ASSERT_TRUE(Start({"/automation"}));
    WriteWholeFile(dir.Path("text.avi"), {'h', 'e', 'l', 'l', 'o'});
    // A 176 by 144 picture takes 176 * 144 * 3 / 2 = 38016 bytes, so this file is one byte short
    // and holds no whole frame. The next one has the full size, which leaves its extension as the
    // reason to refuse it.
    WriteWholeFile(dir.Path("tiny.qcif"), std::vector<uint8_t>(38015, 0x80));
    WriteWholeFile(dir.Path("clip.yuv"), std::vector<uint8_t>(38016, 0x80));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.Path("folder.cif"))));
    struct Case {
        std::string name, message;
    };
    const std::vector<Case> cases = {
        {"text.avi", "Can't open AVI file"},
        {"tiny.qcif", "Can't open source file have 0 Frame"},
        {"clip.yuv", "Can't open unknow extension file : .YUV"},
        {"gone.cif", "was not found"},
        {"folder.cif", "is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the count of one below belongs to this file alone.
        messages.clear();
        EXPECT_EQ(app->OpenDocumentFile(dir.Path(c.name)), nullptr);
        EXPECT_TRUE(app->Documents().empty());
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find(c.message), std::string::npos) << Messages()[0];
    }
    EXPECT_TRUE(app->RecentFiles().empty()) << "a file that did not open is not a recent one";

    // An output folder that does not exist: the run's message, and the document is ready again.
    messages.clear();
    const std::string raw = dir.Path("ok.qcif");
    WriteRawFile(raw, Content::kFlat, 176, 144, 3);
    ShellDocument* file = app->OpenDocumentFile(raw);
    ASSERT_NE(file, nullptr);
    AnswerFileDialog(dir.Path("no/such/folder/out.261"));
    app->OnCommand(ID_FILE_SAVE_AS);
    ASSERT_TRUE(WaitForRunEnd(file));
    // The message may arrive after the run has already ended, so the event loop is kept going
    // until it is there.
    ASSERT_TRUE(PumpUntil([&] { return !Messages().empty(); }, 5000));
    // Only the beginning of the message is compared: rfind with position 0 succeeds only for a
    // match at the start.
    EXPECT_EQ(Messages()[0].rfind("Can't create output file ", 0), 0u) << Messages()[0];
    EXPECT_TRUE(app->CommandEnabled(ID_FILE_SAVE_AS));
    app->OnCommand(ID_FILE_CLOSE);
    app->DeleteClosedDocuments();

    // A camera that goes away during a run: its message once, the stream ended properly, the
    // window still there.
    messages.clear();
    ShellDocument* capture = app->OpenDocumentFile("");
    ASSERT_NE(capture, nullptr);
    const std::string output = dir.Path("lost.261");
    AnswerFileDialog(output);
    app->OnCommand(ID_FILE_SAVE_AS);
    for (uint32_t t = 0; t < 10; ++t) {
        // The levels go from 60 to 60 + 10 * 9 = 150, within a byte.
        drivers[0].Push(t * 33, uint8_t(60 + 10 * t));
        PumpUntil([] { return false; }, 10);
    }
    ASSERT_TRUE(drivers[0].Lose("The camera went away"));
    // The run ends by itself.
    ASSERT_TRUE(WaitForRunEnd(capture, 5000));
    // Another 100 ms of events gives a repeated message time to arrive, so that the count of
    // exactly one means something.
    PumpUntil([] { return false; }, 100);
    const std::vector<std::string> seen = Messages();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "The camera went away"), 1);
    EXPECT_TRUE(capture->Face()->Lost());
    // Losing the camera ends the run but not the document, which stays open and marked as lost.
    EXPECT_FALSE(capture->Closed());
    const std::vector<uint8_t> stream = ReadWholeFile(output);
    const DecodeRun decoded = DecodeStream(stream.data(), uint64_t(stream.size()) * 8);
    EXPECT_FALSE(decoded.faulted);
    EXPECT_GT(decoded.pictures.size(), 3u);
}

TEST_F(ProgramTest, DroppedFilesOpenAsFromTheOpenDialog) {
    const std::string raw = dir.Path("dropped.cif");
    WriteRawFile(raw, Content::kFlat, 352, 288, 1);
    ASSERT_TRUE(Start({"/automation"}));
    QMimeData data;
    // The events keep only a pointer to this data, so it has to outlive them all.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(raw))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Frame(), &drop);
    // The file may be opened after the drop event has returned, so the document is waited for and
    // not expected at once.
    ASSERT_TRUE(PumpUntil([&] { return app->Documents().size() == 1; }, 5000));
    EXPECT_EQ(app->ActiveDocument()->Title(), "dropped.cif");
    // With a source open, Open is disabled, and so is dropping.
    QDragEnterEvent again(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared beforehand, so that an accepted event afterwards could only come from the frame's
    // own answer.
    again.ignore();
    QApplication::sendEvent(&Frame(), &again);
    EXPECT_FALSE(again.isAccepted());
}

TEST_F(ProgramTest, TerminationSignalEndsARunAsClosingTheWindowDoes) {
    ASSERT_TRUE(Start());
    ShellDocument* document = app->ActiveDocument();
    ASSERT_NE(document, nullptr);
    const std::string output = dir.Path("signalled.261");
    AnswerFileDialog(output);
    app->OnCommand(ID_FILE_SAVE_AS);
    for (uint32_t t = 0; t < 8; ++t) {
        drivers[0].Push(t * 33, uint8_t(50 + 20 * t));
        PumpUntil([] { return false; }, 10);
    }
    int received = 0;
    // Installed before the signal is raised, since the default action of SIGTERM would end the
    // whole test process. The callback closes the window, so the run ends the same way as when a
    // user closes it.
    EndOnTerminationSignals([&](int number) {
        received = number;
        Frame().close();
    });
    raise(SIGTERM);
    // The callback is waited for with the event loop running; received stays 0 until it has been
    // called.
    EXPECT_TRUE(PumpUntil([&] { return received != 0; }, 5000));
    // The callback refers to local variables of this test, so it is removed before they go out of
    // scope.
    EndOnTerminationSignals(nullptr);
    EXPECT_EQ(received, SIGTERM);
    EXPECT_TRUE(app->Documents().empty());
    const std::vector<uint8_t> stream = ReadWholeFile(output);
    const DecodeRun decoded = DecodeStream(stream.data(), uint64_t(stream.size()) * 8);
    EXPECT_FALSE(decoded.faulted);
    EXPECT_GT(decoded.pictures.size(), 3u);
}

TEST_F(ProgramTest, CamerasPluggedInAreListedAtTheNextActivation) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.Path("dev"))));
    // Set before the program starts, so that the test's empty folder is watched instead of the
    // machine's real devices.
    SetCaptureDeviceFolder(dir.Path("dev"));
    ASSERT_TRUE(Start());
    ShellDocument* capture = app->ActiveDocument();
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->Document().driverCount, 1);
    CaptureDriversChanged();  // the watch is on from here
    // Both steps are needed: the count changes what the scripted lister reports, and the new file
    // in the folder is the sign that something has changed. The document still shows one driver
    // until it is activated again.
    driverCount = 2;
    WriteWholeFile(dir.Path("dev/video7"), {});
    app->OnActivated(capture->Frame());
    EXPECT_EQ(capture->Document().driverCount, 2);
    bool listed = false;
    for (QAction* popup : Frame().menuBar()->actions()) {
        for (QAction* item : popup->menu()->actions()) {
            // Driver items are numbered from kFirstDriverCommand, so the second driver has that
            // number plus one. All pop-ups are searched, so the item's place does not matter.
            listed = listed || item->property("commandId").toUInt() == kFirstDriverCommand + 1;
        }
    }
    EXPECT_TRUE(listed) << "the second camera's item";
    // TearDown does not reset the device folder, so the test does it here.
    SetCaptureDeviceFolder("");
}

TEST_F(ProgramTest, AnInstalledProgramWritesNoDesktopEntryOfItsOwn) {
    // The data folders hold an entry that starts this very program, as an install leaves it.
    const std::string system = dir.Path("system");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(system + "/applications")));
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string text = "[Desktop Entry]\nType=Application\nName=Corvane\nExec=" + self + " %F\n";
    WriteWholeFile(system + "/applications/org.corvane.Corvane.desktop",
                   std::vector<uint8_t>(text.begin(), text.end()));
    const char* before = std::getenv("XDG_DATA_DIRS");
    // The text is copied because setenv may make the pointer from getenv invalid; after that the
    // pointer is only compared with null.
    const std::string kept = before != nullptr ? before : "";
    setenv("XDG_DATA_DIRS", system.c_str(), 1);
    ASSERT_TRUE(Start());
    // The entry in the data folder already starts this program, so none is written to the user's
    // own folder, which SetUp keeps apart from this one.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(CORVOApp::DesktopEntryPath())));
    app.reset();
    // Another program's entry there does not count.
    sourceKind = kSourceKindNone;
    const std::string other = "[Desktop Entry]\nType=Application\nName=Corvane\nExec=/opt/else/corvane %F\n";
    // The file name stays the same and only the program in its Exec line differs, so the decision
    // has to rest on that line and not on the file being there.
    WriteWholeFile(system + "/applications/org.corvane.Corvane.desktop",
                   std::vector<uint8_t>(other.begin(), other.end()));
    ASSERT_TRUE(Start());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(CORVOApp::DesktopEntryPath())));
    // A variable that was not set before is removed again, since one set to an empty text is not
    // the same as none. The environment belongs to the process, so later tests would see the
    // change.
    if (before != nullptr) {
        setenv("XDG_DATA_DIRS", kept.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_DIRS");
    }
}
