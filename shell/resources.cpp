// The resource file is built into the shell library, whose users must pull it in.
#include "shell/resources.h"

#include <QtCore/qglobal.h>

// Outside any namespace, as the resource compiler's initialiser is.
static void InitCorvaneResources() {
    Q_INIT_RESOURCE(corvane);
}

void InitShellResources() {
    InitCorvaneResources();
}
