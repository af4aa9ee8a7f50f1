// Library exports through dlopen, the library log, the player registry, and
// the signals that SDL's start leaves to the program.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_render_sdl.h"
#include "player_manager.h"
#include "zplayer_log.h"
#include "zplayer_win.h"

namespace {

// Exercises the player library in two ways: through C symbols looked up in the opened shared
// object, and directly through the zplayer classes and log functions linked into the test program.
// Log lines end up in LogCapture's static vectors, which both log fixtures clear before a test;
// FakePlayer and SinkRemoval record in the same way what the registry does to a player. Log
// switch, sink and registry are shared by the whole process, so fixtures and tests put back what
// they changed. SDL's start is checked in child processes, because a signal handler once installed
// would stay for later tests.
struct LogCapture {
    static std::mutex mu;
    static std::vector<std::pair<int, std::string>> lines;
    static std::vector<int> lengths;
    // The callback gets no user pointer, so it writes to static storage. Text and length go in
    // under one lock, which keeps lines[i] and lengths[i] a pair when several threads log.
    static void sink(int level, const char* text, int len) {
        std::lock_guard<std::mutex> lk(mu);
        lines.emplace_back(level, text);
        lengths.push_back(len);
    }
    static void reset() {
        std::lock_guard<std::mutex> lk(mu);
        lines.clear();
        lengths.clear();
    }
};
std::mutex LogCapture::mu;
std::vector<std::pair<int, std::string>> LogCapture::lines;
std::vector<int> LogCapture::lengths;

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the library's function references at load, so a missing one fails here
        // with a dlerror text and not in the middle of a test.
        handle = dlopen(ZPLAYER_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        LogCapture::reset();
    }
    void TearDown() override {
        // gtest runs TearDown even when the ASSERT in SetUp has failed, and then there is no
        // handle to look symbols up in.
        if (handle) {
            auto setLog = sym<void (*)(unsigned char, int)>("VX_CLOUD_Zplayer_setLog");
            auto setCb = sym<void (*)(zplayer_log_callback_t)>("VX_CLOUD_Zplayer_setLogCallBack");
            // dlclose need not unload the library, so its log state could outlive this test;
            // switch and sink are put back while the handle is still valid.
            setLog(0, 2);
            setCb(nullptr);
            dlclose(handle);
        }
    }
    template <class F>
    F sym(const char* name) {
        void* p = dlsym(handle, name);
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function
        // returning F can't do.
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
    void* handle = nullptr;
};

TEST_F(LibraryTest, LoadsInitialisesAndReportsItself) {
    auto init = sym<int (*)()>("VX_CLOUD_Zplayer_Init");
    auto cleanup = sym<int (*)()>("VX_CLOUD_Zplayer_Cleanup");
    auto info = sym<int (*)(zplayer_library_info_t*)>("VX_CLOUD_Zplayer_GetLibraryInfo");
    auto nowFn = sym<uint32_t (*)()>("now");
    sym<void (*)(int, int, int)>("VX_CLOUD_Zplayer_SetLogPrint")(1, 2, 3);
    EXPECT_EQ(init(), 0);
    zplayer_library_info_t li;
    // Filled with a non-zero byte so that the strings below compare equal only if the call writes
    // and terminates them itself.
    std::memset(&li, 0x7f, sizeof li);
    EXPECT_EQ(info(&li), 0);
    EXPECT_STREQ(li.version, "0.0.0.0");
    EXPECT_STREQ(li.name, "zplayer");
    EXPECT_EQ(info(nullptr), -1001);
    uint32_t a = nowFn();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t b = nowFn();
    // The unsigned difference stays right when the 32-bit counter wraps: from 0xFFFFFFF6 to 10
    // gives 20. The lower bound leaves 5 ms of slack under the sleep, the upper one room for a
    // busy machine.
    EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
    EXPECT_LT(static_cast<uint32_t>(b - a), 2000u);
    EXPECT_EQ(cleanup(), 0);
    // Only the C interface is exported.
    EXPECT_EQ(dlsym(handle, "_ZN7zplayer11zplayer_logEiPKcz"), nullptr);
}

TEST_F(LibraryTest, LogSwitchLevelAndSink) {
    auto init = sym<int (*)()>("VX_CLOUD_Zplayer_Init");
    auto setLog = sym<void (*)(unsigned char, int)>("VX_CLOUD_Zplayer_setLog");
    auto setCb = sym<void (*)(zplayer_log_callback_t)>("VX_CLOUD_Zplayer_setLogCallBack");

    // A sink alone does not enable the log.
    setCb(&LogCapture::sink);
    init();
    EXPECT_TRUE(LogCapture::lines.empty());

    // Init logs its version line at level 2 and the threshold is inclusive: 2 lets the line
    // through, 3 further down drops it.
    setLog(1, 2);
    init();
    ASSERT_EQ(LogCapture::lines.size(), 1u);
    EXPECT_EQ(LogCapture::lines[0].first, 2);
    EXPECT_EQ(LogCapture::lines[0].second, "zplayer：version is 0.0.0.0 \n");  // no prefix with a sink
    // The length is in bytes without the terminator, so the full-width colon counts as three in
    // UTF-8.
    EXPECT_EQ(LogCapture::lengths[0], static_cast<int>(LogCapture::lines[0].second.size()));

    setLog(1, 3);
    init();  // level 2: dropped
    EXPECT_EQ(LogCapture::lines.size(), 1u);
    // Threshold 0 would let the line pass, so here it is the switch alone that stops it.
    setLog(0, 0);
    init();
    EXPECT_EQ(LogCapture::lines.size(), 1u);
}

// The in-process log (same code as the library's) for lines the exports can't make.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::reset(); }
    void TearDown() override {
        zplayer::setLogEnabled(false, 2);
        zplayer::setLogSink(nullptr);
    }
};

