// Helpers of the desktop program that combine the foundation with Qt and the
// desktop: the data folder, auto start at log-in, URL texts, opening a URL,
// reading a text file, and starting a program with administrator rights.
//
// Texts are UTF-8; a null text gives an empty or false result. Nothing here
// throws or logs: failures show only in the results.
#pragma once

#include <initializer_list>
#include <string>

// The program's data folder, without a trailing separator: the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share; the executable's folder when
// neither is known) + "/orvdesk". With `create` the folder is made, parents
// included.
std::string get_app_data_dir(bool create);

// Auto start is the desktop entry $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config when XDG_CONFIG_HOME is unset); it counts as on when the file
// has a non-empty Exec line.
bool is_auto_start(const char* name);
// With `on`, writes the entry with `data` as its command line (the caller
// passes the quoted program path followed by " -auto_start"); without, removes
// it. Then reads the entry back and answers whether it now matches the
// request, so a write that did not land is reported as false. False for a null
// name, or for `on` with null data.
bool set_auto_start(const char* name, const char* data, bool on);

// The host of a URL: a leading "http://", then a leading "https://", removed;
// then cut before the first ":" and before the first "/".
std::string get_url_host(const char* url);
// The URL cut before the first ":" that follows "://" (a port and all behind
// it go); unchanged when there is no such ":".
std::string strip_url_port(const char* url);
// False for a null title and for one containing "404" or "about:blank".
bool is_valid_page_title(const char* title);

// Asks the desktop to open the URL (parsed tolerantly) with its default
// handler. Needs a QGuiApplication.
void open_in_browser(const char* url);

// Whether the URL's scheme (compared without regard to case) is one of
// `schemes` (lower case, without ":"). A URL without a scheme, or a null
// one, is not allowed.
bool is_url_scheme_allowed(const char* url, std::initializer_list<const char*> schemes);
// open_in_browser for URLs whose scheme is in `schemes` only, so that a
// link from a page cannot start local files or programs (file:, smb:,
// custom handlers). False, with nothing opened, for any other URL.
bool open_in_browser_if_allowed(const char* url, std::initializer_list<const char*> schemes);

// The whole file (Qt resource paths work too) up to its first zero byte;
// empty when it cannot be opened.
std::string read_text_file(const char* path);

// Starts `program` with `params` (split as a shell would: quotes group words)
// in `dir` (the current folder when null or empty), detached: in a session of
// its own, outliving this program, never left a zombie (start_detached). When
// the environment variable ORVDESK_RUN_AS_ADMIN names an elevation helper
// (for example "pkexec", looked up in PATH), the helper is started with the
// program and its arguments behind it, and asks the user for administrator
// rights. True when the process was started: false for a program (or helper)
// that is missing or cannot run, or a folder that cannot be entered; `show`
// (a window show mode) has no meaning here.
bool run_as_admin(const char* program, const char* params, const char* dir, int show);
