// The main window's update prompts against the simulator's update service
// (the check after sign-in, optional and forced releases downloaded and the
// installer stub started, a failed check the user asked for) and a page's
// file download saved inside the storage folder (offscreen).
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "common/utils/file_utils.h"
#include "orv/config/app_config.h"
#include "orv/ui/update/update_dialog.h"
#include "orv/maint/update_helper.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/setting/setting_pages.h"
#include "shell_test_env.h"
#include "signal_catcher.h"
#include "update.h"

namespace {

using shell_test::isMessageBoxWith;

class UpdatePromptTest : public shell_test::ShellTest {
public:
    using shell_test::ShellTest::HasFatalFailure;
    using shell_test::ShellTest::installerStarted;
    using shell_test::ShellTest::openWindow;
    using shell_test::ShellTest::tmp_;
};

// A prompt is a modal box: one that shows after its watcher has given up is
// never answered, and the test hangs in it. Its watcher therefore outlives
// every wait of the test (the window's start and the check take tens of
// seconds on a loaded machine).
constexpr int kPromptWatchMs = 150000;

// Answers the next update prompt with 升级 and, when the update then fails,
// notes that the user was told (`told`, which outlives the watches) and
// closes the message.
void upgradeAndWatchForTheFailure(bool& told) {
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "是否立即升级？"); },
                         [](QWidget* w) { gui_test::clickButton(w, "升级"); }, kPromptWatchMs);
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "升级失败，请稍后重试。"); },
                         [&told](QWidget* w) {
                             told = true;
                             gui_test::clickButton(w, "确定");
                         },
                         kPromptWatchMs);
}

int visibleButtons(QWidget* box) {
    int n = 0;
    for (QPushButton* b : box->findChildren<QPushButton*>()) n += b->isVisible() ? 1 : 0;
    return n;
}

// Every toast text shown while the test runs.
class ToastWatch : public QObject {
public:
    ToastWatch() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            if (ToastWidget* t = qobject_cast<ToastWidget*>(o)) texts.push_back(t->text());
        }
        return false;
    }
    bool saw(const QString& text) const { return texts.contains(text); }
    QStringList texts;
};

TEST_F(UpdatePromptTest, CheckAfterSignInOffersTheOptionalReleaseAndStartsItsInstaller) {
    // The release is newer than the skipped version: the delayed check offers it.
    app_config_t::instance()->ignore_version = 0;
    bool offered = false;
    int buttons = 0;
    qint64 offeredAfterMs = 0;
    QElapsedTimer clock;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "是否立即升级？"); },
                         [&](QWidget* w) {
                             offered = true;
                             offeredAfterMs = clock.elapsed();
                             buttons = visibleButtons(w);
                             gui_test::clickButton(w, "升级");
                         },
                         kPromptWatchMs);
    clock.start();
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(gui_test::waitFor([&]() { return offered; }, 60000));
    // Five seconds after the window was built, counted in the update
    // library's 100 ms ticks.
    EXPECT_GE(offeredAfterMs, 4800);
    EXPECT_EQ(buttons, 2);  // "升级" and "取消"
    ASSERT_TRUE(
        gui_test::waitFor([&]() { return installerStarted().find("ent_v2_pc_1.2.0.1") != std::string::npos; }, 30000))
        << installerStarted();
    // An optional update leaves the program running.
    EXPECT_TRUE(wnd_->isVisible());
}