TEST_F(LogTest, LevelsTruncationAndPrefix) {
    zplayer::setLogSink(&LogCapture::sink);
    zplayer::setLogEnabled(true, ZPLAYER_LOG_LEVEL_WARN);
    zplayer_log(2, "%s dropped\n", "[Zplayer]");
    zplayer_log(3, "%s kept %d\n", "[Zplayer]", 7);
    zplayer_log(4, "%s", std::string(2000, 'u').c_str());  // a very long URL
    ASSERT_EQ(LogCapture::lines.size(), 2u);
    EXPECT_EQ(LogCapture::lines[0], std::make_pair(3, std::string("[Zplayer] kept 7\n")));
    // A line holds 511 bytes at most; the sink is told the length after the cut, not the 2000 that
    // were asked for.
    EXPECT_EQ(LogCapture::lines[1].second, std::string(511, 'u'));
    EXPECT_EQ(LogCapture::lengths[1], 511);

    // Without a sink the line goes to stderr with "[us][tid] " in front, still cut to 511.
    zplayer::setLogSink(nullptr);
    testing::internal::CaptureStderr();
    zplayer_log(3, "%s plain line\n", "[FfmpegWrap]");
    zplayer_log(4, "%s", std::string(600, 'x').c_str());
    zplayer::setLogEnabled(false, 0);
    zplayer_log(4, "off\n");
    std::string err = testing::internal::GetCapturedStderr();
    size_t nl = err.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string first = err.substr(0, nl + 1);
    ASSERT_EQ(first[0], '[');
    // "][" ends the time and the first "] " ends the thread id, ahead of the one in the text. For
    // "[1700000000000000][42] " close1 is 17, so the substring below takes the 16 digits after the
    // bracket.
    size_t close1 = first.find("][");
    size_t close2 = first.find("] ");
    ASSERT_NE(close1, std::string::npos);
    ASSERT_NE(close2, std::string::npos);
    long long us = std::stoll(first.substr(1, close1 - 1));
    // Microseconds since 1970 pass this bound; milliseconds, or a clock that counts from boot,
    // would not.
    EXPECT_GT(us, 1600000000000000LL);
    EXPECT_EQ(first.substr(close2 + 2), "[FfmpegWrap] plain line\n");
    std::string second = err.substr(nl + 1);
    // The 511 bytes include the prefix, so fewer than 511 x's remain. The cut line has no newline,
    // and anything logged after the switch-off would make this string longer.
    EXPECT_EQ(second.size(), 511u);
    EXPECT_EQ(second.find("off"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
    zplayer::setLogSink(&LogCapture::sink);
    zplayer::setLogEnabled(true, 0);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 200; ++i) zplayer_log(2, "%s t%d i%d\n", "[AVSYNC]", t, i);
        });
    for (auto& t : ts) t.join();
    // Four threads with 200 lines each. They are joined by now, so the vector can be read without
    // the lock.
    ASSERT_EQ(LogCapture::lines.size(), 800u);
    // rfind with position 0 tests for a prefix: it looks nowhere but at the start of the line.
    for (auto& l : LogCapture::lines) EXPECT_EQ(l.second.rfind("[AVSYNC] t", 0), 0u);
}

// ---- player registry ----

struct FakePlayer : zplayer::ManagedPlayer {
    // Static, so that it can be read after the player is gone, and atomic because several threads
    // may delete players at once.
    static std::atomic<int> deleted;
    int shared = 0;
    int64_t uid = -1;
    std::string url;
    ~FakePlayer() override { ++deleted; }
    int isShared() override { return shared; }
    const char* sharedUrl() override { return url.c_str(); }
    int64_t sharedStreamId() override { return uid; }
};
std::atomic<int> FakePlayer::deleted{0};

struct SinkRemoval {
    static std::vector<std::pair<int64_t, const void*>> calls;
    static void removeSink(int64_t uid, const void* p) { calls.emplace_back(uid, p); }
};
std::vector<std::pair<int64_t, const void*>> SinkRemoval::calls;

