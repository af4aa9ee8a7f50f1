// The pictures of the shell's windows (title row, tabs, tray) live in the
// resource tree under ":/images/". Registers them, with the common widgets'
// resources, so a static link keeps them; safe to call more than once.
#pragma once

void initShellResources();
