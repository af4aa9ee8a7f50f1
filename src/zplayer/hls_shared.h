// The HLS context's side of a shared source: one demuxer read for several
// players, each taking its packets from its own sink.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

namespace zplayer {

struct hls_context;

// One open try on the shared input (the master opens it, the others wait for
// it to be analysed); 0 or a negative error.
int hls_shared_open(hls_context* c, AVDictionary* opts);
// Stream analysis and the copy of the source's streams into the context's
// format context; 0 or a negative error.
int hls_shared_analyse(hls_context* c);
// Takes this player's next packet from its sink; 0, or a negative error.
int hls_shared_read(hls_context* c, AVPacket* pkt);
// Posts (master) and waits for the source's seek; 0 or -1.
int hls_shared_seek(hls_context* c, int64_t position);

}  // namespace zplayer
