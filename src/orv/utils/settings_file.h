// Replacing a settings file (or a downloaded one) so that a crash or a full
// disk never leaves a truncated file in its place.
#pragma once

#include <cstdint>
#include <string>

// Writes `content` to "<path>.tmp", flushes it to the disk, then renames it
// over `path` (an atomic replacement: readers see the old file or the new
// one, never a part). The old file is never deleted first. Saves of one path
// are serialised, so two writers never share the ".tmp" file. On failure the
// ".tmp" file is removed and the previous file stays; false is returned.
bool save_file_replace(const std::string& path, const std::string& content);

// For saves handed to another thread: take a ticket when the content is
// made, then save with it. A save whose ticket is older than one already
// written for the same path is skipped (and counts as done), so a late
// thread never puts older content over newer.
uint64_t save_file_ticket(const std::string& path);
bool save_file_replace(const std::string& path, const std::string& content, uint64_t ticket);

// Puts a finished file in place of another in the same way: flushes `from`
// to the disk, renames it over `path` and syncs the folder entry, so that a
// file found at `path` later is whole. On failure `from` stays where it is,
// `path` is untouched and false is returned.
bool move_file_into_place(const std::string& from, const std::string& path);

// A name that may stand as one part of a path below a folder of ours: not
// empty, not "." or "..", and without "/", "\" or NUL.
bool is_safe_path_part(const std::string& name);

// The name as one file-name part below a folder of ours, for platform text
// (serial numbers, device ids, titles) placed in a path: "/", "\" and
// control characters (below 0x20, and 0x7F) become "_". "", "." and ".."
// are refused: the result is then empty. A non-empty result passes
// is_safe_path_part.
std::string safe_file_name_part(const std::string& name);
