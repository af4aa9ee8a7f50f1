// Player exports: every VX_CLOUD_Zplayer_* call that takes a handle finds the
// player through the manager and hands the work to it.
#include <cstring>
#include <new>

#include "media_helpers.h"
#include "player_manager.h"
#include "shared_source_hook.h"
#include "video_render_sdl.h"
#include "zplayer.h"
#include "zplayer_log.h"
#include "zplayer_win.h"

using zplayer::PlayerManager;
using zplayer::VideoRenderSDL;
using zplayer::Zplayer;

namespace {

// Fills the leading %s of the log formats in this file, including those passed to miss.
const char* const kTag = "[Zplayer]";

// Gives null for a handle the manager does not know. The static_cast checks nothing and relies on
// registered players being Zplayer objects, which holds for the two open calls below. The pointer
// is borrowed: the exports use it within one call and do not keep it.
Zplayer* find(intptr_t handle) { return static_cast<Zplayer*>(PlayerManager::instance().findPlayer(handle)); }

// The format must take a string and then a long, in that order, since the tag and the handle are
// the only arguments supplied. It returns void so that a void export can log and leave in one
// statement, as in "return miss(...)".
void miss(const char* format, intptr_t handle, int level = ZPLAYER_LOG_LEVEL_WARN) {
    zplayer_log(level, format, kTag, static_cast<long>(handle));
}

}  // namespace

extern "C" {

// Failure has two forms: -1001 for a null param and 0 when the player cannot be allocated. A
// caller that tests only for 0 would take -1001 for a handle.
ZPLAYER_API intptr_t VX_CLOUD_Zplayer_Open(const zplayer_open_param_t* param, const char* session_id) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Open \n", kTag);
    if (!param) return -1001;
    PlayerManager& pm = PlayerManager::instance();
    // The nothrow form turns a failed allocation of the object into a null pointer, which becomes
    // the 0 below, instead of a bad_alloc leaving through a C interface.
    Zplayer* p = new (std::nothrow) Zplayer(*param);
    if (!p) return 0;
    p->setSessionId(session_id);
    // Registered only after the session id is set, since from here on another thread can find the
    // player by its handle. The handle is read from the player after this step.
    pm.registerPlayer(p);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Open success handle = %ld \n", kTag,
                static_cast<long>(p->handle()));
    return p->handle();
}

// Opens the URL before the player becomes visible to other calls. Unlike Zplayer_Open, it reports
// its failures, allocation and opening alike, as 0.
ZPLAYER_API intptr_t VX_CLOUD_Zplayer_OpenVideoUrl(const char* url, const char* session_id, int app) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_OpenVideoUrl\n", kTag);
    PlayerManager& pm = PlayerManager::instance();
    Zplayer* p = new (std::nothrow) Zplayer();
    if (!p) return 0;
    // App mode and the session id are set ahead of openVideoUrl, so they are already in place when
    // opening begins.
    if (app) p->setAppMode(true);
    p->setSessionId(session_id);
    // The player is not registered yet, so no lookup by handle can have returned it and it can be
    // deleted directly. After registerPlayer, closing goes through the manager instead.
    if (p->openVideoUrl(url) != 0) {
        delete p;
        return 0;
    }
    pm.registerPlayer(p);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_OpenVideoUrl success handle = %ld\n", kTag,
                static_cast<long>(p->handle()));
    return p->handle();
}

// An unknown handle and a null param give the same -1001; any other result is the player's own.
ZPLAYER_API int VX_CLOUD_Zplayer_SetPlaySession(intptr_t handle, const zplayer_open_param_t* param) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetPlaySession handle = %ld\n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p || !param) return -1001;
    return p->setPlaySession(*param);
}

// The second argument is ignored. The closing log line is written only when the manager reports
// that it closed the player, so a start line without an end line marks a close that returned
// -1001.
ZPLAYER_API int VX_CLOUD_Zplayer_Close(intptr_t handle, int) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Close h = %ld\n", kTag, static_cast<long>(handle));
    // The lookup logs a miss as every other export does; a close that another
    // thread finished in between is a miss too.
    if (!find(handle) || !PlayerManager::instance().closePlayer(handle)) return -1001;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Close end\n", kTag);
    return 0;
}

