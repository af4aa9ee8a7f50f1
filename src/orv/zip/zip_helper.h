// The zip helper: packs a folder, one file or a list of files into a zip
// archive, optionally encrypted with a password (traditional PKWARE
// encryption, which every unzip tool reads).
//
// Paths are UTF-8 texts with "/" separators; the wide entry points take
// wchar_t texts (UTF-32 here) and convert them to UTF-8 first.
//
// Only the folder's own regular files and folders go into an archive:
// symbolic links are never followed (a link could carry a file from
// elsewhere into an upload), FIFOs and devices are left out (a read could
// block the caller for good).
//
// Results: 0 success; ZIP_ERR_PARAM bad argument or mode; ZIP_ERR_FILE a
// folder could not be listed, a time could not be read, a read or a write
// failed; ZIP_ERR_MEMORY no copy buffer; -1 the archive could not be opened
// (or a wide text could not be converted); a positive number is the errno of
// a source file that could not be opened; other negative numbers are
// minizip's own codes. A failure leaves the archive closed with the entries
// added before it: the caller deletes a partial archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum {
    ZIP_MODE_CREATE = 1,  // a new archive, replacing an existing one
    ZIP_MODE_APPEND = 2,  // entries added to an existing archive
};

enum {
    ZIP_ERR_PARAM = -200,
    ZIP_ERR_FILE = -201,
    ZIP_ERR_MEMORY = -202,
};

// Longest path the helper handles, terminator not counted.
constexpr size_t kZipMaxPath = 259;

// `base` (null: the source folder itself) is cut from every path to name its
// entry. Level 0 stores, 1..9 deflate, anything else counts as 1.
int zip_compress_folder(const char* zip_path, const char* folder, const char* base, const char* password, int level,
                        int mode);
int zip_compress_folder_w(const wchar_t* zip_path, const wchar_t* folder, const wchar_t* base, const wchar_t* password,
                          int level, int mode);
// The entry is named by the file's last path component.
int zip_compress_file(const char* zip_path, const char* file, const char* password, int level, int mode);
int zip_compress_file_w(const wchar_t* zip_path, const wchar_t* file, const wchar_t* password, int level, int mode);
// Files that cannot be opened for reading are skipped; an empty list gives
// ZIP_ERR_PARAM.
int zip_compress_files(const char* zip_path, const std::vector<std::string>& files, const char* base,
                       const char* password, int level, int mode);
int zip_compress_files_w(const wchar_t* zip_path, const std::vector<std::wstring>& files, const wchar_t* base,
                         const wchar_t* password, int level, int mode);

// ---- helpers of the same family --------------------------------------------------

struct zip_list_entry {
    bool is_folder = false;
    std::string path;
};

// The archive path with ".zip" appended when it holds no "." at all; false
// when it would exceed kZipMaxPath.
bool zip_archive_path(const char* zip_path, std::string* out);
// Level fixed up, mode checked against the archive: 0 or ZIP_ERR_PARAM;
// *mode ends as ZIP_MODE_CREATE or ZIP_MODE_APPEND.
int zip_check_args(const char* zip_path, int* level, int* mode);
// Mode to minizip's open mode: create 0, add into an existing archive 2.
int zip_open_mode(int mode);
// Every name of the folder but "." and "..": sub-folders and regular files,
// in the order the folder lists them (links and special files left out).
bool zip_list_folder(const char* folder, std::vector<zip_list_entry>* out);
bool zip_join_path(const char* folder, const char* name, std::string* out);
bool zip_file_exists(const char* path);
bool zip_is_folder(const char* path);
// Last-modification time as a local-time MS-DOS date (high 16 bits) and
// time (low 16 bits).
bool zip_file_time(const char* path, bool is_folder, uint32_t* dos_time);
bool zip_file_crc(const char* path, uint32_t* crc);
bool zip_is_large_file(const char* path);
std::string zip_to_ansi(const wchar_t* text, bool* ok = nullptr);
// The entry name of `path` under `base` (null: its last component):
// ZIP_ERR_PARAM when base is not a prefix of the path.
int zip_entry_name(const char* path, bool is_folder, const char* base, std::string* out);
bool zip_make_folder(const char* path);
bool zip_make_folders(const char* path);
// Sets the file's modification time from a local-time MS-DOS date and time;
// its access time stays.
bool zip_set_file_time(const char* path, uint32_t dos_time);
