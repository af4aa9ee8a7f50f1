// Start-up of the desktop program, step by step: settings, log, crash dumps,
// the HTTP helper and the client libraries (initEnv), then the Qt side, the
// sign-in and the main window (runApp). main() in main.cpp strings them
// together behind the single-instance guard.
#pragma once

#include <csignal>
#include <string>

class QApplication;

// 0, or -1 when the settings cannot be loaded (nothing is logged then).
int initEnv();
// 0 when the sign-in was refused or a quit signal came before the main
// window (also one that came during the start-up, caught by main() first of
// all), else the event loop's result.
int runApp(QApplication& app);

// The Qt side of start-up before the login dialog (runApp's first steps):
// attributes, icon, style sheet, codec, AppInit, the UI-started flag and the
// crash notice of the previous run.
void prepareUi(QApplication& app);

// Log callbacks handed to the client libraries and the support library: one
// line each, cut to 8191 bytes, at the library's level (the support
// library's level raised by one).
void iotLogCallback(int level, const char* text);
void orvLogCallback(int level, const char* text);
void updateLogCallback(int level, const char* text);
void riplLogCallback(int level, const char* text);
void xkbaseLogCallback(int level, const char* text);

// Run by the crash handler after the dump was written, inside the signal
// handler: once the windows are up it leaves a notice that the next start
// shows as a message box (no Qt may run in a signal handler).
void crashCallback();

// Set once by runApp when the windows are up; read by crashCallback.
extern volatile sig_atomic_t g_uiStarted;

// The CA bundle for HTTPS: the program folder's "curl-ca-bundle.crt" when
// that file exists, else "" (the system's certificate store).
std::string caBundlePath(const std::string& programDir);

// Creates `path` (parents as needed) and makes it private to the user
// (0700), as the data folder holds the log, the dumps, the accounts'
// folders and the web view's cookies. A path that is a link, or not ours, is
// left alone. False when it is not a private folder afterwards.
bool makePrivateDir(const std::string& path);

// Shows the crash notice left by the previous run, if any (once).
void showCrashNotice();
