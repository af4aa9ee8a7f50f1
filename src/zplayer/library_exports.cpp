// Library start, information, log and clock exports.
#include <cstring>

#include "comn/zclock.h"
#include "player_manager.h"
#include "zplayer_log.h"
#include "zplayer_win.h"

using zplayer::PlayerManager;

// Exported C calls that report the library's name and version, pass log settings on to the logger
// and read the monotonic clock. They keep no state of their own, and the two log setters first ask
// for the PlayerManager instance.
static const char kLibraryVersion[] = "0.0.0.0";
static const char kLibraryName[] = "zplayer";

extern "C" {

ZPLAYER_API int VX_CLOUD_Zplayer_Init(void) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "zplayer：version is %s \n", kLibraryVersion);
    return 0;
}

ZPLAYER_API int VX_CLOUD_Zplayer_Cleanup(void) { return 0; }

ZPLAYER_API int VX_CLOUD_Zplayer_GetLibraryInfo(zplayer_library_info_t* info) {
    if (!info) return -1001;
    // Clearing the whole record first leaves the bytes behind both strings zero. The copies
    // include the terminator, so "zplayer" takes 8 bytes.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->version, kLibraryVersion, sizeof kLibraryVersion);
    std::memcpy(info->name, kLibraryName, sizeof kLibraryName);
    return 0;
}

ZPLAYER_API void VX_CLOUD_Zplayer_setLog(unsigned char enabled, int min_level) {
    PlayerManager::instance();
    zplayer::setLogEnabled(enabled != 0, min_level);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setLogCallBack(zplayer_log_callback_t callback) {
    PlayerManager::instance();
    zplayer::setLogSink(callback);
}

ZPLAYER_API void VX_CLOUD_Zplayer_SetLogPrint(int, int, int) {}

ZPLAYER_API uint32_t now(void) { return zplayer::monotonicMs32(); }

}  // extern "C"
