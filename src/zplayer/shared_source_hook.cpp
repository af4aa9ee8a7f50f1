// Without the shared-source build a player keeps its own input.
#include "shared_source_hook.h"

#include "zplayer.h"
#include "zplayer_log.h"

namespace zplayer {

void attachToSharedSource(Zplayer* player, int streamId, int master, const char* url, int64_t uid) {
    zplayer_log(ZPLAYER_LOG_LEVEL_WARN, "%s set shared for %s stream_id %d master %d uid %lld (no shared sources)\n",
                "SharedSource", url ? url : "", streamId, 0, static_cast<long long>(uid));
    player->setSharedStream(streamId, master, uid);
}

}  // namespace zplayer
