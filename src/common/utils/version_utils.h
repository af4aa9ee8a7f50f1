// Version texts of the program, of loaded modules and of files.
//
// Every module linked with the common foundation carries a small version
// record (section "orv_version", filled from the CMake project version); the
// readers below find it in the module's ELF file, so a module's version is
// read from the file on disk, the same way for the program, its libraries
// and an installer that is not loaded.
#pragma once

#include <string>

// ---- versions -------------------------------------------------------------

// Handle of a loaded module: any address inside it (this module: see
// get_this_module_handle).
typedef const void* module_handle;

// 0 on success; -1 null path; -2 no version information (missing, empty or
// not an ELF file, or no version record); -4 reading fails; -6 the record is
// malformed. The numbers are written only on success; each pointer may be null.
int get_file_version_numbers(const char* path, unsigned* major, unsigned* minor, unsigned* build, unsigned* revision);
// -8 when the module's file path cannot be found, then as above.
int get_module_version_numbers(module_handle module, unsigned* major, unsigned* minor, unsigned* build,
                               unsigned* revision);
// -7 when no module of that name (file name or full path) is loaded.
int get_module_version_numbers_by_name(const char* name, unsigned* major, unsigned* minor, unsigned* build,
                                       unsigned* revision);
// "a.b.c.d", or "a.b.c" when the revision is 0.
std::string format_version(unsigned major, unsigned minor, unsigned build, unsigned revision);
// Empty text when any step fails.
std::string get_module_version(module_handle module);
std::string get_module_version_by_name(const char* name);
// "A": null, folder or missing; "B": no readable version; else the version.
std::string get_file_version(const char* path);
// The running program's version (as get_file_version of the executable),
// read once per process.
std::string get_app_version();
// The module (program or shared library) holding this code. With keep_ref
// its load count is raised (dlopen) so it stays loaded.
module_handle get_this_module_handle(bool keep_ref);
// Compares "%d.%d.%d.%d" (missing parts 0): a - b at the first differing
// part. null/null 0, null a 1, null b -1.
int compare_version(const char* a, const char* b);
