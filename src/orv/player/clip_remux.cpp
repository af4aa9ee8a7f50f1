#include "orv/player/clip_remux.h"

#include "common/utils/file_utils.h"
#include "zplayer_remux.h"

int clip_remux_key_type(int encryptType) {
    // As for playback: clips of encryption type 1 use the library's key type
    // 2, clips of type 2 its key type 1.
    if (encryptType == 1) return 2;
    if (encryptType == 2) return 1;
    return 0;
}

bool remux_clip_to_file(const std::string& url, int encryptType, const std::string& key,
                        const std::string& outputPath) {
    void* job = VX_CLOUD_Transcode_create();
    if (!job) return false;
    const int keyType = clip_remux_key_type(encryptType);
    const char* keyText = keyType != 0 && !key.empty() ? key.c_str() : nullptr;
    const int ret = VX_CLOUD_Trancode_startRemux(job, url.c_str(), 0, 0, keyText, keyText ? keyType : 0,
                                                 outputPath.c_str(), nullptr, nullptr);
    VX_CLOUD_Transcode_close(job);
    if (ret != 0) remove_file(outputPath.c_str());
    return ret == 0;
}
