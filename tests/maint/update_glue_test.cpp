// The update glue against the simulator's update service: the version code,
// the refusal of codes the library cannot take, requested, delayed and
// failed checks with their kinds and results, forced and optional releases,
// the download with its progress and the installer started through the
// elevation layer (a stub), and the forced update's progress window.
#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPushButton>
#include <QProgressBar>

#include <atomic>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "orv/ui/update/update_dialog.h"
#include "orv/maint/update_helper.h"
#include "orv/utils/app_utils.h"
#include "support/fifo_watch.h"
#include "support/platform_sim.h"
#include "update.h"
#include "support/test_time.h"

// Under the sanitizer build: Qt 5.15's offscreen platform plugin never frees
// its screen at exit. Full stacks let the suppression name the plugin alone.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

namespace {

orv_test::PlatformSim* g_sim = nullptr;
std::string g_tmp;

template <class Pred>
bool waitFor(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > test_time::bound_ms(ms)) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Pushed {
    int kind;
    int errNo;
    update_last_version_data_t record;
};

// Records what a helper reports, on the GUI thread (queued).
class Recorder : public QObject {
public:
    explicit Recorder(UpdateHelper* helper) {
        connect(
            helper, &UpdateHelper::updateNewVersionPushed, this,
            [this](int kind, std::shared_ptr<update_last_version_data_t> r, int err) {
                pushed.push_back({kind, err, *r});
            },
            Qt::QueuedConnection);
        connect(
            helper, &UpdateHelper::updateProgressChanged, this,
            [this](std::shared_ptr<update_progress_data_t> p) { progress.push_back(*p); }, Qt::QueuedConnection);
    }
    std::vector<Pushed> pushed;
    std::vector<update_progress_data_t> progress;
};

class UpdateGlueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(g_sim && g_sim->running()) << (g_sim ? g_sim->last_error() : "no simulator");
        ASSERT_TRUE(g_sim->reset());
        update_set_host(g_sim->base_url().c_str());
        std::remove(marker().c_str());
    }

    void setRelease(const std::string& json) {
        orv_test::SimReply r =
            g_sim->request("POST", "/__sim/update/release", json, {{"Content-Type", "application/json"}});
        ASSERT_EQ(200, r.status) << r.body;
    }

    static std::string marker() { return g_tmp + "/installer_started"; }

    // A helper of the program's identity at version 1.0.0.0, with a known
    // newer release when `check` is set.
    std::unique_ptr<UpdateHelper> helperAfterCheck(Recorder** rec) {
        std::unique_ptr<UpdateHelper> helper(new UpdateHelper("1.0.0.0"));
        EXPECT_TRUE(helper->isValid());
        *rec = new Recorder(helper.get());
        EXPECT_EQ(0, helper->requestLastVersion());
        EXPECT_TRUE(waitFor([&]() { return !(*rec)->pushed.empty(); }, 15000));
        return helper;
    }
};

TEST(UpdateVersionCode, TextsGiveTheirCodes) {
    struct Case {
        const char* text;
        int64_t code;
        bool valid;
    } cases[] = {
        {"1.2.3.4", 102030004, true},
        {"1.0.0.0", 100000000, true},
        {"21.47.48.3647", 2147483647LL, true},
        {"22.0.0.0", 2200000000LL, false},  // glibc atoi would give -2094967296
        {"1.100.0.0", 1100000000, true},
        {"11.0.0.0", 1100000000, true},
        {"1.2", 12, true},
        {"2.3", 23, true},
        {"abc", 0, false},
        {"", 0, false},
        {"1..2.3.4", 102030004, true},  // empty pieces are dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpdateHelper::versionCode(c.text), c.code);
        EXPECT_EQ(UpdateHelper::isValidVersionCode(UpdateHelper::versionCode(c.text)), c.valid);
    }
    EXPECT_EQ(UpdateHelper::versionCode(nullptr), 0);
    EXPECT_FALSE(UpdateHelper::isValidVersionCode(static_cast<int64_t>(INT_MAX) + 1));
}

TEST_F(UpdateGlueTest, VersionOutsideTheLibraryRangeMakesNoHandle) {
    for (const char* version : {"22.0.0.0", "abc"}) {
        SCOPED_TRACE(version);
        UpdateHelper helper(version);
        EXPECT_FALSE(helper.isValid());
        EXPECT_EQ(UPDATE_ERR_INVALID_PARAM, helper.requestLastVersion());
        EXPECT_EQ(UPDATE_ERR_INVALID_PARAM, helper.addDelayCheckTask(5));
        EXPECT_FALSE(helper.isForceUpdate());
        EXPECT_TRUE(helper.getDownloadFile().empty());
    }
}

