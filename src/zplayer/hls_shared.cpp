#include "hls_shared.h"

#include "hls_context.h"

namespace zplayer {

int hls_shared_open(hls_context*, AVDictionary*) {
    HLOG(ZPLAYER_LOG_LEVEL_ERROR, "%s shared source is not available \n");
    return AVERROR(ENOSYS);
}

int hls_shared_analyse(hls_context*) { return -1; }

int hls_shared_read(hls_context*, AVPacket*) { return AVERROR(EAGAIN); }

int hls_shared_seek(hls_context*, int64_t) { return -1; }

}  // namespace zplayer
