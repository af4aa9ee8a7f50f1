// Time, version and system helpers.
//
// Time stamps are signed 64-bit milliseconds since 1970-01-01 00:00 UTC, read
// straight from the system's real-time clock (never through a local-time
// round trip, which is an hour off in the repeated autumn hour).
//
// Version information: every module linked with the common foundation carries
// a small version record (section "orv_version", filled from the CMake
// project version); the readers below find it in the module's file, which is
// what a version resource was for the design.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <sys/time.h>

// ---- time ---------------------------------------------------------------

int64_t now_ms();
// Seconds and microseconds of the same reading (microseconds = ms * 1000).
// Returns 0.
int now_timeval(struct timeval* tv);
// Local time "YYYY-MM-DD hh:mm:ss.mmm".
std::string now_text();

namespace time_seam {
// Test seam: replaces the real-time clock read by now_ms (null restores
// clock_gettime(CLOCK_REALTIME)).
typedef int (*realtime_source)(struct timespec* ts);
void set_realtime_source(realtime_source source);
}  // namespace time_seam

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

// ---- system ---------------------------------------------------------------

// The platform word that the peers expect ("win").
std::string get_platform_name();
// "int __cdecl ns::cls::fn(int)" -> "ns::cls::fn".
std::string get_function_name(const char* signature);
// Single-instance guard: an exclusive flock on "<name>.lock" in
// $XDG_RUNTIME_DIR (or the temp folder, per user). True when another holder
// exists; false when this call took the lock, which is then kept until the
// process ends (the kernel frees it on a crash). False for a null name or
// when the lock file cannot be opened.
bool is_already_running(const char* name);
// Starts the program without waiting; each argument is one argv entry (no
// shell, no quoting). The child inherits no descriptors but 0-2. True when
// the process was created.
bool start_process(const char* program, const char* const* args, int count);
// Runs the command line with /bin/sh -c, standard output and error into one
// pipe, and collects everything written. False (output untouched) for a null
// command; false when it cannot start.
bool run_and_capture(const char* command, std::string& output);
// md5_hex of get_board_uuid, else get_cpu_id, else "unknown"; computed once.
std::string get_machine_id();
// The system's machine id (/etc/machine-id), or an empty text.
std::string get_board_uuid();
// The D-Bus machine id (/var/lib/dbus/machine-id), or an empty text.
std::string get_cpu_id();
// md5_hex of the first non-empty of the two, else of "unknown" (the rule of
// get_machine_id, without the cache).
std::string make_machine_id(const std::string& board, const std::string& cpu);
// IPv4 addresses of the interfaces that are up, without 127.0.0.0/8.
std::vector<std::string> get_local_ipv4_list();