TEST_F(UpdatePromptTest, ForcedReleaseOffersOnlyTheUpgradeShowsProgressAndClosesTheWindow) {
    // The forced release is published once the check after sign-in (5 s
    // after the window, later when the window's start is slow) has found
    // nothing to offer: then only the check the user asks for prompts, and
    // no second prompt comes that nobody would answer.
    auto checks = data_test::catch_signal(UpdateHelper::instance(), &UpdateHelper::updateNewVersionPushed);
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            for (const auto& c : checks->calls())
                if (std::get<0>(c) == UpdateHelper::kCheckDelayed) return true;
            return false;
        },
        60000))
        << "the check after sign-in";
    shell_test::setRelease(R"({"force": true, "rate": 32768, "size": 65536})");
    ASSERT_FALSE(HasFatalFailure());
    int buttons = 0;
    bool cancelHidden = false;
    int progressSeen = 0;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "需升级到最新版本才能继续使用。"); },
                         [&](QWidget* w) {
                             buttons = visibleButtons(w);
                             gui_test::clickButton(w, "升级");
                             gui_test::whenWindow(
                                 [](QWidget* d) { return qobject_cast<UpdateDialog*>(d) != nullptr; },
                                 [&](QWidget* d) {
                                     cancelHidden = d->findChild<QPushButton*>("cancelBtn")->isHidden();
                                     QProgressBar* bar = d->findChild<QProgressBar*>("progressBar");
                                     QObject::connect(bar, &QProgressBar::valueChanged,
                                                      [&](int v) { progressSeen = qMax(progressSeen, v); });
                                 });
                         },
                         kPromptWatchMs);
    // A check the user asked for; the forced prompt comes whatever version is skipped.
    UpdateHelper::instance()->checkUpdate(true);
    ASSERT_TRUE(gui_test::waitFor([&]() { return !installerStarted().empty(); }, 60000));
    EXPECT_NE(installerStarted().find("ent_v2_pc_1.2.0.1"), std::string::npos);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(cancelHidden);
    EXPECT_GT(progressSeen, 0);
    // The forced update ends the program's window once the installer runs.
    ASSERT_TRUE(gui_test::waitFor([&]() { return !wnd_->isVisible(); }, 5000));
}

// An installer that cannot start: the elevation layer cannot start anything,
// or the downloaded installer is gone when the window learns that the run
// ended (a scanner quarantining the new file). Nothing runs, and the user is
// told so when the release offered by the check after sign-in has been
// accepted with `prompt`; a forced update still ends the window, after the
// message.
enum class NoStart { NoElevation, InstallerGone };

void installerThatCannotStartIsTold(UpdatePromptTest* test, std::unique_ptr<MainWnd>& wnd, const char* release,
                                    const char* prompt, bool forced, NoStart why) {
    if (why == NoStart::NoElevation)
        setenv("ORVDESK_RUN_AS_ADMIN", (test->tmp_.path() + "/no-such-elevation-helper").c_str(), 1);
    UpdateHelper* update = UpdateHelper::instance();
    std::atomic<bool> removed{false};
    QObject remover;
    if (why == NoStart::InstallerGone) {
        // Connected before the window's own connection, so it runs first.
        QObject::connect(
            update, &UpdateHelper::updateProgressChanged, &remover,
            [&](std::shared_ptr<update_progress_data_t> p) {
                if (p->stage == UPDATE_STAGE_FINISHED && p->err_no == 0 && !removed.exchange(true))
                    std::remove(update->getDownloadFile().c_str());
            },
            Qt::DirectConnection);
    }
    shell_test::setRelease(release);
    ASSERT_FALSE(test->HasFatalFailure());
    app_config_t::instance()->ignore_version = 0;
    gui_test::whenWindow([prompt](QWidget* w) { return isMessageBoxWith(w, prompt); },
                         [](QWidget* w) { gui_test::clickButton(w, "升级"); });
    bool told = false;
    bool windowShownWhenTold = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "安装程序启动失败，请稍后重试。"); },
                         [&](QWidget* w) {
                             told = true;
                             windowShownWhenTold = wnd && wnd->isVisible();
                             gui_test::clickButton(w, "确定");
                         });
    test->openWindow();
    ASSERT_FALSE(test->HasFatalFailure());
    ASSERT_TRUE(gui_test::waitFor([&]() { return told; }, 30000)) << "no message about the installer";
    EXPECT_TRUE(windowShownWhenTold);
    if (forced) {
        EXPECT_TRUE(gui_test::waitFor([&]() { return !wnd->isVisible(); }, 5000));
    } else {
        EXPECT_TRUE(wnd->isVisible());
    }
    EXPECT_EQ(test->installerStarted(), "");
    if (why == NoStart::InstallerGone) {
        EXPECT_TRUE(removed);
    }
}

TEST_F(UpdatePromptTest, OptionalUpdateWhoseInstallerCannotStartIsToldToTheUser) {
    installerThatCannotStartIsTold(this, wnd_, R"({"force": false})", "是否立即升级？", false, NoStart::NoElevation);
}