// Live playback takes two steps. If openAgent returns anything but 0, that code goes back to the
// caller unchanged and playAgent is not run.
ZPLAYER_API int VX_CLOUD_Zplayer_Play_Live(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Play_Live h=%ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return -1001;
    int r = p->openAgent();
    if (r != 0) return r;
    return p->playAgent();
}

// Answers 0 for any handle, known or not, and leaves the player as it is. Closing a player is done
// with Zplayer_Close.
ZPLAYER_API int VX_CLOUD_Zplayer_Stop(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Stop h = %ld \n", kTag, static_cast<long>(handle));
    return 0;
}

ZPLAYER_API int VX_CLOUD_Zplayer_SetLatencyType(intptr_t, int) {
    PlayerManager::instance();
    return 0;
}

// The result is the player's own code when the handle is found, and -1001 otherwise. StopSound,
// Pause and SeekTo follow the same pattern.
ZPLAYER_API int VX_CLOUD_Zplayer_PlaySound(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_PlaySound h=%ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    return p ? p->playSound() : -1001;
}

ZPLAYER_API int VX_CLOUD_Zplayer_StopSound(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_StopSound handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    return p ? p->stopSound() : -1001;
}

// The pause value is passed on as a number, not reduced to on or off: 1 and 500 reach the player
// as 1 and 500.
ZPLAYER_API int VX_CLOUD_Zplayer_Pause(intptr_t handle, uint32_t pause, int is_file) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Pause handle = %ld pause = %u \n", kTag, static_cast<long>(handle),
                pause);
    Zplayer* p = find(handle);
    return p ? p->pause(static_cast<int>(pause), is_file) : -1001;
}

// Same as Zplayer_Pause with is_file fixed at 1. The call is logged under the name Zplayer_Pause,
// so the log does not tell the two apart.
ZPLAYER_API int VX_CLOUD_Zplayer_PauseMs(intptr_t handle, uint32_t pause) {
    return VX_CLOUD_Zplayer_Pause(handle, pause, 1);
}

ZPLAYER_API int VX_CLOUD_Zplayer_SeekTo(intptr_t handle, uint32_t position_ms, int flag) {
    int64_t pos = static_cast<int64_t>(position_ms);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetPlayPos lHandle = %ld seekpos = %lld\n", kTag,
                static_cast<long>(handle), static_cast<long long>(pos));
    Zplayer* p = find(handle);
    return p ? p->seekTo(pos, flag) : -1001;
}

// The position and the error share one return value, so a caller has to test for -1001 before
// treating the result as a time.
ZPLAYER_API int64_t VX_CLOUD_Zplayer_Position(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s Zplayer_GetPlayPos\n", kTag);
    Zplayer* p = find(handle);
    return p ? p->getPlayPos() : -1001;
}

// With no result to return, an unknown handle simply leaves everything unchanged, and the caller
// is not told.
ZPLAYER_API void VX_CLOUD_Zplayer_setAudioVolume(intptr_t handle, float volume) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetVolume start handle = %ld\n", kTag, static_cast<long>(handle));
    if (Zplayer* p = find(handle)) p->setVolume(volume);
}

// A null pointer returns before anything is logged or looked up. When the handle is unknown the
// target is not written, so the caller should give it a value beforehand.
ZPLAYER_API void VX_CLOUD_Zplayer_getAudioVolume(intptr_t handle, float* volume) {
    if (!volume) return;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_GetVolume start\n", kTag);
    if (Zplayer* p = find(handle)) p->getVolume(volume);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setPlayBackRate(intptr_t handle, float rate) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_setPlayBackRate  handle = %ld \n", kTag,
                static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setPlayBackRate cannot find player h = %ld \n", handle);
    p->setPlayBackRate(rate);
}

