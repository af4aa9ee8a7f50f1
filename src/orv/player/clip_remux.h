// Saving an event clip to a local file: the player library copies the
// clip's stream without decoding it, decrypting as for playback.
#pragma once

#include <string>

// Remuxes `url` into `outputPath` (the whole stream), decrypting with `key`
// for a clip of encryption type 1 or 2 (the media library's key type as for
// playback); type 0 passes no key. Blocks until the file is written or the
// copy failed; a failed copy leaves no file behind.
bool remux_clip_to_file(const std::string& url, int encryptType, const std::string& key, const std::string& outputPath);
// The media library's key type for a clip's encryption type; 0 for none.
int clip_remux_key_type(int encryptType);
