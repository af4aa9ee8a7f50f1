// Downloads that may carry the signed-in account's cookies.
//
// The cookies (and with them the access token) go only to https addresses
// of the platform's own hosts. Redirects are followed here, hop by hop, so
// that each hop is judged by its own address: a redirect away from the
// platform, or down to plain http, loses the cookies.
#pragma once

#include <string>
#include <vector>

// True when `url` is https and names the host and port of one of the https
// addresses in `platform_hosts` (e.g. "https://api.example.com").
bool is_platform_url(const std::string& url, const std::vector<std::string>& platform_hosts);

// GETs `url` into folder + "/" + file_name (the folder is created), following
// up to 3 redirects of http or https addresses. `cookie_header` (a whole
// "Cookie: ..." line) is added on the hops that is_platform_url accepts. The
// connection time-out is timeout_seconds (0 = 10) and a transfer slower than
// 30 bytes/s for that long is aborted. True for a complete 2xx answer
// written to the disk; on failure the file is removed.
bool download_with_session(const std::string& url, const std::string& cookie_header,
                           const std::vector<std::string>& platform_hosts, const std::string& folder,
                           const std::string& file_name, int timeout_seconds);
