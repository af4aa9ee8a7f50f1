// Machine facts, the single-instance guard and starting programs.
#pragma once

#include <string>
#include <vector>

// ---- system ---------------------------------------------------------------

// The platform word that the peers expect ("win").
std::string get_platform_name();
// "int __cdecl ns::cls::fn(int)" -> "ns::cls::fn".
std::string get_function_name(const char* signature);
// Single-instance guard: an exclusive flock on "<name>.lock" ("/" and "\" in
// the name become "_") in $XDG_RUNTIME_DIR, or without one in the user's
// private folder "single-instance" under $XDG_CACHE_HOME (else ~/.cache),
// created 0700. True when another holder exists; false when this call took
// the lock, which is then kept until the process ends (the kernel frees it on
// a crash). False for a null name or when the lock file cannot be opened:
// the file is opened without following a link and refused unless it is a
// regular file owned by the user.
bool is_already_running(const char* name);
// Starts the program without waiting; each argument is one argv entry (no
// shell, no quoting). The child inherits no descriptors but 0-2. True when
// the process was created.
bool start_process(const char* program, const char* const* args, int count);
// Starts a program that is to run on its own: in a session of its own (a
// hang-up or interrupt of this process's terminal does not reach it), without
// waiting, outliving this process; reaped when it ends while this process
// runs, so it never stays a zombie. A name without "/" is looked up in PATH.
// `args` are the argv entries after the program (no shell); `dir` is its
// working folder (null or empty: this process's). The child runs no code of
// ours before the program (no allocation, no lock that another thread held
// at the fork), so a many-threaded caller is safe. True when the program
// runs; false when it is missing or cannot be executed, or the folder cannot
// be entered. Inherits no descriptors but 0-2.
bool start_detached(const char* program, const std::vector<std::string>& args, const char* dir);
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
