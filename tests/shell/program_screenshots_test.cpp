// With CORVANE_SCREENSHOT_DIR set (under a real X server, scripts/screenshots), pictures of the
// program to look at: a capture window showing the test pattern, an AVI document, the File and
// Video menus, the help window, and runs in progress with their status fields.
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "shell/commands.h"
#include "shell/run_status.h"
#include "tests/shell/program_support.h"
#include "tests/support/ffmpeg_decoder.h"

namespace {

class ScreenshotTest : public ProgramTest {
  protected:
    void SetUp() override {
        const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "CORVANE_SCREENSHOT_DIR is not set";
        out = QDir(QString::fromLocal8Bit(folder));
        ASSERT_TRUE(out.mkpath("."));
        ProgramTest::SetUp();
        // The real drivers: the test pattern on a machine without cameras.
        SetCaptureDriverLister(nullptr);
    }
    // The screen around the main window (menus and dialogs are windows of their own).
    void Shoot(const char* name, QRect area = {}) {
        QTest::qWait(400);
        Frame().OnIdle();
        Frame().UpdateRunStatus();
        QTest::qWait(100);
        if (area.isNull()) area = Frame().frameGeometry();
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
            0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(picture.save(out.filePath(name))) << name;
    }
    void ShowMenu(const char* title) {
        for (QAction* popup : Frame().menuBar()->actions()) {
            if (popup->text() != title) continue;
            const QRect item = Frame().menuBar()->actionGeometry(popup);
            popup->menu()->popup(Frame().menuBar()->mapToGlobal(item.bottomLeft()));
        }
    }
    QDir out;
};

TEST_F(ScreenshotTest, Program) {
    ASSERT_TRUE(Start());
    Frame().setGeometry(40, 40, 900, 640);
    Frame().show();
    QTest::qWait(1500);
    ShellDocument* capture = app->ActiveDocument();
    ASSERT_NE(capture, nullptr);
    // Centred again in the smaller window the pictures are taken of.
    capture->CenterChildFrame();
    Shoot("program-capture-test-pattern.png");

    ShowMenu("&File");
    Shoot("menu-file.png");
    QApplication::activePopupWidget()->close();
    ShowMenu("V&ideo");
    Shoot("menu-video.png");
    QApplication::activePopupWidget()->close();

    // A capture run going on: the caption says so, the status bar counts.
    AnswerFileDialog(dir.Path("capture.261"));
    app->OnCommand(ID_FILE_SAVE_AS);
    QTest::qWait(2500);
    Shoot("run-capture-in-progress.png");
    app->OnCommand(ID_STOP_SAVE);
    Shoot("run-capture-finished.png");
    app->OnCommand(ID_FILE_CLOSE);
    app->DeleteClosedDocuments();

    // An AVI document, then a run of it going on.
    const std::string avi = dir.Path("testsrc.avi");
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=30 -frames:v "
                         "3000 -c:v mjpeg -q:v 3 " + avi + " </dev/null"),
              0);
    ShellDocument* file = app->OpenDocumentFile(avi);
    ASSERT_NE(file, nullptr);
    Shoot("program-avi-document.png");
    AnswerFileDialog(dir.Path("testsrc.261"));
    app->OnCommand(ID_FILE_SAVE_AS);
    Shoot("run-avi-in-progress.png");
    WaitForRunEnd(file);
    Shoot("run-avi-finished.png");

    app->OnCommand(ID_HELP_FINDER);
    QTest::qWait(300);
    Shoot("help-window.png", Frame().HelpWindow()->window()->frameGeometry());
}

}  // namespace
