// The main of the desktop program's tests: one QApplication for the whole test program, offscreen
// unless the caller chose another platform (screenshots run under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

namespace {

QtMessageHandler standardHandler = nullptr;

// The offscreen platform says at every window that it cannot do what only a screen can.
void DropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith("This plugin does not support")) return;
    if (standardHandler != nullptr) standardHandler(type, context, text);
}

}  // namespace

int main(int argc, char** argv) {
    standardHandler = qInstallMessageHandler(DropPlatformNotes);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
