/*
 * Runs the platform simulator as a python3 child process and talks to it over loopback HTTP.
 * start() spawns it with pipes on its stdin and stdout, reads the output up to the ready line and
 * takes ports and paths from the JSON there. stdin_fd_ holds the child's stdin open while the
 * simulator is to live; stop() closes it to ask for an orderly exit and falls back on signals.
 * request() opens one connection per call, and the script, reset, dataset and log calls are built
 * on it.
 */
#include "support/platform_sim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawnp() is given it so that the child
// inherits the test's environment.
extern char** environ;

namespace orv_test {

namespace {

using Clock = std::chrono::steady_clock;
// The trailing space belongs to the prefix: the JSON starts right behind it.
constexpr const char* kReadyPrefix = "PLATFORM_SIM_READY ";
// The ready line comes within a second on a quiet machine; beside parallel
// builds and test runs Python's start-up (and the test CA for --tls) has
// taken over 15 s. Waiting longer costs nothing when the start is quick.
constexpr int kDefaultStartTimeoutMs = 60000;

// ORV_TEST_SIM_START_TIMEOUT_MS overrides the bound: a slower machine can
// raise it, and a test lowers it to make the start fail as it does under load.
int start_timeout_ms() {
    const char* env = std::getenv("ORV_TEST_SIM_START_TIMEOUT_MS");
    if (env && *env) {
        char* end = nullptr;
        long ms = std::strtol(env, &end, 10);
        // The whole value must be a number from 1 to 3600000: "500" is taken, while "5s", "0" and
        // "-1" fall back to the default.
        if (end && *end == '\0' && ms > 0 && ms <= 3600 * 1000) return static_cast<int>(ms);
    }
    return kDefaultStartTimeoutMs;
}

// Never negative, because poll() takes a negative timeout as a wait without end.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Resets the caller's variable, so a second close of the same member does nothing and cannot hit a
// descriptor that has since reused the number.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Minimal readers for the flat ready line that the simulator prints with
// json.dumps (string, number and null values only, plus the "ports" object).
size_t find_value(const std::string& json, const std::string& key, size_t from = 0) {
    // The quotes are part of the search, so the key "port" does not match inside "http_port".
    const std::string quoted = "\"" + key + "\"";
    size_t pos = json.find(quoted, from);
    if (pos == std::string::npos) return std::string::npos;
    pos = json.find(':', pos + quoted.size());
    if (pos == std::string::npos) return std::string::npos;
    ++pos;
    while (pos < json.size() && (json[pos] == ' ' || json[pos] == '\t')) ++pos;
    // This can equal json.size() when nothing follows the colon, which is why callers check for
    // that as well as for npos.
    return pos;
}

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Gives "" for a missing key and for a value that is no string, such as null.
std::string json_string(const std::string& json, const std::string& key) {
    size_t pos = find_value(json, key);
    if (pos == std::string::npos || pos >= json.size() || json[pos] != '"') return "";
    std::string out;
    for (++pos; pos < json.size() && json[pos] != '"'; ++pos) {
        char c = json[pos];
        if (c != '\\' || pos + 1 >= json.size()) {
            out += c;
            continue;
        }
        char e = json[++pos];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                // pos is on the 'u', so the four digits end at pos + 4, which must still be inside
                // the text. The loop's own ++pos then steps over the last digit.
                if (pos + 4 < json.size()) {
                    append_utf8(out, static_cast<unsigned>(std::strtoul(json.substr(pos + 1, 4).c_str(), nullptr, 16)));
                    pos += 4;
                }
                break;
            // The quote, backslash and slash escapes stand for the character itself.
            default:
                out += e;
                break;
        }
    }
    return out;
}

// A missing key and null both give 0, which the callers treat as "no such port"; atoi() stops at
// the comma or brace behind the number.
int json_int(const std::string& json, const std::string& key, size_t from = 0) {
    size_t pos = find_value(json, key, from);
    if (pos == std::string::npos || pos >= json.size()) return 0;
    return std::atoi(json.c_str() + pos);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Joins the chunks of a chunked body. For "4\r\nabcd\r\n0\r\n\r\n" the first size is 4, the data
// starts at 3, and pos moves on by 4 + 2 to 9, where size 0 ends the loop. A chunk that is cut
// short is dropped whole, so the result holds complete chunks only.
std::string decode_chunked(const std::string& in) {
    std::string out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t eol = in.find("\r\n", pos);
        if (eol == std::string::npos) break;
        unsigned long n = std::strtoul(in.substr(pos, eol - pos).c_str(), nullptr, 16);
        pos = eol + 2;
        if (n == 0 || pos + n > in.size()) break;
        out.append(in, pos, n);
        pos += n + 2;
    }
    return out;
}

}  // namespace

std::string sim_url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum() must not get a negative value and c >> 4 has to stay within 0 to
    // 15 as an index. A slash is encoded too: "/api/x" becomes "%2Fapi%2Fx".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

PlatformSim::~PlatformSim() { stop(); }

