// The library's own switchable log; every component writes through it.
#pragma once

#include "zplayer_win.h"

namespace zplayer {

// Lines below the minimum level, and every line while the log is off, are dropped.
void zplayer_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void setLogEnabled(bool enabled, int minLevel);
void setLogSink(zplayer_log_callback_t sink);
bool logEnabled();
int logMinLevel();

// Size of the line buffer, terminating NUL included.
constexpr int kLogLineSize = 512;

}  // namespace zplayer

using zplayer::zplayer_log;
