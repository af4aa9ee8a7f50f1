// Paths, files and folders.
//
// Paths are UTF-8; both "/" and "\" separate parts in the path-text helpers,
// built paths join with "/". Nothing here throws or logs: failure shows in
// the result. Folder walks never pass through symbolic links: walk_dir leaves
// links out, a tree copy copies a link as the link itself, and a removal
// removes the link, not its target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---- the running program and the user -------------------------------------

// Full path of the executable.
std::string get_module_path();
// The executable's folder without a trailing separator.
std::string get_module_dir();
// The executable's folder with a trailing "/".
std::string get_module_dir_with_slash();
// File-name part of the executable's path.
std::string get_module_name();
// The user's home folder ($HOME, else the password database); empty when
// there is none.
std::string get_home_dir();
// The user's application-data folder ($XDG_DATA_HOME, else ~/.local/share);
// empty when there is no home folder to go by.
std::string get_appdata_dir();

// ---- path texts (null gives an empty text) ---------------------------------

// Text after the last "/", else after the last "\", else the whole text.
std::string get_file_name(const char* path);
// Text before the last "/" (else "\"), else the whole text.
std::string get_parent_dir(const char* path);
// Text after the last "." anywhere in the path, else the whole text.
std::string get_file_extension(const char* path);
// Text before the last "." (else the whole text) followed by suffix.
std::string replace_extension(const char* path, const char* suffix);

inline std::string get_file_name(const std::string& path) { return get_file_name(path.c_str()); }
inline std::string get_parent_dir(const std::string& path) { return get_parent_dir(path.c_str()); }
inline std::string get_file_extension(const std::string& path) { return get_file_extension(path.c_str()); }

// ---- files and folders -------------------------------------------------------

bool file_exists(const char* path);
bool is_dir(const char* path);
// Size in bytes of a regular file; 0 when it cannot be opened.
int64_t get_file_size(const char* path);
// Creates one folder; false when it exists or its parent is missing.
bool make_dir(const char* path);
// Creates the folder of every prefix that ends at a separator, so a folder
// is passed with a trailing "/". "/" gives true; null, empty or longer than
// 260 bytes gives false; else the result of the last creation (false when
// the last folder existed already).
bool make_dirs(const char* path);

// Receives the entry's path (folder + "/" + name), whether the entry is a
// folder, and the user value; false ends the listing of the entry's folder.
typedef bool (*walk_dir_callback)(const char* path, bool is_dir, void* user);
// The longest entry path that walk_dir reports. A file that the program
// means to find again by a walk (crash dumps, logs) needs a path within it.
constexpr size_t walk_dir_max_path = 255;
// Depth first, a folder reported before its content, "." and ".." skipped.
// Only folders and regular files are reported, both as found by lstat:
// symbolic links (to files or folders), FIFOs, sockets and devices are left
// out, so a caller that opens what it is given reads only files that are
// really in the tree and never blocks on a pipe. Entry paths longer than
// walk_dir_max_path are skipped, never cut. True once the folder itself could be
// listed.
bool walk_dir(const char* folder, walk_dir_callback callback, void* user);
// Copies the tree under `from` into `to` (created with its parents).
bool copy_dir(const char* from, const char* to);
// Removes the folder and everything in it; links are unlinked, not followed.
// It works from descriptors of the folders it has opened, never through a
// link, so a folder swapped for a link while it is being removed leads
// nowhere else. False for a path that is not a folder (a link to one
// included) or when anything stays behind.
bool remove_dir(const char* path);
bool remove_path(const char* path, bool is_folder);
// Byte copy; false when either file cannot be opened, when both name the same
// file, or when reading, writing or closing the target fails.
bool copy_file(const char* from, const char* to);
// One rename(), which replaces an existing target atomically; on failure the
// old target is untouched. Equal paths give true and change nothing.
bool move_file(const char* from, const char* to);
bool remove_file(const char* path);
// Reads the whole file into a new[] buffer of size + 1 bytes (zero behind the
// data) that the caller delete[]s. False for files of 2 GiB or more.
bool read_file(const char* path, char** data, int* len, const char* mode);
// *len holds the capacity on entry and the bytes read on return; false when
// the file is larger than the capacity. No terminating zero.
bool read_file_into(const char* path, char* buffer, int* len, const char* mode);
// True only when every byte was written and the file closed cleanly.
bool write_file(const char* path, const void* data, int len, const char* mode);