TEST_F(UpdatePromptTest, ForcedUpdateWhoseInstallerCannotStartIsToldToTheUser) {
    installerThatCannotStartIsTold(this, wnd_, R"({"force": true})", "需升级到最新版本才能继续使用。", true,
                                   NoStart::NoElevation);
}

TEST_F(UpdatePromptTest, OptionalUpdateWhoseInstallerIsGoneIsToldToTheUser) {
    installerThatCannotStartIsTold(this, wnd_, R"({"force": false})", "是否立即升级？", false,
                                   NoStart::InstallerGone);
}

TEST_F(UpdatePromptTest, ForcedUpdateWhoseInstallerIsGoneIsToldToTheUser) {
    installerThatCannotStartIsTold(this, wnd_, R"({"force": true})", "需升级到最新版本才能继续使用。", true,
                                   NoStart::InstallerGone);
}

// An update the user accepted that fails is told, optional or not: a
// package that fails its checksum, and one bigger than its release announces
// (stopped there). Nothing is started and the window stays.
TEST_F(UpdatePromptTest, FailedOptionalUpdateIsToldToTheUser) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    const char* releases[] = {
        R"({"md5": "0123456789abcdef0123456789abcdef"})",
        R"({"md5": "", "size": 4194304, "size_reply": 100000, "rate": 1048576})",
    };
    for (const char* release : releases) {
        SCOPED_TRACE(release);
        shell_test::setRelease(release);
        ASSERT_FALSE(HasFatalFailure());
        bool told = false;
        upgradeAndWatchForTheFailure(told);
        UpdateHelper::instance()->checkUpdate(true);
        ASSERT_TRUE(gui_test::waitFor([&]() { return told; }, 60000)) << "no message about the failed update";
        EXPECT_TRUE(wnd_->isVisible());
    }
    EXPECT_EQ(installerStarted(), "");
}

// An installer that changes after the run has checked it (here: the moment
// the run reports its end, before the window hears of it) is checked again
// before 升级 starts it: removed, not started, and told.
TEST_F(UpdatePromptTest, UpgradeNeverStartsAnInstallerChangedAfterItsDownload) {
    UpdateHelper* update = UpdateHelper::instance();
    std::atomic<bool> changed{false};
    QObject changer;
    // Connected before the window's own connection, so it runs first.
    QObject::connect(
        update, &UpdateHelper::updateProgressChanged, &changer,
        [&](std::shared_ptr<update_progress_data_t> p) {
            if (p->stage == UPDATE_STAGE_FINISHED && p->err_no == 0 && !changed.exchange(true))
                data_test::write_text(update->getDownloadFile(), "#!/bin/sh\necho changed\n");
        },
        Qt::DirectConnection);
    bool told = false;
    upgradeAndWatchForTheFailure(told);
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    update->checkUpdate(true);
    ASSERT_TRUE(gui_test::waitFor([&]() { return told; }, 60000)) << "no message about the changed installer";
    EXPECT_TRUE(changed);
    EXPECT_FALSE(file_exists(update->getDownloadFile().c_str()));
    EXPECT_EQ(installerStarted(), "");
    EXPECT_TRUE(wnd_->isVisible());
}

// 安装 in the settings starts the cached installer only while it is the
// downloaded one: unchanged it starts; changed in the cache folder it is
// removed, not started, the user is told and the button checks again.
TEST_F(UpdatePromptTest, InstallInTheSettingsStartsOnlyAnIntactInstaller) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    UpdateHelper* update = UpdateHelper::instance();
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "是否立即升级？"); },
                         [](QWidget* w) { gui_test::clickButton(w, "升级"); }, kPromptWatchMs);
    update->checkUpdate(true);
    ASSERT_TRUE(
        gui_test::waitFor([&]() { return installerStarted().find("ent_v2_pc_1.2.0.1") != std::string::npos; }, 60000))
        << "the downloaded installer did not start";
    const std::string path = update->getDownloadFile();
    const std::string started = tmp_.path() + "/installer_started";
    AboutSettingPage page;
    QPushButton* button = page.findChild<QPushButton*>("checkUpdateBtn");
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->text(), QStringLiteral("安装"));

    std::remove(started.c_str());
    button->click();
    // It runs from a checked copy of its own, under its own name.
    const std::string copyEnd = "/" + get_file_name(path) + "\n";
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            const std::string s = installerStarted();
            return s != path + "\n" && s.size() > copyEnd.size() &&
                   s.compare(s.size() - copyEnd.size(), copyEnd.size(), copyEnd) == 0;
        },
        30000))
        << installerStarted();

    std::remove(started.c_str());
    data_test::write_text(path, "#!/bin/sh\necho changed\n");
    bool told = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "升级失败，请稍后重试。"); },
                         [&](QWidget* w) {
                             told = true;
                             gui_test::clickButton(w, "确定");
                         });
    button->click();
    ASSERT_TRUE(gui_test::waitFor([&]() { return told && button->text() == QStringLiteral("检查升级"); }, 30000))
        << "told: " << told << ", button: " << button->text().toStdString();
    EXPECT_FALSE(file_exists(path.c_str()));
    EXPECT_EQ(installerStarted(), "");
}

