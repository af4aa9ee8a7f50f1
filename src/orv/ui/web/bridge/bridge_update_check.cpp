#include "orv/ui/web/bridge/bridge_update_check.h"

#include "common/log/xlog.h"

// A build without the update glue (orv/maint/update_helper.h) logs the
// request instead of checking.
#if __has_include("orv/maint/update_helper.h")
#include "orv/maint/update_helper.h"

void bridge_check_update() { UpdateHelper::instance()->checkUpdate(false); }
#else
void bridge_check_update() { LOG_WARN("[web_page]no update glue in this build; update check skipped"); }
#endif