// The result is kept in a variable so that the end line is logged on failure too. It therefore
// marks the end of the call, not a picture written; r tells which it was.
ZPLAYER_API int VX_CLOUD_Zplayer_Snap(intptr_t handle, const char* path) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Snap start handle = %ld\n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    int r = p ? p->snap(path) : -1001;
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_Snap end handle = %ld \n", kTag, static_cast<long>(handle));
    return r;
}

// A missing player gives -1 here, not the -1001 used by the playback controls above. The data
// pointer, length and audio format are passed to the player without being checked at this level.
ZPLAYER_API int VX_CLOUD_Zplayer_writeStream(intptr_t handle, int stream_type, const uint8_t* data, int length,
                                             int64_t pts, int64_t dts, int key,
                                             const zplayer_audio_format_t* audio_format) {
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_writeStream cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->writeStream(stream_type, data, length, pts, dts, key, audio_format);
}

// The two unnamed arguments are ignored, so the player receives the key pointer and its type but
// no length. The log line carries the key type and leaves out the key itself.
ZPLAYER_API void VX_CLOUD_Zplayer_setDecryptKey(intptr_t handle, const char* key, int, int key_type, int) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_setDecryptKey handle = %ld key type = %d \n", kTag,
                static_cast<long>(handle), key_type);
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setDecryptKey cannot find player h = %ld \n", handle);
    p->setDecryptKey(key, key_type);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setTransport(intptr_t handle, int protocol) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_setTransport  handle = %ld protocol = %d \n", kTag,
                static_cast<long>(handle), protocol);
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setTransport cannot find player h = %ld \n", handle);
    p->setTransport(protocol);
}

// The handle comes last here and may be 0, in which case the user pointer is read as the handle.
// With user holding 7 and handle 0, player 7 is looked up, and 7 is still passed on as the
// callback's user value.
ZPLAYER_API int VX_CLOUD_Zplayer_SetMsgCallBack(zplayer_msg_callback_t callback, void* user, intptr_t handle) {
    if (handle == 0) handle = reinterpret_cast<intptr_t>(user);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetMsgCallBack handle = %ld\n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return -1001;
    return p->setMsgCallback(callback, user);
}

ZPLAYER_API int VX_CLOUD_Zplayer_SetBDCallBack(intptr_t handle, int window, zplayer_bd_callback_t callback,
                                               void* user) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetBDCallBack start handle = %ld\n", kTag,
                static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return -1001;
    return p->setBandwidthCallback(window, callback, user);
}

// This callback is registered without a user pointer, unlike the message, bandwidth and packet
// callbacks.
ZPLAYER_API int VX_CLOUD_Zplayer_SetGPPlayStateCallBack(intptr_t handle, int interval_s,
                                                        zplayer_gp_callback_t callback) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetGPPlayStateCallBack start\n", kTag);
    Zplayer* p = find(handle);
    if (!p) return -1001;
    return p->setPlayStateCallback(interval_s, callback);
}

ZPLAYER_API int VX_CLOUD_Zplayer_SetZPacketCallBack(intptr_t handle, zplayer_zpacket_callback_t callback, void* user) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer_SetZPacketCallBack start\n", kTag);
    Zplayer* p = find(handle);
    if (!p) return -1001;
    return p->setPacketCallback(callback, user);
}

// The callback is stored in the video renderer rather than in the player. The result is 0 even
// when the player is missing, so only the log shows that nothing was set.
ZPLAYER_API int VX_CLOUD_Zplayer_SetZVideoFrameCallBack(intptr_t handle, zplayer_zvideoframe_callback_t callback,
                                                        void* user) {
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_setVideoFrameCallback cannot find player h = %ld \n", handle);
        return 0;
    }
    p->video().renderer().setFrameCallback(callback, user);
    return 0;
}

