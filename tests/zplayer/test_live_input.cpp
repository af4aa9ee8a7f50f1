// Live URL input against servers on 127.0.0.1: HTTP-FLV and a live HLS
// playlist served by the ffmpeg tool and a plain HTTP server, reconnects,
// sources that never start and sources that are gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "zplayer_win.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using zplayer_test::TempDir;
using zplayer_test::waitFor;

// Plays sources on the loopback address or on disk through the C interface and judges the player
// by the frames and message codes it reports. For a server process, a test takes a port from
// freePort, which lets the kernel choose one and releases it for the server to bind; a TinyServer
// picks its own. Once the server is ready, the player is opened with a Watch as the callbacks'
// user pointer. The callbacks fill the Watch while the test polls it, so it must outlive the
// player, and closeTimed ends the player and measures how long that takes.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// True when a socket listens on this TCP port. Read from the kernel's table so
// that the check takes no connection away from a one-shot server (ffmpeg -listen 1).
bool listening(int port) {
    // This table has the IPv4 sockets only, which is enough for servers bound to 127.0.0.1.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        unsigned local_port = 0, state = 0;
        char local_addr[64] = {0};
        // A row such as "0: 0100007F:1F90 00000000:0000 0A" gives port 0x1F90 = 8080 and state 0A,
        // which is listening. Fields marked * are skipped and not counted, so a complete match is
        // 3. The header line has been read off before, and the address is not compared.
        if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x", local_addr, &local_port,
                        &state) == 3 &&
            static_cast<int>(local_port) == port && state == 0x0A)
            return true;
    }
    return false;
}

// True when something accepts connections on this port of 127.0.0.1.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // This makes a real connection, so it suits servers that take many clients, such as Python's,
    // and not a one-shot one.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A child process (the ffmpeg tool or a web server), killed on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        m_pid = fork();
        if (m_pid == 0) {
            // In a process group of its own the child doesn't get signals the terminal sends to
            // the foreground group, such as Ctrl-C.
            setpgid(0, 0);
            int devnull = ::open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::vector<char*> args;
            // execvp wants a null-terminated array of mutable pointers. They point into argv's
            // strings, which stay valid until the new program replaces this one.
            for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp fails. _exit leaves out the exit handlers and stdio buffers
            // copied from the test program. The parent isn't told; it sees a server that never
            // becomes ready.
            _exit(127);
        }
    }
    ~Child() { kill(); }
    void kill() {
        // Guards against a second call, as when the destructor follows an explicit kill, and
        // against a failed fork: signalling pid -1 would reach every process the user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // Waiting for the end also reaps the process, and its sockets are closed by then, so a
            // new server can be started on the same port.
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// What a test's servers and writers get to become ready. The interpreter
// and the ffmpeg tool start within a second on a quiet machine; beside a
// parallel build and test run they have taken over 20 s. Waiting longer
// costs nothing when the start is quick.
constexpr auto kReadyWait = 60000ms;

// Starts a streaming server and waits until it listens.
std::unique_ptr<Child> startListening(const std::vector<std::string>& argv, int port) {
    auto child = std::make_unique<Child>(argv);
    EXPECT_TRUE(waitFor([&] { return listening(port); }, kReadyWait)) << "server on port " << port << " never listened";
    return child;
}

// "-re" paces the output at playing speed like a live source, "-g 25" puts a key frame into every
// second, and "-listen 1" serves a single client. A second connection therefore needs a new
// process.
std::vector<std::string> flvServer(int port, int seconds) {
    return {"ffmpeg",
            "-nostdin",
            "-loglevel",
            "error",
            "-re",
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=320x240:rate=25",
            "-t",
            std::to_string(seconds),
            "-c:v",
            "libx264",
            "-preset",
            "ultrafast",
            "-tune",
            "zerolatency",
            "-g",
            "25",
            "-f",
            "flv",
            "-listen",
            "1",
            "http://127.0.0.1:" + std::to_string(port) + "/live.flv"};
}

// Frames and messages of one player.
struct Watch {
    // Counted on the player's side and read by the test without a lock, hence atomic; the list of
    // codes needs the mutex.
    std::atomic<int> frames{0}, badSize{0};
    std::mutex mu;
    std::vector<int> codes;
    int w = 320, h = 240;
    static void onFrame(zplayer_video_frame_t* f, void* user) {
        auto* s = static_cast<Watch*>(user);
        // Wrong frames are counted here and not reported at once, so that a test can check one
        // number at its end.
        if (f->width != s->w || f->height != s->h || f->format != ZPLAYER_FORMAT_RGBA) s->badSize++;
        s->frames++;
    }
    static void onMsg(intptr_t, int32_t code, int64_t, int64_t, void* user) {
        auto* s = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lk(s->mu);
        s->codes.push_back(code);
    }
    std::string codeList() {
        std::lock_guard<std::mutex> lk(mu);
        std::string out;
        for (int c : codes)
            if (c != ZPLAYER_MSG_VIDEO_FRAME) out += std::to_string(c) + " ";
        return out;
    }
    int count(int code) {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        for (int c : codes) n += c == code;
        return n;
    }
};

// Starts a player for the URL and returns 0 when opening or starting fails. The callbacks are set
// before Play_Live, so the first messages and frames aren't missed.
intptr_t openUrl(const std::string& url, Watch& w, int app = 0, int openTimeout = 0) {
    intptr_t h = VX_CLOUD_Zplayer_OpenVideoUrl(url.c_str(), nullptr, app);
    if (!h) return 0;
    VX_CLOUD_Zplayer_setStreamType(h, 1);
    zplayer_play_setting_t s;
    // The settings are read first, so that only the open time-out changes and the other fields go
    // back as the library gave them.
    VX_CLOUD_Zplayer_getSettings(h, &s);
    s.open_timeout = openTimeout;
    VX_CLOUD_Zplayer_set(h, &s);
    VX_CLOUD_Zplayer_SetMsgCallBack(&Watch::onMsg, &w, h);
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Watch::onFrame, &w);
    if (VX_CLOUD_Zplayer_Play_Live(h) != 0) return 0;
    return h;
}

