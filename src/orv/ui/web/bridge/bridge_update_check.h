// The update check that a page asks for through "webBridge": nothing while an
// update runs, a known newer version is reported at once, otherwise the
// update service is asked (the update glue's checkUpdate without forcing a
// request).
#pragma once

void bridge_check_update();