TEST_F(UpdateGlueTest, RequestedCheckOffersTheOptionalReleaseAndInstallsIt) {
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    ASSERT_EQ(rec->pushed.size(), 1u);
    const Pushed& p = rec->pushed[0];
    EXPECT_EQ(p.kind, UpdateHelper::kCheckRequested);
    EXPECT_EQ(p.errNo, 0);
    EXPECT_EQ(p.record.has_new, 1);
    EXPECT_STREQ(p.record.version, "1.2.0.1");
    EXPECT_EQ(p.record.version_code, 102000001);
    EXPECT_NE(p.record.is_force, 0);
    EXPECT_FALSE(helper->isForceUpdate());
    EXPECT_TRUE(helper->hasNewVersion());

    // A known newer version answers checkUpdate(false) at once, on this thread.
    rec->pushed.clear();
    int direct = -1;
    QObject ctx;
    QObject::connect(
        helper.get(), &UpdateHelper::updateNewVersionPushed, &ctx,
        [&direct](int kind, std::shared_ptr<update_last_version_data_t>, int) { direct = kind; }, Qt::DirectConnection);
    helper->checkUpdate(false);
    EXPECT_EQ(direct, UpdateHelper::kCheckRequested);

    ASSERT_EQ(0, helper->startUpdate());
    ASSERT_TRUE(waitFor([&]() { return !rec->progress.empty() && rec->progress.back().stage == UPDATE_STAGE_FINISHED; },
                        30000));
    EXPECT_EQ(rec->progress.back().err_no, 0);
    bool sawDownloading = false;
    for (const update_progress_data_t& pr : rec->progress) sawDownloading |= pr.stage == UPDATE_STAGE_DOWNLOADING;
    EXPECT_TRUE(sawDownloading);
    const std::string installer = helper->getDownloadFile();
    ASSERT_FALSE(installer.empty());
    EXPECT_TRUE(file_exists(installer.c_str()));
    EXPECT_NE(installer.find("/orvdesk/update/ent_v2_pc_1.2.0.1_"), std::string::npos) << installer;

    EXPECT_EQ(0, helper->runInstaller(installer.c_str(), true));
    ASSERT_TRUE(waitFor([]() { return readFile(marker()).find("ent_v2_pc_1.2.0.1") != std::string::npos; }, 10000));
    EXPECT_EQ(UPDATE_ERR_INVALID_PARAM, helper->runInstaller(nullptr, false));
    delete rec;
}

// Sets an environment variable for one scope (unsets it for null).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// The paths of every installer start and check the helper reports as failed.
class StartFailures : public QObject {
public:
    explicit StartFailures(UpdateHelper* helper) {
        connect(helper, &UpdateHelper::installerStartFailed, this,
                [this](QString path) { paths.push_back(path.toStdString()); });
        connect(helper, &UpdateHelper::installerCheckFailed, this,
                [this](QString path) { checks.push_back(path.toStdString()); });
    }
    std::vector<std::string> paths;
    std::vector<std::string> checks;
};

// Right before a start the file is checked against the new version's MD5:
// one that is missing or has changed is removed and reported, never started;
// an intact one that cannot run is reported as a failed start.
TEST_F(UpdateGlueTest, InstallerIsCheckedBeforeItsStartAndFailuresAreReported) {
    // No elevation helper: the installer itself is started.
    ScopedEnv noHelper("ORVDESK_RUN_AS_ADMIN", nullptr);
    std::string noProgram;
    for (int i = 0; i < 4096; ++i) noProgram += static_cast<char>(i % 251);
    const std::string filler = g_tmp + "/filler_installer";
    setRelease("{\"md5\": \"" + md5_hex_of_buffer(noProgram.data(), static_cast<int>(noProgram.size())) + "\"}");
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    StartFailures failures(helper.get());
    const struct {
        const char* what;
        std::string path;
        std::string content;  // written first unless empty
        bool checkFails;
    } cases[] = {
        {"no such file", g_tmp + "/no_such_installer", "", true},
        {"changed since the download", filler, "#!/bin/sh\nexit 0\n", true},
        {"intact bytes that are no program", filler, noProgram, false},
    };
    for (const auto& c : cases) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (detached ? ", detached" : ""));
            failures.paths.clear();
            failures.checks.clear();
            if (!c.content.empty()) {
                std::ofstream out(c.path, std::ios::binary | std::ios::trunc);
                out << c.content;
            }
            const int failed = c.checkFails ? UPDATE_ERR_FILE_CHECK_FAILED : UPDATE_ERR_FAILED;
            EXPECT_EQ(detached ? UPDATE_ERR_OK : failed, helper->runInstaller(c.path.c_str(), detached));
            std::vector<std::string>& reported = c.checkFails ? failures.checks : failures.paths;
            // Not detached, the report has come before the answer.
            if (!detached) {
                EXPECT_EQ(reported.size(), 1u);
            }
            ASSERT_TRUE(waitFor([&]() { return !reported.empty(); }, 10000));
            EXPECT_EQ(reported[0], c.path);
            EXPECT_TRUE((c.checkFails ? failures.paths : failures.checks).empty());
            // A file that failed its check is gone; an intact one stays.
            EXPECT_EQ(!c.checkFails, file_exists(c.path.c_str()));
        }
    }
    delete rec;
}

