// Crash dumps: when the process dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT, a text dump (signal, backtrace, memory map) is written into the
// dump folder, the program's callback runs, and the process ends with the
// same signal.
//
// Everything that runs inside the handler is async-signal-safe: fixed
// buffers prepared at installation, raw system calls, no allocation, no
// locks, no Qt. The program's callback must keep to the same rule; for
// telling the user, it can use crash_leave_notice and report the notice at
// the next start (take_crash_notice).
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

typedef void (*crash_callback)();
typedef void (*crash_signal_handler)(int sig, siginfo_t* info, void* context);

// Installs the handler once per process (on an alternate stack of the calling
// thread). `folder` null or empty means the executable's folder; a null
// `prefix` keeps the previous one (empty at start). Returns the SIGSEGV
// handler that was set before (null for the default), and null without any
// change when the handler is installed already.
crash_signal_handler install_crash_handler(const char* folder, const char* prefix, crash_callback callback);

// The handler's work for one signal: 0 when the crash is passed on untouched
// (a debugger is attached, or a dump is being written already), 1 once the
// dump was attempted and the callback has run. The caller then ends the
// process with the signal.
int crash_filter(int sig, siginfo_t* info, void* context);

// Writes the dump file for `sig`; nothing when `info` is null.
void write_crash_dump(int sig, const siginfo_t* info);

// The dump path for the current local time: folder + "/" + name, where the
// name is "<prefix>_YYYY_MM_DD_hh_mm_ss_0.dmp" (no "<prefix>_" when the
// prefix is empty). Empty when the name would pass 259 characters or the
// path would be too long for the folder walk to list (walk_dir_max_path).
std::string make_dump_path();

struct crash_time {
    int year, month, day, hour, minute, second;
};
// The same path for a given time into `out`; async-signal-safe. Returns the
// length, or 0 (and an empty text) when it does not fit those limits or
// `size`.
size_t format_dump_path(char* out, size_t size, const char* folder, const char* prefix, const crash_time& t);

// A ready callback: leaves the file "last_crash" in the dump folder, holding
// the path of the dump just written (empty when none could be written).
void crash_leave_notice();
// At the next start, after install_crash_handler: true when a notice was
// left, with the dump path in `dump_path`; the notice is removed.
bool take_crash_notice(std::string* dump_path);