// Closes and reports how long it took.
int64_t closeTimed(intptr_t h) {
    auto t0 = Clock::now();
    // No frame callback is wanted during the close, and taking it off counts in the measured time.
    // The message callback stays set, so the Watch has to live until Close has returned.
    VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, nullptr, nullptr);
    EXPECT_EQ(VX_CLOUD_Zplayer_Close(h, 0), 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

class LiveInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps a driver already chosen in the environment; otherwise the
        // dummy driver makes a sound card unnecessary.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        // ZPLAYER_TEST_LOG=<level> shows the library log on stderr.
        if (const char* lv = std::getenv("ZPLAYER_TEST_LOG")) VX_CLOUD_Zplayer_setLog(1, std::atoi(lv));
    }
};

TEST_F(LiveInput, PlaysHttpFlv) {
    int port = freePort();
    auto server = startListening(flvServer(port, 10), port);
    Watch w;
    intptr_t h = openUrl("http://127.0.0.1:" + std::to_string(port) + "/live.flv", w);
    ASSERT_NE(h, 0);
    // At 25 frames a second 15 frames are 0.6 s of pictures; the rest of the time is for
    // connecting and probing.
    EXPECT_TRUE(waitFor([&] { return w.frames.load() >= 15; }, 8000ms)) << w.frames.load();
    EXPECT_EQ(w.badSize.load(), 0);
    zplayer_media_info_t info;
    VX_CLOUD_Zplayer_getMediaInfo(h, &info);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.fps, 25);
    EXPECT_STREQ(info.video_codec, "h264");
    EXPECT_LT(closeTimed(h), 2000);
}

TEST_F(LiveInput, ReconnectsAfterTheServerRestarts) {
    int port = freePort();
    auto server = startListening(flvServer(port, 30), port);
    Watch w;
    // App mode reconnects whatever ended the stream.
    intptr_t h = openUrl("http://127.0.0.1:" + std::to_string(port) + "/live.flv", w, 1);
    ASSERT_NE(h, 0);
    ASSERT_TRUE(waitFor([&] { return w.frames.load() >= 10; }, 8000ms));
    server->kill();
    // Frames still on their way get time to come out before the count is taken, so that the 15
    // more asked for below are the new server's.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int before = w.frames.load();
    // Not startListening: the reconnecting player may take the one-shot server's only connection
    // as soon as it listens, and a poll for the listening state could miss it. The test waits for
    // frames instead.
    server = std::make_unique<Child>(flvServer(port, 30));
    EXPECT_TRUE(waitFor([&] { return w.frames.load() >= before + 15; }, 12000ms))
        << "frames before " << before << " now " << w.frames.load();
    EXPECT_LT(closeTimed(h), 2000);
}