void writeProgram(const std::string& path, const std::string& content) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    chmod(path.c_str(), 0700);
}

// A FIFO at the installer's path is refused at once, as a missing file is:
// its read would wait for a writer for good (on the GUI thread for a forced
// update).
TEST_F(UpdateGlueTest, FifoAtTheInstallerPathIsRefusedAtOnce) {
    ScopedEnv noHelper("ORVDESK_RUN_AS_ADMIN", nullptr);
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    StartFailures failures(helper.get());
    const std::string fifo = g_tmp + "/fifo_installer";
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "on the caller's thread");
        failures.checks.clear();
        orv_test::FifoWatch watch(fifo, test_time::bound_ms(20000));
        ASSERT_TRUE(watch.made());
        EXPECT_EQ(detached ? UPDATE_ERR_OK : UPDATE_ERR_FILE_CHECK_FAILED,
                  helper->runInstaller(fifo.c_str(), detached));
        ASSERT_TRUE(waitFor([&]() { return !failures.checks.empty(); }, 30000));
        EXPECT_FALSE(watch.stop()) << "the FIFO was read";
        EXPECT_EQ(failures.checks[0], fifo);
        EXPECT_TRUE(failures.paths.empty());
        EXPECT_FALSE(file_exists(fifo.c_str()));
        std::remove(fifo.c_str());
    }
    delete rec;
}

// What starts is the file as it was checked: an installer swapped at its path
// right after its check is not what runs, whether it is started itself or
// through the elevation helper.
TEST_F(UpdateGlueTest, InstallerSwappedAfterItsCheckIsNotWhatStarts) {
    const std::string ran = g_tmp + "/installer_ran";
    ScopedEnv mark("ORV_SIM_INSTALLER_MARK", ran.c_str());
    // An elevation helper that runs what it is given, as pkexec does.
    const std::string runner = g_tmp + "/elevate_and_run.sh";
    writeProgram(runner, "#!/bin/sh\nexec \"$@\"\n");
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    StartFailures failures(helper.get());
    ASSERT_EQ(0, helper->startUpdate());
    ASSERT_TRUE(waitFor([&]() { return !rec->progress.empty() && rec->progress.back().stage == UPDATE_STAGE_FINISHED; },
                        30000));
    ASSERT_EQ(rec->progress.back().err_no, 0);
    const std::string installer = helper->getDownloadFile();
    const std::string checked = readFile(installer);
    ASSERT_FALSE(checked.empty());
    std::atomic<int> swaps{0};
    helper->setBeforeInstallerStart([&]() {
        const std::string other = installer + ".other";
        writeProgram(other, "#!/bin/sh\necho swapped >> \"$ORV_SIM_INSTALLER_MARK\"\n");
        ASSERT_EQ(0, std::rename(other.c_str(), installer.c_str()));
        ++swaps;
    });
    for (const char* elevation : {static_cast<const char*>(nullptr), runner.c_str()}) {
        for (bool detached : {false, true}) {
            SCOPED_TRACE(std::string(elevation ? "elevated" : "plain") + (detached ? ", detached" : ""));
            ScopedEnv elevate("ORVDESK_RUN_AS_ADMIN", elevation);
            writeProgram(installer, checked);
            std::remove(ran.c_str());
            const int before = swaps;
            EXPECT_EQ(0, helper->runInstaller(installer.c_str(), detached));
            ASSERT_TRUE(waitFor([&]() { return readFile(ran).find('\n') != std::string::npos; }, 10000));
            EXPECT_EQ(swaps.load(), before + 1);
            EXPECT_NE(readFile(ran).find(" V1.2.0.1\n"), std::string::npos) << readFile(ran);
            EXPECT_EQ(readFile(ran).find("swapped"), std::string::npos) << readFile(ran);
            EXPECT_TRUE(failures.paths.empty());
            EXPECT_TRUE(failures.checks.empty());
        }
    }
    delete rec;
}

