// Downloads that may carry the signed-in account's cookies.
//
// The cookies (and with them the access token) go only to https addresses
// of the platform's own hosts. Redirects are followed here, hop by hop, so
// that each hop is judged by its own address: a redirect away from the
// platform, or down to plain http, loses the cookies.
#pragma once

#include <string>
#include <vector>

#include "common/net/http.h"

// True when `url` is https and names the host and port of one of the https
// addresses in `platform_hosts` (e.g. "https://api.example.com").
bool is_platform_url(const std::string& url, const std::vector<std::string>& platform_hosts);

// GETs `url` into folder + "/" + file_name (the folder is created), following
// up to 3 redirects. A download that starts at an https address follows only
// https addresses; one that starts at http follows http and https. A redirect
// anywhere else (another scheme, or down to http) fails the download.
// `cookie_header` (a whole "Cookie: ..." line) is added on the hops that
// is_platform_url accepts.
//
// No peer can hold the calling thread for ever: the connection time-out is
// timeout_seconds (0 = 10), a transfer slower than 30 bytes/s for
// min(timeout_seconds, 30) seconds is aborted (so a stalled server is left
// within a minute), and each hop ends after total_seconds (0 or less = six
// hours), which also stops a server that drips bytes just fast enough.
//
// True for a complete 2xx answer written to the file; on failure the file is
// removed.
bool download_with_session(const std::string& url, const std::string& cookie_header,
                           const std::vector<std::string>& platform_hosts, const std::string& folder,
                           const std::string& file_name, int timeout_seconds,
                           long total_seconds = zentoc::http::kDownloadTotalSeconds);