// Ends a simulator that is still running, then returns true only once the new one has reported its
// HTTP port. On failure error_ says why, and a child that was already spawned has been killed and
// reaped.
bool PlatformSim::start(std::vector<std::string> extra_args) {
    stop();
    error_.clear();
    last_args_ = extra_args;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        close_fd(in_pipe[0]);
        close_fd(in_pipe[1]);
        return false;
    }

    // If this process runs with fd 0 or 1 closed, a pipe end could land
    // there and dup2 onto itself would keep close-on-exec: move it up first.
    for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1]}) {
        if (*fd < 3) {
            int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
            if (moved >= 0) {
                ::close(*fd);
                *fd = moved;
            }
        }
    }

    // With port 0 no fixed number is asked for; the one in use comes back in the ready line. The
    // caller's arguments go last, so that they can override these.
    std::vector<std::string> args = {"python3", ORV_PLATFORM_SIM, "--port", "0"};
#ifdef ORV_SIM_MEDIA_DIR
    // The build made the simulator's clips and pictures once: a test never
    // waits for ffmpeg inside the simulator, however loaded the machine is.
    args.insert(args.end(), {"--media-dir", ORV_SIM_MEDIA_DIR});
#endif
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // The pointers lead into the strings of args, so args must not change before the spawn. The
    // null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // dup2 clears close-on-exec on the child's 0 and 1; every other pipe end
    // stays close-on-exec, so no other child keeps this simulator alive.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Signal mask and ignored signals pass on to a child. Without this reset, a test process that
    // blocks or ignores SIGTERM would pass that on, and the second step of stop() would have no
    // effect. The attributes count only with the two flags set below.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno, hence strerror(rc) below.
    int rc = ::posix_spawnp(&pid, "python3", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child has its own copies. If the write end of its stdout stayed open here, a child that
    // dies early would never cause an end of file, and the loop below would wait until its
    // deadline.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    if (rc != 0) {
        error_ = std::string("spawn python3: ") + std::strerror(rc);
        close_fd(in_pipe[1]);
        close_fd(out_pipe[0]);
        return false;
    }
    // From here on kill_child() can clean up, as it works on these two members.
    pid_ = pid;
    stdin_fd_ = in_pipe[1];

    std::string buffer;
    std::string line;
    const int timeout_ms = start_timeout_ms();
    // One deadline for the whole start, so output that trickles in does not extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ready = false;
    while (!ready) {
        int left = remaining_ms(deadline);
        if (left == 0) {
            error_ = "no ready line within " + std::to_string(timeout_ms) + " ms";
            break;
        }
        pollfd pfd{out_pipe[0], POLLIN, 0};
        int n = ::poll(&pfd, 1, left);
        if (n < 0 && errno == EINTR) continue;
        // After a timeout the check at the top of the loop finds no time left and sets the error.
        if (n <= 0) continue;
        char chunk[4096];
        ssize_t got = ::read(out_pipe[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error_ = "simulator exited before its ready line";
            break;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        // A read may end in the middle of a line or bring several, so only complete lines are
        // taken out and the rest waits in buffer. Lines before the ready line are dropped.
        size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
            line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            if (line.rfind(kReadyPrefix, 0) == 0) {
                ready = true;
                break;
            }
        }
    }
    close_fd(out_pipe[0]);
    if (!ready) {
        kill_child();
        return false;
    }

    ready_json_ = line.substr(std::strlen(kReadyPrefix));
    http_port_ = json_int(ready_json_, "http_port");
    https_port_ = json_int(ready_json_, "https_port");
    ca_file_ = json_string(ready_json_, "ca_file");
    workdir_ = json_string(ready_json_, "workdir");
    ports_.clear();
    size_t ports = find_value(ready_json_, "ports");
    // Walks the flat "ports" object, whose end is the first closing brace. In {"a": 1, "b": 2} it
    // takes the name a, reads 1 after its colon, jumps to the comma and finds the quote of b
    // there; after 2 it stands on the brace, no quote follows and the loop ends.
    if (ports != std::string::npos && ports < ready_json_.size() && ready_json_[ports] == '{') {
        size_t end = ready_json_.find('}', ports);
        std::string obj = ready_json_.substr(ports, end == std::string::npos ? std::string::npos : end - ports + 1);
        size_t pos = 0;
        while ((pos = obj.find('"', pos)) != std::string::npos) {
            size_t close = obj.find('"', pos + 1);
            if (close == std::string::npos) break;
            std::string name = obj.substr(pos + 1, close - pos - 1);
            ports_[name] = json_int(obj, name, pos);
            pos = obj.find_first_of(",}", close);
            if (pos == std::string::npos) break;
        }
    }
    if (http_port_ <= 0) {
        error_ = "ready line without an HTTP port: " + ready_json_;
        kill_child();
        return false;
    }
    // Kept apart from http_port_, which stop() sets to 0, so that start_on_same_port() still knows
    // it after a stop.
    last_http_port_ = http_port_;
    return true;
}

// Ends the simulator without an orderly exit. http_port_ keeps its value, so base_url() still
// names the address that no longer answers.
void PlatformSim::kill_now() { kill_child(); }