TEST(PlayerManagerTest, RegistryFindAndClose) {
    auto& mgr = zplayer::PlayerManager::instance();
    EXPECT_EQ(&mgr, &zplayer::PlayerManager::instance());
    FakePlayer::deleted = 0;
    auto* a = new FakePlayer;
    auto* b = new FakePlayer;
    // From here the registry owns the player: closePlayer deletes it, and the test must not.
    mgr.registerPlayer(a);
    mgr.registerPlayer(b);
    intptr_t ha = zplayer::PlayerManager::handleOf(a), hb = zplayer::PlayerManager::handleOf(b);
    EXPECT_EQ(mgr.findPlayer(ha), a);
    EXPECT_EQ(mgr.findPlayer(hb), b);
    EXPECT_EQ(mgr.findPlayer(12345), nullptr);
    EXPECT_EQ(mgr.findPlayer(0), nullptr);

    EXPECT_TRUE(mgr.closePlayer(ha));
    EXPECT_EQ(FakePlayer::deleted.load(), 1);
    // A handle that is already closed gives false and deletes nothing, so the count stays at 1.
    EXPECT_FALSE(mgr.closePlayer(ha));  // second close of the same handle
    EXPECT_EQ(mgr.findPlayer(ha), nullptr);
    EXPECT_EQ(FakePlayer::deleted.load(), 1);

    // A shared player's sink is detached by uid after the player is gone.
    SinkRemoval::calls.clear();
    zplayer::SharedSourceHooks hooks;
    hooks.removeSink = &SinkRemoval::removeSink;
    mgr.setSharedSourceHooks(hooks);
    b->shared = 1;
    b->uid = 77;
    // Taken before the close, since b is deleted by it; afterwards the address is compared but not
    // followed.
    const void* bAddr = b;
    EXPECT_TRUE(mgr.closePlayer(hb));
    EXPECT_EQ(FakePlayer::deleted.load(), 2);
    ASSERT_EQ(SinkRemoval::calls.size(), 1u);
    EXPECT_EQ(SinkRemoval::calls[0], std::make_pair(int64_t(77), bAddr));
    // Empty hooks again, so that closes in later tests don't reach SinkRemoval.
    mgr.setSharedSourceHooks(zplayer::SharedSourceHooks{});
}

TEST(PlayerManagerTest, ConcurrentCloseDeletesOnce) {
    auto& mgr = zplayer::PlayerManager::instance();
    FakePlayer::deleted = 0;
    std::vector<intptr_t> handles;
    for (int i = 0; i < 50; ++i) {
        auto* p = new FakePlayer;
        mgr.registerPlayer(p);
        handles.push_back(zplayer::PlayerManager::handleOf(p));
    }
    std::atomic<int> closed{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            // Every thread tries all handles, which makes 200 calls for 50 players; just one call
            // for each handle may return true.
            for (intptr_t h : handles)
                if (mgr.closePlayer(h)) ++closed;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(closed.load(), 50);
    EXPECT_EQ(FakePlayer::deleted.load(), 50);
    // This counts the whole registry, so it also needs earlier tests to have closed their players.
    EXPECT_EQ(mgr.playerCount(), 0u);
}

// ---- signals ----

// Exit codes of a start below, run in a process of its own.
constexpr int kSignalsLeftAlone = 0;
constexpr int kSignalTaken = 1;
// A code of its own, so that a start that failed can't pass for one that left the signals alone.
constexpr int kSdlNotStarted = 2;

bool defaultAction(int sig) {
    struct sigaction now;
    // A null new action makes sigaction only report the current one. With SA_SIGINFO set the
    // handler is in sa_sigaction, and sa_handler says nothing.
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO);
}

// SIGINT and SIGTERM stay the program's whichever SDL subsystem the library
// starts first: SDL's own handlers would only queue a quit event that nobody
// reads, and the program would no longer end on either signal. SDL's dummy
// drivers make each start succeed, as a real device would.
TEST(SdlStartTest, LeavesTheQuitSignalsToTheProgram) {
    // This style runs the test binary anew for each child, so it doesn't inherit singletons that
    // earlier tests have already created, which would hide the start being tested.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::function<void()> start;
    } cases[] = {
        {"video, with the player registry", [] { zplayer::PlayerManager::instance(); }},
        {"audio, with the renderer", [] { zplayer::AudioRenderSDL::instance(); }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                setenv("SDL_VIDEODRIVER", "dummy", 1);
                setenv("SDL_AUDIODRIVER", "dummy", 1);
                c.start();
                // Without the event subsystem SDL would not have touched the signals.
                if (SDL_WasInit(SDL_INIT_EVENTS) == 0) _exit(kSdlNotStarted);
                _exit(defaultAction(SIGINT) && defaultAction(SIGTERM) ? kSignalsLeftAlone : kSignalTaken);
            },
            ::testing::ExitedWithCode(kSignalsLeftAlone), "")
            << c.what;
    }
}

}  // namespace
