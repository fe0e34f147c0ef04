// The desktop program's entry point.
#include <QApplication>

#include "shell/corvo_app.h"
#include "shell/resources.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("corvane");
    QApplication::setDesktopFileName("org.corvane.Corvane");
    InitShellResources();
    int code = 0;
    {
        CORVOApp app;
        if (!app.InitInstance(QApplication::arguments())) return app.ExitCode();
        // Started for automation: no client can reach the program on this platform, so there is
        // nothing to wait for.
        if (app.Automated()) return 0;
        code = QApplication::exec();
        app.ExitInstance();
    }
    return code;
}