TEST_F(LiveInput, PlaysALiveHlsPlaylist) {
    TempDir dir;
    int port = freePort();
    Child writer({"ffmpeg",
                  "-nostdin",
                  "-loglevel",
                  "error",
                  "-re",
                  "-f",
                  "lavfi",
                  "-i",
                  "testsrc=size=320x240:rate=25",
                  "-t",
                  "300",  // ended by the test; the player's clock starts only once it is ready
                  "-c:v",
                  "libx264",
                  "-preset",
                  "ultrafast",
                  "-g",
                  "25",
                  "-f",
                  "hls",
                  "-hls_time",
                  "1",
                  "-hls_list_size",
                  "4",
                  "-hls_flags",
                  "delete_segments",
                  dir.file("live.m3u8")});
    Child web({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", dir.path()});
    struct stat st;
    // ffmpeg writes the playlist once the first segment is finished, so when the file exists there
    // is something to play.
    ASSERT_TRUE(waitFor([&] { return stat(dir.file("live.m3u8").c_str(), &st) == 0; }, kReadyWait)) << "playlist";
    ASSERT_TRUE(waitFor([&] { return accepts(port); }, kReadyWait)) << "web server";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Watch w;
    intptr_t h = openUrl("http://127.0.0.1:" + std::to_string(port) + "/live.m3u8", w);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(waitFor([&] { return w.frames.load() >= 25; }, 10000ms)) << w.frames.load();
    EXPECT_EQ(w.badSize.load(), 0);
    EXPECT_EQ(w.count(ZPLAYER_MSG_PLAY_COMPLETE), 0) << "a live playlist is not complete";
    EXPECT_LT(closeTimed(h), 3000);
}

// Stock FFmpeg decrypts AES-128 HLS once the key hook answers the key URI
// with the caller's key; the server itself never hands the key out.
TEST_F(LiveInput, EncryptedHlsPlaysWithTheCallersKeyOnly) {
    TempDir dir;
    // Only this subdirectory is served. The key file and key.info lie one level up, so a request
    // for the key URI finds nothing on the server.
    std::string web = dir.file("web");
    ASSERT_EQ(mkdir(web.c_str(), 0700), 0);
    const uint8_t key[16] = {0x3a, 0x91, 0x07, 0xc4, 0x55, 0x10, 0xee, 0x2b,
                             0x69, 0x80, 0x1d, 0xf3, 0x42, 0x7c, 0xa5, 0x0e};
    // The same sixteen bytes as in the array above, as hex digits for setDecryptKey; the two must
    // be changed together.
    const char* keyHex = "3a9107c45510ee2b69801df3427ca50e";
    FILE* kf = std::fopen(dir.file("secret.key").c_str(), "wb");
    ASSERT_NE(kf, nullptr);
    std::fwrite(key, 1, 16, kf);
    std::fclose(kf);
    FILE* info = std::fopen(dir.file("key.info").c_str(), "w");
    ASSERT_NE(info, nullptr);
    // The first line is the key URI that ffmpeg writes into the playlist, the second the file from
    // which it reads the key for encrypting.
    std::fprintf(info, "keys/clip.key\n%s\n", dir.file("secret.key").c_str());
    std::fclose(info);
    ASSERT_TRUE(
        orv_test::runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 3 -pix_fmt yuv420p -c:v libx264 "
                            "-preset ultrafast -g 25 -f hls -hls_time 1 -hls_playlist_type vod "
                            "-hls_key_info_file " +
                            dir.file("key.info") + " " + web + "/clip.m3u8"));
    int port = freePort();
    auto server = startListening(
        {"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", web}, port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/clip.m3u8";

    struct Try {
        const char* key;
        bool plays;
    } tries[] = {{keyHex, true}, {"00000000000000000000000000000000", false}};
    for (const Try& t : tries) {
        Watch w;
        // Opened step by step because openUrl would start playing before the key could be set.
        intptr_t h = VX_CLOUD_Zplayer_OpenVideoUrl(url.c_str(), nullptr, 0);
        ASSERT_NE(h, 0);
        VX_CLOUD_Zplayer_setStreamType(h, 1);
        VX_CLOUD_Zplayer_setDecryptKey(h, t.key, 0, 1, 0);
        VX_CLOUD_Zplayer_SetMsgCallBack(&Watch::onMsg, &w, h);
        VX_CLOUD_Zplayer_SetZVideoFrameCallBack(h, &Watch::onFrame, &w);
        ASSERT_EQ(VX_CLOUD_Zplayer_Play_Live(h), 0);
        if (t.plays) {
            EXPECT_TRUE(waitFor([&] { return w.frames.load() >= 25; }, 8000ms)) << w.frames.load();
            EXPECT_EQ(w.badSize.load(), 0);
        } else {
            // That nothing appears can't be polled for, so the test gives frames a fixed time to
            // show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            EXPECT_EQ(w.frames.load(), 0) << "a wrong key shows nothing";
        }
        EXPECT_LT(closeTimed(h), 3000);
    }
}

// The playlist is written by the test: live (no end tag) until the player
// shows pictures, then ended, so the player meets a live playlist however
// loaded the machine is.
TEST_F(LiveInput, LivePlaylistThatEndsCompletesFromTheVideoPath) {
    TempDir dir;
    // A list size of 0 keeps all segments. Three seconds with a key frame every 25 frames give
    // seg0.ts to seg2.ts, the names writePlaylist puts together; the playlist made here is not the
    // one played.
    ASSERT_TRUE(
        orv_test::runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v libx264 -preset ultrafast "
                            "-g 25 -f hls -hls_time 1 -hls_list_size 0 -hls_segment_filename '" +
                            dir.file("seg%d.ts") + "' '" + dir.file("made.m3u8") + "'"));
    // The media sequence stays 0, so seg0 and seg1 keep their places when the list grows from two
    // entries to three and only seg2 is new to the player.
    auto writePlaylist = [&](int segments, bool ended) {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int i = 0; i < segments; ++i) text += "#EXTINF:1.000000,\nseg" + std::to_string(i) + ".ts\n";
        if (ended) text += "#EXT-X-ENDLIST\n";
        const std::string tmp = dir.file("live.m3u8.tmp");
        // The temporary stream is closed at the end of this statement, so the text is complete
        // before the rename.
        std::ofstream(tmp, std::ios::binary) << text;
        // Renaming replaces the old playlist in one step, so the web server can't send a
        // half-written one.
        return std::rename(tmp.c_str(), dir.file("live.m3u8").c_str()) == 0;
    };
    ASSERT_TRUE(writePlaylist(2, false));
    int port = freePort();
    Child web({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory", dir.path()});
    ASSERT_TRUE(waitFor([&] { return accepts(port); }, kReadyWait)) << "web server";
    Watch w;
    intptr_t h = openUrl("http://127.0.0.1:" + std::to_string(port) + "/live.m3u8", w);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(waitFor([&] { return w.frames.load() > 0; }, 10000ms)) << "pictures while the playlist is live";
    ASSERT_TRUE(writePlaylist(3, true));
    EXPECT_TRUE(waitFor([&] { return w.count(ZPLAYER_MSG_PLAY_COMPLETE) >= 1; }, 15000ms));
    // Completion comes once the video path has run dry: nothing is decoded
    // after it, and what was decoded reached the frame callback.
    const int decoded = w.count(ZPLAYER_MSG_VIDEO_FRAME);
    EXPECT_GT(decoded, 0);
    // The messages may run ahead of the frame callback, so the test waits for the callback to
    // catch up with the count.
    EXPECT_TRUE(waitFor([&] { return w.frames.load() >= decoded; }, 5000ms)) << w.frames.load() << " of " << decoded;
    EXPECT_EQ(w.badSize.load(), 0);
    // Gives a late picture or a second completion time to arrive before the two counts are
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(w.count(ZPLAYER_MSG_VIDEO_FRAME), decoded) << "pictures after the completion";
    EXPECT_EQ(w.count(ZPLAYER_MSG_PLAY_COMPLETE), 1) << "completed once";
    EXPECT_LT(closeTimed(h), 2000);
}

TEST_F(LiveInput, MissingWantedStreamIsReported) {
    TempDir dir;
    std::string audioOnly = dir.file("tone.m4a");
    // A file with an audio track only, opened by its path, so this test needs no server.
    ASSERT_TRUE(orv_test::runFfmpeg("-f lavfi -i sine=frequency=440:duration=2 -c:a aac " + audioOnly));
    Watch w;
    intptr_t h = openUrl(audioOnly, w);  // video only is asked for
    ASSERT_NE(h, 0);
    EXPECT_TRUE(waitFor([&] { return w.count(ZPLAYER_MSG_NO_SPECIFIED_STREAM) >= 1; }, 5000ms));
    EXPECT_EQ(w.frames.load(), 0);
    EXPECT_LT(closeTimed(h), 2000);
}

// A TCP server that accepts and then either stays silent or answers 404.
class TinyServer {
public:
    explicit TinyServer(bool notFound) : m_notFound(notFound) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        listen(m_fd, 16);
        // The socket already listens and the port is known, so a client may connect as soon as the
        // constructor returns; the kernel queues it until loop() accepts.
        m_thread = std::thread([this] { loop(); });
    }
    ~TinyServer() {
        m_stop = true;
        // On Linux shutdown wakes a thread blocked in accept, which closing the descriptor alone
        // would not do. accept then fails and loop() ends.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        // loop() adds to m_held without a lock, so the list may be walked only after the join.
        m_thread.join();
        for (int c : m_held) close(c);
    }
    int port() const { return m_port; }
    int accepted() const { return m_accepted.load(); }

private:
    void loop() {
        while (!m_stop) {
            int c = accept(m_fd, nullptr, nullptr);
            if (c < 0) break;
            // Each 404 reply ends its connection, so with that server this is also the number of
            // requests.
            m_accepted++;
            if (!m_notFound) {
                // The descriptor is kept open so that the client meets silence and not a closed
                // connection; the destructor closes it.
                m_held.push_back(c);  // never answers
                continue;
            }
            char buf[2048];
            // The request is read before the reply, because closing a socket with unread data
            // sends a reset, which can cost the client the answer.
            ssize_t r = recv(c, buf, sizeof buf, 0);
            (void)r;
            const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // sizeof counts the string's terminator, which must not be sent. With MSG_NOSIGNAL a
            // client that has gone away gives an error and not a SIGPIPE, which would end the test
            // program.
            ssize_t s = send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            (void)s;
            close(c);
        }
    }
    bool m_notFound;
    int m_fd = -1, m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_held;
    std::thread m_thread;
};

TEST_F(LiveInput, SourceThatNeverStartsIsRetriedAndClosesPromptly) {
    TinyServer silent(false);
    Watch w;
    intptr_t h = openUrl("http://127.0.0.1:" + std::to_string(silent.port()) + "/live.flv", w, 0, 300);
    ASSERT_NE(h, 0);
    // The open time-out ends each of the first attempts; the input tries again.
    EXPECT_TRUE(waitFor([&] { return silent.accepted() >= 3; }, 5000ms)) << silent.accepted();
    EXPECT_EQ(w.frames.load(), 0);
    EXPECT_EQ(w.count(ZPLAYER_MSG_PLAY_COMPLETE), 0);
    // The source still hasn't answered, so the close has to break into the opening and can't wait
    // for it to succeed.
    EXPECT_LT(closeTimed(h), 1500);
}

TEST_F(LiveInput, RepeatedNotFoundEndsRetrying) {
    TinyServer gone(true);
    Watch w;
    intptr_t h = openUrl("http://127.0.0.1:" + std::to_string(gone.port()) + "/missing.flv", w, 0, 2000);
    ASSERT_NE(h, 0);
    EXPECT_TRUE(waitFor([&] { return w.count(ZPLAYER_MSG_PLAY_FAILED) == 1; }, 5000ms));
    int requests = gone.accepted();
    EXPECT_EQ(requests, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // A further attempt during the pause would have raised the accept count above three.
    EXPECT_EQ(gone.accepted(), requests) << "no retries once gone";
    EXPECT_LT(closeTimed(h), 1000);
}

}  // namespace