TEST_F(UpdateGlueTest, DownloadedInstallerStartsAsItIs) {
    // No elevation helper: the downloaded file itself runs.
    ScopedEnv noHelper("ORVDESK_RUN_AS_ADMIN", nullptr);
    const std::string ran = g_tmp + "/installer_ran";
    std::remove(ran.c_str());
    ScopedEnv mark("ORV_SIM_INSTALLER_MARK", ran.c_str());
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    StartFailures failures(helper.get());
    ASSERT_EQ(0, helper->startUpdate());
    ASSERT_TRUE(waitFor([&]() { return !rec->progress.empty() && rec->progress.back().stage == UPDATE_STAGE_FINISHED; },
                        30000));
    ASSERT_EQ(rec->progress.back().err_no, 0);
    const std::string installer = helper->getDownloadFile();
    // It runs from a copy of its own, under its own name.
    const std::string copied = "/" + get_file_name(installer) + " V1.2.0.1\n";
    const std::string runFolder = g_tmp + "/orvdesk/installer-";
    EXPECT_EQ(0, helper->runInstaller(installer.c_str(), true));
    ASSERT_TRUE(waitFor([&]() { return readFile(ran).find('\n') != std::string::npos; }, 10000));
    std::string line = readFile(ran);
    EXPECT_EQ(line.compare(0, runFolder.size(), runFolder), 0) << line;
    EXPECT_GT(line.size(), copied.size());
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), copied.size())), copied) << line;
    EXPECT_TRUE(failures.paths.empty());
    // Once more on the caller's thread, as a forced update starts it.
    EXPECT_EQ(0, helper->runInstaller(installer.c_str(), false));
    ASSERT_TRUE(waitFor(
        [&]() {
            const std::string all = readFile(ran);
            return all.size() > line.size() && all.back() == '\n';
        },
        10000))
        << readFile(ran);
    line = readFile(ran).substr(line.size());
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), copied.size())), copied) << line;
    EXPECT_TRUE(failures.paths.empty());
    EXPECT_TRUE(file_exists(installer.c_str()));
    delete rec;
}

// The name an installer's copy has: the cache's installer name.
const char* const kCopiedInstaller = "ent_v2_pc_1.2.0.1_Release";

// A folder beside the data folder holding a file of the copy's name ("keep").
std::string outsideFolder(const char* name) {
    const std::string folder = g_tmp + "/" + name;
    EXPECT_EQ(0, mkdir(folder.c_str(), 0755));
    writeProgram(folder + "/" + kCopiedInstaller, "keep");
    return folder;
}

void removeTree(const std::string& path) {
    const int ignored = std::system(("rm -rf '" + path + "'").c_str());
    (void)ignored;
}