// The format is checked before the handle: an unsupported format gives -1 whether or not the
// player exists, while a supported one gives 0 even for an unknown handle.
ZPLAYER_API int VX_CLOUD_Zplayer_SetZVideoFrameFormat(intptr_t handle, int format) {
    if (format != ZPLAYER_FORMAT_RGBA && format != ZPLAYER_FORMAT_I420) return -1;
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_SetZVideoFrameFormat cannot find player h = %ld \n", handle);
        return 0;
    }
    p->video().renderer().setFrameFormat(format);
    return 0;
}

// Needs no player. The scaler is passed by address so that the call can set the caller's pointer;
// the caller keeps that pointer between calls and hands it to FreeScaler in the end.
ZPLAYER_API int VX_CLOUD_Zplayer_ScaleToRGBA(zplayer_scaler_t** scaler, const zplayer_video_frame_t* src, uint8_t* dst,
                                             int dst_linesize, int dst_width, int dst_height) {
    return VideoRenderSDL::scaleToRgba(scaler, src, dst, dst_linesize, dst_width, dst_height);
}

ZPLAYER_API void VX_CLOUD_Zplayer_FreeScaler(zplayer_scaler_t* scaler) { VideoRenderSDL::freeScaler(scaler); }

// Works on a frame alone, with no handle. The picture it returns belongs with ReleasePicture,
// which takes it back.
ZPLAYER_API zplayer_picture_t* VX_CLOUD_Zplayer_KeepPicture(const zplayer_video_frame_t* frame) {
    return VideoRenderSDL::keepPicture(frame);
}

ZPLAYER_API void VX_CLOUD_Zplayer_ReleasePicture(zplayer_picture_t* picture) {
    VideoRenderSDL::releasePicture(picture);
}

// Goes to the audio path directly. With the silent audio path the callback is discarded, and since
// this returns nothing, the caller cannot tell.
ZPLAYER_API void VX_CLOUD_Zplayer_setAudioSourceCallback(intptr_t handle, zplayer_audio_source_callback_t callback,
                                                         void* user, int64_t start_ms, uint8_t* buffer, int32_t size) {
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s Zplayer Zplayer_setAudioSourceCallback \n", kTag);
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer Zplayer_setAudioSourceCallback cannot find player h = %ld\n", handle);
    p->audio().setSourceCallback(callback, user, start_ms, buffer, size);
}

// Copies the settings into the caller's struct. With an unknown handle or a null pointer nothing
// is written, so the struct keeps whatever it held before.
ZPLAYER_API void VX_CLOUD_Zplayer_getSettings(intptr_t handle, zplayer_play_setting_t* settings) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer get settings cannot find player h = %ld\n", handle);
    if (settings) p->settings().get(*settings);
}

// The status pointer is handed to the player as it came, whereas getSettings and getMediaInfo test
// theirs for null here.
ZPLAYER_API void VX_CLOUD_Zplayer_getStatus(intptr_t handle, zplayer_status_t* status) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_getStatus cannot find player h = %ld \n", handle);
    p->getStatus(status);
}

ZPLAYER_API void VX_CLOUD_Zplayer_getMediaInfo(intptr_t handle, zplayer_media_info_t* info) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_getMediaInfo cannot find player h = %ld \n", handle);
    if (info) *info = p->getMediaInfo();
}

// Returns -1 for an unknown handle, as getCurrentStreamTime does; Zplayer_Position uses -1001 for
// the same case.
ZPLAYER_API int64_t VX_CLOUD_Zplayer_getCacheDuration(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s getCacheDuration  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s getCacheDuration cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->getCacheDuration();
}

// An unknown handle gives 0, which the return value alone does not mark as an error.
// getAudioVolumeHeight does the same, so for both the log is the place to look.
ZPLAYER_API int VX_CLOUD_Zplayer_getAVSync(intptr_t handle) {
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_getAVSync cannot find player h = %ld \n", handle);
        return 0;
    }
    return p->getAVSync();
}

