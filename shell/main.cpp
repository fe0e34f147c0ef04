// The desktop program's entry point.
#include <QApplication>

#include "shell/corvo_app.h"
#include "shell/main_frame.h"
#include "shell/resources.h"
#include "shell/termination_signals.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("corvane");
    QApplication::setDesktopFileName("org.corvane.Corvane");
    InitShellResources();
    int code = 0;
    {
        CORVOApp app;
        int signalled = 0;
        EndOnTerminationSignals([&](int number) {
            signalled = number;
            if (app.MainFrame() != nullptr) app.MainFrame()->close();
            QApplication::quit();
        });
        if (!app.InitInstance(QApplication::arguments())) return app.ExitCode();
        // Started for automation: no client can reach the program on this platform, so there is
        // nothing to wait for.
        if (app.Automated()) return 0;
        code = QApplication::exec();
        app.ExitInstance();
        if (signalled != 0) code = 128 + signalled;
    }
    return code;
}
