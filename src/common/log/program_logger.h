// The program's main logger (logger 0) set-up, and the level words of the
// settings for the program and for each client library.
#pragma once

namespace varnel {
namespace xlog {
class ILogManager;
// The same set-up on a given instance.
void init_logger(ILogManager* mgr, const char* folder, const char* name, int size_value, int kept_files);
void set_logger_level(ILogManager* mgr, unsigned level);
}  // namespace xlog
}  // namespace varnel

// Points logger 0 at the folder (created when missing), gives it the name
// (null or empty keeps the process name) and its file limits (size value
// 0xa00000 and 10 kept files when not above 0), levels 2, file output on,
// then starts the writer. A null folder does nothing: no writer, no lines.
void init_main_logger(const char* folder, const char* name, int size_value, int kept_files);

// Both thresholds of logger 0; values above 7 (negative ones included) are
// ignored. 7 stops every line.
void set_main_log_level(unsigned level);

// Exact, case-sensitive words: "trace" 0, "debug" 1, "info" 2, "warn" 3,
// "error" 4, "none" (7 for the program, 5 for the client libraries); null or
// any other text gives 2.
int parse_log_level(const char* text);
int parse_orv_log_level(const char* text);
int parse_iot_log_level(const char* text);
int parse_update_log_level(const char* text);
int parse_ripl_log_level(const char* text);