ZPLAYER_API int VX_CLOUD_Zplayer_getAudioInfo(intptr_t handle, int32_t* info) {
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s Zplayer Zplayer_getAudioInfo \n", kTag);
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer Zplayer_getAudioInfo cannot find player h = %ld\n", handle);
        return -1;
    }
    return p->getAudioInfo(info);
}

ZPLAYER_API int64_t VX_CLOUD_Zplayer_getCurrentStreamTime(intptr_t handle) {
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer getCurrentStreamTime cannot find player h = %ld\n", handle);
        return -1;
    }
    return p->getCurrentStreamTime();
}

ZPLAYER_API int VX_CLOUD_Zplayer_getAudioVolumeHeight(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_getAudioVolumeHeight  handle = %ld \n", kTag,
                static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_getAudioVolumeHeight cannot find player h = %ld \n", handle);
        return 0;
    }
    return p->getAudioVolumeHeight();
}

// The name is the same for any player that is found; the lookup only decides between it and null.
// It points to a string literal, so the caller must neither free nor modify it.
ZPLAYER_API const char* VX_CLOUD_Zplayer_getHwDecoderName(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_getHwDecoderName  handle = %ld \n", kTag,
                static_cast<long>(handle));
    if (!find(handle)) {
        miss("%s Zplayer_getHwDecoderName cannot find player h = %ld \n", handle);
        return nullptr;
    }
    return "ffmpeg.mediacodec";
}

// The player is looked up before the pointer is tested, so a null frame on an unknown handle gives
// -1, and -2 appears only when the player exists.
ZPLAYER_API int VX_CLOUD_Zplayer_getVideoFrame(intptr_t handle, zplayer_video_frame_t* frame) {
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s Zplayer Zplayer_getVideoFrame \n", kTag);
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer getVideoFrame cannot find player h = %ld\n", handle);
        return -1;
    }
    if (!frame) return -2;
    return p->getVideoFrame(frame);
}

// Needs a handle that still resolves, because the player does the release. Once the lookup fails,
// the call only logs and the frame is left as it is, so frames should be given back before the
// player is closed.
ZPLAYER_API void VX_CLOUD_Zplayer_releaseVideoFrame(intptr_t handle, zplayer_video_frame_t* frame) {
    zplayer_log(ZPLAYER_LOG_LEVEL_TRACE, "%s Zplayer Zplayer_releaseVideoFrame \n", kTag);
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer Zplayer_releaseVideoFrame cannot find player h = %ld\n", handle);
    p->releaseVideoFrame(frame);
}

// A null settings pointer is ignored without a log line once the player has been found.
ZPLAYER_API void VX_CLOUD_Zplayer_set(intptr_t handle, const zplayer_play_setting_t* settings) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer set cannot find player h = %ld\n", handle);
    if (settings) p->settings().set(*settings);
}

// A window of 0 means the view is going away and ends the render thread; any other value is given
// to the renderer as its new window.
ZPLAYER_API void VX_CLOUD_Zplayer_setView(intptr_t handle, intptr_t window) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setView cannot find player h = %ld \n", handle);
    if (window) {
        // The lock lasts only to the return inside this block, so the path that stops the thread
        // never holds it.
        comn::AutoCritSec g(p->lock());
        p->video().renderer().setNativeWindow(window);
        return;
    }
    // Joined without the player lock: the render thread's frame callback may
    // come back into the player.
    p->video().renderer().stopThread();
}

// Any non-zero flag counts as background. The log shows the raw value, so 2 is printed as 2 but
// acts like 1.
ZPLAYER_API void VX_CLOUD_Zplayer_inBackGround(intptr_t handle, unsigned char flag) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer set background is %d handle = %ld\n", kTag, flag,
                static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer inBackGround cannot find player h = %ld\n", handle);
    p->inBackGround(flag != 0);
}

// Stored directly in the video component's flag without taking the player lock.
ZPLAYER_API void VX_CLOUD_Zplayer_halfDisplay(intptr_t handle, int flag) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer halfdisplay handle = %ld\n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer halfdisplay cannot find player h = %ld\n", handle);
    p->video().halfDisplay().store(flag != 0);
}