// Copies that earlier starts left in the data folder go when the next helper
// is made, and only they: folders as the start makes them (mkdtemp's name and
// mode, holding nothing or one installer) and links standing in their place
// or in the place of the installer inside one, which go as links, their
// targets untouched. Other folders of such names are the user's and stay.
TEST_F(UpdateGlueTest, OnlyInstallerCopiesOfEarlierStartsAreRemoved) {
    const std::string data = get_app_data_dir(true);
    const std::string installerName = kCopiedInstaller;
    const std::string outside = outsideFolder("copies_outside");
    const struct {
        const char* name;
        mode_t mode;                     // 0: a link to the outside folder instead of a folder
        std::vector<std::string> files;  // "@name": a link to the outside file of that name
        bool removed;
    } cases[] = {
        {"installer-Ab12Cd", 0700, {installerName}, true},
        {"installer-EMPTY0", 0700, {}, true},
        {"installer-link00", 0, {}, true},
        {"installer-inLink", 0700, {"@" + installerName}, true},
        {"installer-backup", 0755, {"notes.txt"}, false},
        {"installer-notes1", 0700, {"notes.txt"}, false},
        {"installer-two222", 0700, {installerName, installerName + ".old"}, false},
        {"installer-sub333", 0700, {"ent_v2_pc_dir/"}, false},
        {"installer-2024", 0700, {installerName}, false},
        {"installer-Ab_12C", 0700, {installerName}, false},
        {"installer-group0", 0750, {installerName}, false},
    };
    for (const auto& c : cases) {
        const std::string folder = data + "/" + c.name;
        if (c.mode == 0) {
            ASSERT_EQ(0, symlink(outside.c_str(), folder.c_str())) << folder;
            continue;
        }
        ASSERT_EQ(0, mkdir(folder.c_str(), c.mode)) << folder;
        ASSERT_EQ(0, chmod(folder.c_str(), c.mode)) << folder;
        for (const std::string& f : c.files) {
            if (f[0] == '@') {
                ASSERT_EQ(0, symlink((outside + "/" + f.substr(1)).c_str(), (folder + "/" + f.substr(1)).c_str()));
            } else if (f.back() == '/') {
                ASSERT_EQ(0, mkdir((folder + "/" + f).c_str(), 0700));
            } else {
                writeProgram(folder + "/" + f, "copy");
            }
        }
    }
    { UpdateHelper helper("1.0.0.0"); }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = data + "/" + c.name;
        struct stat st;
        EXPECT_EQ(!c.removed, ::lstat(folder.c_str(), &st) == 0);
        if (!c.removed) {
            for (const std::string& f : c.files) EXPECT_TRUE(file_exists((folder + "/" + f).c_str())) << f;
        }
    }
    EXPECT_EQ("keep", readFile(outside + "/" + installerName));
    for (const auto& c : cases) removeTree(data + "/" + c.name);
}

// A copy's folder swapped for a link to another folder the moment its removal
// opens it (told by inotify; one atomic exchange) is never followed: nothing
// of the other folder is removed. A swap lands before the removal's next
// step only now and then, hence many rounds (bounded in time); in some the
// swap must have happened at all.
TEST_F(UpdateGlueTest, InstallerCopySwappedForALinkIsNeverFollowed) {
    const std::string data = get_app_data_dir(true);
    const std::string installerName = kCopiedInstaller;
    const std::string outside = outsideFolder("race_outside");
    const std::string copy = data + "/installer-Race01";
    const std::string aside = data + "/race-link";
    int swappedRounds = 0;
    QElapsedTimer spent;
    spent.start();
    for (int round = 0; round < 1000 && spent.elapsed() < 60000; ++round) {
        ASSERT_EQ(0, mkdir(copy.c_str(), 0700));
        writeProgram(copy + "/" + installerName, "copy");
        ASSERT_EQ(0, symlink(outside.c_str(), aside.c_str()));
        const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(inotify_add_watch(events, copy.c_str(), IN_OPEN), 0);
        std::atomic<bool> stop{false};
        bool swapped = false;
        // Spins on the events rather than sleeping in poll: the swap has to
        // land within a few system calls of the open.
        std::thread swapper([&]() {
            alignas(inotify_event) char buf[4096];
            while (!stop) {
                const ssize_t n = ::read(events, buf, sizeof(buf));
                for (ssize_t at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    if ((e->mask & IN_ISDIR) && e->len == 0) {  // the folder itself was opened
                        // One step: the link takes the folder's place, the folder the link's.
                        swapped = renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, copy.c_str(), RENAME_EXCHANGE) == 0;
                        return;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                }
            }
        });
        { UpdateHelper helper("0"); }  // no handle: only the copies are removed
        stop = true;
        swapper.join();
        ::close(events);
        ASSERT_EQ("keep", readFile(outside + "/" + installerName)) << "round " << round;
        if (swapped) ++swappedRounds;
        // What the round left: the copy or the link, here or set aside.
        for (const std::string& left : {copy, aside}) {
            if (::unlink(left.c_str()) != 0) {
                ::unlink((left + "/" + installerName).c_str());
                ::rmdir(left.c_str());
            }
        }
    }
    EXPECT_GT(swappedRounds, 0) << "the copy was never swapped while it was being removed";
}

