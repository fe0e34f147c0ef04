// The program's built-in resources (icons, the tool bar bitmap, the help page, the desktop
// entry): call once before they are used. Tests call it too.
#pragma once

void InitShellResources();