// The type is cut from long to int before it reaches the player. Where long is 64 bits wide the
// log can show a larger value than the player receives.
ZPLAYER_API void VX_CLOUD_Zplayer_setStreamType(intptr_t handle, long type) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_setStreamType  handle = %ld type = %ld\n", kTag,
                static_cast<long>(handle), type);
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setStreamType cannot find player h = %ld \n", handle);
    p->setStreamType(static_cast<int>(type));
}

ZPLAYER_API void VX_CLOUD_Zplayer_setPlayMode(intptr_t handle, int mode) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s setPlayMode mode = %d h = %ld \n", kTag, mode, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s setPlayMode cannot find player h = %ld \n", handle);
    p->setPlayMode(mode);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setPreviewDuration(intptr_t handle, int duration_ms) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s setPreviewDuration duration = %d h = %ld \n", kTag, duration_ms,
                static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s setPreviewDuration cannot find player h = %ld \n", handle);
    p->setPreviewDuration(duration_ms);
}

// A null path becomes an empty string for the log only, because printing null with %s is
// undefined. The player still receives the null pointer, along with the four numbers in the order
// given.
ZPLAYER_API void VX_CLOUD_Zplayer_setCacheFilePath(intptr_t handle, const char* path, int a, int b, int c, int d) {
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s set cache file path %s h = %ld \n", kTag, path ? path : "",
                static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer setCacheFilePath cannot find player h = %ld\n", handle);
    p->setCacheFilePath(path, a, b, c, d);
}

// The position pointer is passed on untested, and for an unknown handle it is not written, so the
// caller should rely on it only when the result is not -1.
ZPLAYER_API int VX_CLOUD_Zplayer_stopCache(intptr_t handle, int64_t* position, int flag) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_stopCache  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_stopCache cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->stopCache(position, flag);
}

ZPLAYER_API int VX_CLOUD_Zplayer_resumeCache(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_resumeCache  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_resumeCache cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->resumeCache();
}

// Answers 0 whether or not the player was found. setHeaders, its neighbour, returns nothing, so
// neither tells the caller about an unknown handle.
ZPLAYER_API int VX_CLOUD_Zplayer_setRefer(intptr_t handle, const char* referer) {
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_setRefer cannot find player h = %ld \n", handle);
        return 0;
    }
    p->setReferer(referer);
    return 0;
}

ZPLAYER_API void VX_CLOUD_Zplayer_setHeaders(intptr_t handle, const char* headers) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setHeaders cannot find player h = %ld \n", handle);
    p->setHeaders(headers);
}

// Both flags are reduced to true or false here, so any non-zero byte switches them on.
ZPLAYER_API void VX_CLOUD_Zplayer_enableAnalyzeSei(intptr_t handle, unsigned char enable, unsigned char second) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_enableAnalyzeSei cannot find player h = %ld \n", handle);
    p->enableAnalyzeSei(enable != 0, second != 0);
}

// Unlike the SEI flags above, this value is passed on as it came, not compared with 0 first, so
// the player sees the caller's number.
ZPLAYER_API void VX_CLOUD_Zplayer_enableBufferingLogic(intptr_t handle, unsigned char flag) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_enableBufferingLogic cannot find player h = %ld \n", handle);
    p->enableBufferingLogic(flag);
}

ZPLAYER_API void VX_CLOUD_Zplayer_selectVideoStream(intptr_t handle, int index) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_selectVideoStream cannot find player h = %ld \n", handle);
    p->selectVideoStream(index);
}

// The handle is turned into a player here because the shared source is keyed on the player object,
// not on its handle. The rest of the work, including the null check of the URL for logging, is in
// attachToSharedSource.
ZPLAYER_API void VX_CLOUD_Zplayer_setShared(intptr_t handle, int stream_id, int master, const char* url, int64_t uid) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_setShared cannot find player h = %ld \n", handle);
    zplayer::attachToSharedSource(p, stream_id, master, url, uid);
}

