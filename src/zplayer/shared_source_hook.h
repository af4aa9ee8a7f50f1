// Where VX_CLOUD_Zplayer_setShared hands a player to the shared sources.
#pragma once

#include <cstdint>

namespace zplayer {

class Zplayer;

// Registers the player's sink with the source of this uid (creating it) and
// tells the player its role. The shared-source build provides the body.
void attachToSharedSource(Zplayer* player, int streamId, int master, const char* url, int64_t uid);

}  // namespace zplayer