TEST_F(UpdateGlueTest, ForcedReleaseIsForcedAndItsDialogHasNoCancel) {
    setRelease(R"({"force": true, "rate": 16384})");
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    ASSERT_EQ(rec->pushed.size(), 1u);
    EXPECT_EQ(rec->pushed[0].record.is_force, 0);
    EXPECT_TRUE(helper->isForceUpdate());

    UpdateDialog dialog(nullptr, helper.get());
    QPushButton* cancel = dialog.findChild<QPushButton*>("cancelBtn");
    QProgressBar* bar = dialog.findChild<QProgressBar*>("progressBar");
    ASSERT_TRUE(cancel && bar);
    EXPECT_EQ(dialog.windowTitle(), QString("KavroLumora"));
    EXPECT_EQ(int(dialog.windowFlags()), 59403);
    dialog.show();
    EXPECT_TRUE(cancel->isHidden());
    ASSERT_EQ(0, helper->startUpdate());
    // Paced at 16 KiB/s the 64 KiB installer shows progress before it ends.
    ASSERT_TRUE(waitFor([&]() { return bar->value() > 0 || dialog.result() == QDialog::Accepted; }, 15000));
    ASSERT_TRUE(waitFor([&]() { return dialog.result() == QDialog::Accepted; }, 30000));
    // The cancel button shows after the 601st second; the dialog's own
    // timer has ticked meanwhile.
    EXPECT_LT(dialog.tickCount(), UpdateDialog::kCancelAfterTicks);
    while (dialog.tickCount() < UpdateDialog::kCancelAfterTicks) QMetaObject::invokeMethod(&dialog, "onTick");
    EXPECT_TRUE(cancel->isHidden());
    QMetaObject::invokeMethod(&dialog, "onTick");
    EXPECT_FALSE(cancel->isHidden());
    delete rec;
}

TEST_F(UpdateGlueTest, FailedDownloadAcceptsTheDialogToo) {
    setRelease(R"({"force": false, "md5": "00000000000000000000000000000000"})");
    Recorder* rec = nullptr;
    std::unique_ptr<UpdateHelper> helper = helperAfterCheck(&rec);
    UpdateDialog dialog(nullptr, helper.get());
    QPushButton* cancel = dialog.findChild<QPushButton*>("cancelBtn");
    dialog.show();
    EXPECT_FALSE(cancel->isHidden());  // an optional update may be cancelled
    ASSERT_EQ(0, helper->startUpdate());
    ASSERT_TRUE(waitFor([&]() { return dialog.result() == QDialog::Accepted; }, 30000));
    ASSERT_TRUE(
        waitFor([&]() { return !rec->progress.empty() && rec->progress.back().stage == UPDATE_STAGE_FINISHED; }, 5000));
    EXPECT_EQ(rec->progress.back().err_no, UPDATE_ERR_FILE_CHECK_FAILED);
    delete rec;
}

TEST_F(UpdateGlueTest, UnreachableServiceReportsTheFailureWithTheCheck) {
    update_set_host("http://127.0.0.1:1");
    UpdateHelper helper("1.0.0.0");
    Recorder rec(&helper);
    ASSERT_EQ(0, helper.requestLastVersion());
    ASSERT_TRUE(waitFor([&]() { return !rec.pushed.empty(); }, 15000));
    EXPECT_EQ(rec.pushed[0].kind, UpdateHelper::kCheckRequested);
    EXPECT_NE(rec.pushed[0].errNo, 0);
    EXPECT_EQ(rec.pushed[0].record.has_new, 0);
}

TEST_F(UpdateGlueTest, DelayedCheckRunsAfterItsDelayWithKindOne) {
    UpdateHelper helper("1.0.0.0");
    Recorder rec(&helper);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(0, helper.addDelayCheckTask(2));
    ASSERT_TRUE(waitFor([&]() { return !rec.pushed.empty(); }, 10000));
    EXPECT_GE(clock.elapsed(), 1800);
    EXPECT_EQ(rec.pushed[0].kind, UpdateHelper::kCheckDelayed);
    EXPECT_EQ(rec.pushed[0].errNo, 0);
    EXPECT_EQ(rec.pushed[0].record.has_new, 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/orv_update_glue_XXXXXX";
    if (mkdtemp(pattern)) g_tmp = pattern;
    setenv("XDG_DATA_HOME", g_tmp.c_str(), 1);
    // The elevation helper is a stub that notes what it was asked to start.
    const std::string stub = g_tmp + "/elevate.sh";
    {
        std::ofstream out(stub);
        out << "#!/bin/sh\necho \"$@\" > '" << g_tmp << "/installer_started'\n";
    }
    chmod(stub.c_str(), 0700);
    setenv("ORVDESK_RUN_AS_ADMIN", stub.c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    orv_test::PlatformSim sim;
    sim.start({"--modules", "update_service"});
    g_sim = &sim;
    const int rc = RUN_ALL_TESTS();
    g_sim = nullptr;
    sim.stop();
    const std::string cmd = "rm -rf '" + g_tmp + "'";
    const int ignored = system(cmd.c_str());
    (void)ignored;
    return rc;
}