ZPLAYER_API void VX_CLOUD_Zplayer_addToGroup(intptr_t handle, int group_id) {
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer addToGroup cannot find player h = %ld\n", handle);
    p->addToGroup(group_id);
}

ZPLAYER_API void VX_CLOUD_Zplayer_removeGroup(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_removeGroup  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) return miss("%s Zplayer_removeGroup cannot find player h = %ld \n", handle);
    p->removeGroup();
}

// Path, format and param are passed on unchecked. As with startRecorder and stopRecorder, -1
// stands for an unknown handle and any other result comes from the player.
ZPLAYER_API int VX_CLOUD_Zplayer_initRecorder(intptr_t handle, const char* path, const char* format,
                                              const zplayer_recorder_param_t* param) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_initRecorder  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_initRecorder cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->initRecorder(path, format, param);
}

ZPLAYER_API int VX_CLOUD_Zplayer_startRecorder(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_startRecorder  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_startRecorder cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->startRecorder();
}

ZPLAYER_API int VX_CLOUD_Zplayer_stopRecorder(intptr_t handle) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_stopRecorder  handle = %ld \n", kTag, static_cast<long>(handle));
    Zplayer* p = find(handle);
    if (!p) {
        miss("%s Zplayer_stopRecorder cannot find player h = %ld \n", handle);
        return -1;
    }
    return p->stopRecorder();
}

// The numbers are logged after the lookup, so a line with an angle in the log shows that the
// handle was known. The player itself is not changed, and the same goes for setRenderless,
// setTranslate, setDisplayMode and clear below.
ZPLAYER_API void VX_CLOUD_Zplayer_rotate(intptr_t handle, float angle, float x, float y, float z) {
    if (!find(handle)) return miss("%s Zplayer rotate cannot find player h = %ld\n", handle);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s rotate h = %ld angle = %f x = %f y = %f z = %f \n", kTag,
                static_cast<long>(handle), angle, x, y, z);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setRenderless(intptr_t handle, unsigned char flag) {
    if (!find(handle)) return miss("%s Zplayer setRenderless cannot find player h = %ld\n", handle);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer setRenderless %d \n", kTag, flag);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setTranslate(intptr_t handle, float x, float y) {
    if (!find(handle)) return miss("%s Zplayer set translate cannot find player h = %ld\n", handle);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer set tranlate x = %f y = %f \n", kTag, x, y);
}

ZPLAYER_API void VX_CLOUD_Zplayer_setDisplayMode(intptr_t handle, int mode) {
    if (!find(handle)) return miss("%s Zplayer setdisplaymode cannot find player h = %ld\n", handle);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer set displaymode is %d \n", kTag, mode);
}

ZPLAYER_API void VX_CLOUD_Zplayer_clear(intptr_t handle) {
    if (!find(handle)) return miss("%s Zplayer clear cannot find player h = %ld\n", handle);
    zplayer_log(ZPLAYER_LOG_LEVEL_INFO, "%s Zplayer clear handle = %ld\n", kTag, static_cast<long>(handle));
}

// Logs before the lookup, unlike the calls just above, so the line appears for unknown handles as
// well, followed by the miss.
ZPLAYER_API void VX_CLOUD_Zplayer_resetAudioRender(intptr_t handle, int) {
    zplayer_log(ZPLAYER_LOG_LEVEL_DEBUG, "%s Zplayer_resetAudioRender  handle = %ld \n", kTag,
                static_cast<long>(handle));
    if (!find(handle)) miss("%s Zplayer_resetAudioRender cannot find player h = %ld \n", handle);
}

// Has no effect for any argument; the exported name is there for programs that link against it.
// closeIosAudioDevice below is the same.
ZPLAYER_API void VX_CLOUD_ZPLAYER_SetTransportLog(int) {}

ZPLAYER_API void VX_CLOUD_Zplayer_closeIosAudioDevice(void) {}

}  // extern "C"
