// A stand-in for a client library: it carries its own copy of the common
// foundation and exports one C function that hands out its logger.
#include "common/log/xlog.h"

extern "C" __attribute__((visibility("default"))) void* XLOG_MODULE_FN() {
    return varnel::xlog::ILogManager::getInstance();
}