bool PlatformSim::start_on_same_port() {
    if (last_http_port_ <= 0) {
        error_ = "no earlier start to take the port from";
        return false;
    }
    // start() stores the list it is given in last_args_, here with the added --port. Putting the
    // old list back keeps repeated restarts from piling up --port arguments.
    const std::vector<std::string> args = last_args_;
    std::vector<std::string> again = args;
    // The last --port given wins.
    again.insert(again.end(), {"--port", std::to_string(last_http_port_)});
    const bool ok = start(again);
    last_args_ = args;
    return ok;
}

// May be called again or without a start. It allows 5 s after closing stdin and 2 s after SIGTERM
// before it kills, so it can block for about 7 s.
void PlatformSim::stop() {
    if (pid_ <= 0) {
        close_fd(stdin_fd_);
        return;
    }
    // Closing stdin is the normal way out: the simulator removes its workdir.
    close_fd(stdin_fd_);
    // Polls without blocking and reaps the child when it has exited. ECHILD means that there is no
    // child left to wait for, which counts as gone too.
    auto wait_exit = [this](int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < deadline);
        return false;
    };
    if (!wait_exit(5000)) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit(2000)) kill_child();
    }
    pid_ = -1;
    // With port 0, request() returns at once instead of trying an address that is no longer the
    // simulator's.
    http_port_ = https_port_ = 0;
}

void PlatformSim::kill_child() {
    close_fd(stdin_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // No time limit is needed, since SIGKILL can be neither caught nor blocked; only an
        // interrupted wait is repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }
    // A killed simulator cannot clean up after itself.
    if (!workdir_.empty() && workdir_.find("platform-sim-") != std::string::npos) {
        // The name test above keeps remove_all() away from a directory that does not look like the
        // simulator's. The error_code form reports failure without throwing, which matters because
        // the destructor can lead here.
        std::error_code ec;
        std::filesystem::remove_all(workdir_, ec);
    }
}

// Signal 0 delivers nothing and only asks whether the process exists. The test of pid_ comes first
// because kill() gives 0 and -1 a meaning of their own.
bool PlatformSim::running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

int PlatformSim::port(const std::string& name) const {
    auto it = ports_.find(name);
    return it == ports_.end() ? 0 : it->second;
}

std::string PlatformSim::base_url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string PlatformSim::https_base_url() const { return "https://127.0.0.1:" + std::to_string(https_port_); }

// Sends one request and reads until the simulator closes the connection. Without a complete
// response head the reply comes back as it was constructed, so callers see a failed connection as
// a status that is not 200.
SimReply PlatformSim::request(const std::string& method, const std::string& path, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers, int timeout_ms) {
    SimReply reply;
    if (http_port_ <= 0) return reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(http_port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
    // "Connection: close" makes the end of the stream the end of the reply, so the read loop needs
    // no look at Content-Length.
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(http_port_) +
                      "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& h : headers) req += h.first + ": " + h.second + "\r\n";
    req += "\r\n";
    req += body;

    // Sending and receiving share this one time limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < req.size()) {
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, remaining_ms(deadline)) <= 0) {
            ::close(fd);
            return reply;
        }
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise
        // SIGPIPE could end the test program. send() may take only a part, hence the loop.
        ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        int p = ::poll(&pfd, 1, remaining_ms(deadline));
        if (p < 0 && errno == EINTR) continue;
        if (p <= 0) break;  // time limit: parse what arrived
        char chunk[16384];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        raw.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);

    size_t head_end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/", 0) != 0 || head_end == std::string::npos) return reply;
    size_t sp = raw.find(' ');
    // In "HTTP/1.1 503 ..." the number starts after the first space, and atoi() stops behind it.
    reply.status = std::atoi(raw.c_str() + sp + 1);
    // Skips the status line. head_end is also where the last header line ends, so each find()
    // below has a line end to find.
    size_t pos = raw.find("\r\n") + 2;
    while (pos < head_end) {
        size_t eol = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, eol - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            // Names are stored in lower case, so look them up that way; a repeated header keeps
            // its last value.
            reply.headers[lower(line.substr(0, colon))] = value;
        }
        pos = eol + 2;
    }
    reply.body = raw.substr(head_end + 4);
    auto te = reply.headers.find("transfer-encoding");
    if (te != reply.headers.end() && lower(te->second).find("chunked") != std::string::npos)
        reply.body = decode_chunked(reply.body);
    return reply;
}

// True only when the simulator accepted the script; a refusal and a failed connection both give
// false.
bool PlatformSim::script(const std::string& json) {
    return request("POST", "/__sim/script", json, {{"Content-Type", "application/json"}}).status == 200;
}

bool PlatformSim::reset() { return request("POST", "/__sim/reset").status == 200; }

bool PlatformSim::load_dataset(const std::string& json) {
    return request("POST", "/__sim/dataset", json, {{"Content-Type", "application/json"}}).status == 200;
}

// The path travels inside a query, so it is encoded; an empty one asks for the log without a
// filter.
std::string PlatformSim::requests(const std::string& path) {
    std::string target = "/__sim/requests";
    if (!path.empty()) target += "?path=" + sim_url_encode(path);
    return request("GET", target).body;
}

std::string PlatformSim::data() { return request("GET", "/__sim/data").body; }

}  // namespace orv_test
