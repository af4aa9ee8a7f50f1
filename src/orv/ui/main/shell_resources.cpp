#include "orv/ui/main/shell_resources.h"

#include <QtGlobal>

#include "orv/ui/resources/orv_resources.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initShellImagesOnce() { Q_INIT_RESOURCE(shell_images); }

void initShellResources() {
    static const bool done = (initUiResources(), initShellImagesOnce(), true);
    (void)done;
}
