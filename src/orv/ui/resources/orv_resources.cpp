#include "orv/ui/resources/orv_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initResourcesOnce() {
    Q_INIT_RESOURCE(orv_ui_images);
    Q_INIT_RESOURCE(orv_ui_language);
}

void initUiResources() {
    static const bool done = (initResourcesOnce(), true);
    (void)done;
}
