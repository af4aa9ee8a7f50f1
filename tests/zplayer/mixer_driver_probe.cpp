// Opens one audio source in a fresh process and reports what SDL ended up
// with: "<driver variable or (unset)> <open result> <driver in use>".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_render_sdl.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "unset") == 0) unsetenv("SDL_AUDIODRIVER");
    int rc;
    const char* used;
    {
        zplayer::AudioSource s;
        rc = s.open(16000, 1);
        used = SDL_GetCurrentAudioDriver();
        std::printf("%s %d %s\n", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "(unset)", rc,
                    used ? used : "(none)");
    }
    return 0;
}