TEST_F(UpdatePromptTest, RequestedCheckWhileTheServiceIsUnreachableSaysItFailed) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    update_set_host("http://127.0.0.1:1");
    AboutSettingPage page;
    QPushButton* check = page.findChild<QPushButton*>("checkUpdateBtn");
    bool failed = false;
    bool upToDate = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "检查升级失败"); },
                         [&](QWidget* w) {
                             failed = true;
                             gui_test::clickButton(w, "确定");
                         });
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "当前已是最新版本。"); },
                         [&](QWidget* w) {
                             upToDate = true;
                             gui_test::clickButton(w, "确定");
                         },
                         15000);
    check->click();
    EXPECT_FALSE(check->isEnabled());
    ASSERT_TRUE(gui_test::waitFor([&]() { return failed && check->isEnabled(); }, 15000));
    EXPECT_FALSE(upToDate);
}

TEST(DownloadName, ProposalStaysInsideTheStorageFolder) {
    data_test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    data_test::write_text(dir.path() + "/report.pdf", "x");
    data_test::write_text(dir.path() + "/report(1).pdf", "x");
    data_test::write_text(dir.path() + "/README", "x");
    struct Case {
        const char* url;
        const char* name;
        const char* proposal;
    } cases[] = {
        {"http://h/files/report.pdf", "", "report(2).pdf"},
        {"http://h/x", "README", "README"},
        {"http://h/x", ".profile", ".profile"},
        {"http://h/x", "../../.bashrc", ".bashrc"},
        {"http://h/x", "..\\..\\evil.txt", "evil.txt"},
        {"http://h/files/..", "", ""},
        {"http://h/x", "a/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainWnd::proposedDownloadPath(folder, c.url, c.name), folder + "/" + c.proposal);
    }
}

TEST_F(UpdatePromptTest, PageDownloadLandsUnderAUniqueNameInsideTheStorageFolder) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    const std::string folder = tmp_.path() + "/store";
    ASSERT_TRUE(make_dirs((folder + "/").c_str()));
    app_config_t::instance()->storage_path = folder;
    data_test::write_text(folder + "/report.pdf", "old");
    ToastWatch toasts;
    QString proposed;
    gui_test::whenWindow([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                         [&](QWidget* w) {
                             QFileDialog* dialog = qobject_cast<QFileDialog*>(w);
                             proposed = dialog->selectedFiles().value(0);
                             QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                         });
    const std::string url = data_test::sim().base_url() + "/__sim/file/x.bin?size=3000";
    // The page's name points outside the folder; only its last element counts.
    wnd_->onDownloadUrl(QString::fromStdString(url), QStringLiteral("../../report.pdf"));
    const QString expected = QString::fromStdString(folder + "/report(1).pdf");
    EXPECT_EQ(proposed, expected);
    EXPECT_TRUE(toasts.saw(QStringLiteral("文件下载开始")));
    ASSERT_TRUE(gui_test::waitFor([&]() { return toasts.saw(QStringLiteral("文件下载成功：") + expected); }, 15000))
        << toasts.texts.join('|').toStdString();
    EXPECT_EQ(data_test::read_file(expected.toStdString()).size(), 3000u);
    EXPECT_EQ(data_test::read_file(folder + "/report.pdf"), "old");
    EXPECT_FALSE(file_exists((tmp_.path() + "/report.pdf").c_str()));
}

}  // namespace
