// The settings pages: platform texts shown as typed, options saved to the
// user "config.json", auto start through the autostart entry, feedback posted
// to the simulator's service and the 200-character rule, and the about
// page's button after a cancelled update, against the simulator.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <memory>

#include "common/utils/file_utils.h"
#include "key_press.h"
#include "orv/config/app_config.h"
#include "orv/maint/update_helper.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/setting/setting_pages.h"
#include "orv/utils/app_utils.h"
#include "shell_test_env.h"
#include "update.h"

namespace {

using shell_test::isMessageBoxWith;

class SettingPagesTest : public shell_test::ShellTest {};

// 确定 on the cancel question during a download ends the run, and the
// button shows the page without a run again (no progress report comes
// after a cancel), then takes clicks again.
TEST_F(SettingPagesTest, CancelledUpdateShowsTheCheckButtonAgain) {
    // Slow enough to be still downloading when it is cancelled (100 s).
    shell_test::setRelease(R"({"size": 4000000, "rate": 40000})");
    ASSERT_FALSE(HasFatalFailure());
    UpdateHelper* update = UpdateHelper::instance();
    bool offered = false;
    const QMetaObject::Connection known = QObject::connect(
        update, &UpdateHelper::updateNewVersionPushed,
        [&offered](int, std::shared_ptr<update_last_version_data_t> record, int err) {
            offered = err == 0 && record && record->has_new;
        });
    ASSERT_EQ(0, update->requestLastVersion());
    const bool queried = gui_test::waitFor([&]() { return offered; }, 30000);
    QObject::disconnect(known);
    ASSERT_TRUE(queried);

    AboutSettingPage page;
    QPushButton* button = page.findChild<QPushButton*>("checkUpdateBtn");
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(0, update->startUpdate());
    ASSERT_TRUE(gui_test::waitFor(
        [&]() { return button->text().endsWith(QLatin1Char('%')) && button->text() != QStringLiteral("0%"); }, 30000))
        << button->text().toStdString();

    bool asked = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "正在升级，确定要取消升级？"); },
                         [&asked](QWidget* w) {
                             asked = true;
                             gui_test::clickButton(w, "确定");
                         });
    button->click();
    EXPECT_TRUE(asked);
    ASSERT_TRUE(gui_test::waitFor(
        [&]() { return button->text() == QStringLiteral("检查升级") && button->isEnabled(); }, 30000))
        << button->text().toStdString() << (button->isEnabled() ? "" : " (disabled)");
    update_progress_data_t progress = {};
    ASSERT_EQ(0, update->getUpdateProgress(&progress));
    EXPECT_EQ(UPDATE_STAGE_FINISHED, progress.stage);
    EXPECT_EQ(UPDATE_ERR_CANCELED, progress.err_no);
    EXPECT_EQ(0, update->clearAllCache());
}

TEST_F(SettingPagesTest, PlatformTextsAreShownAsTyped) {
    PersonSettingPage page;
    for (const char* name : {"acountNickNameLbl", "acountUserNameLbl", "acountRoleLbl", "acountEntLbl"})
        EXPECT_EQ(page.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
}

TEST_F(SettingPagesTest, CommonSettingsPersistAndAutoStartRoundTrips) {
    app_config_t* cfg = app_config_t::instance();
    const std::string name = CommonSettingPage::autoStartName();
    const std::string entry = tmp_.path() + "/xdg/autostart/" + name + ".desktop";
    ASSERT_TRUE(set_auto_start(name.c_str(), "\"/x\" -auto_start", true));
    cfg->auto_start = -1;
    cfg->storage_path = "/home/u/videos";
    CommonSettingPage page;
    // A present entry reads as on and is stored.
    EXPECT_EQ(cfg->auto_start, 1);
    EXPECT_TRUE(page.findChild<QRadioButton*>("autoStartEnableRbtn")->isChecked());
    EXPECT_EQ(page.findChild<QLineEdit*>("storagePathEdt")->text(), QString("/home/u/videos"));

    page.findChild<QRadioButton*>("autoStartDisableRbtn")->click();
    EXPECT_EQ(cfg->auto_start, 0);
    EXPECT_FALSE(file_exists(entry.c_str()));
    EXPECT_FALSE(is_auto_start(name.c_str()));
    page.findChild<QRadioButton*>("autoStartEnableRbtn")->click();
    EXPECT_EQ(cfg->auto_start, 1);
    EXPECT_TRUE(is_auto_start(name.c_str()));
    EXPECT_NE(data_test::read_file(entry).find("-auto_start"), std::string::npos);

    page.findChild<QRadioButton*>("closeOptBgRbtn")->click();
    EXPECT_EQ(cfg->close_opt, 1);
    const std::string file = cfg->user_config_path();
    ASSERT_TRUE(gui_test::waitFor(
        [&]() {
            const std::string text = data_test::read_file(file);
            return text.find("\"close_opt\" : 1") != std::string::npos &&
                   text.find("\"auto_start\" : 1") != std::string::npos;
        },
        10000))
        << data_test::read_file(file);
}

TEST_F(SettingPagesTest, FeedbackPostsToTheService) {
    FeedbackSettingPage page;
    QPlainTextEdit* edit = page.findChild<QPlainTextEdit*>("feedbackEdt");
    QPushButton* submit = page.findChild<QPushButton*>("submitBtn");
    EXPECT_FALSE(submit->isEnabled());
    edit->setPlainText("   ");
    EXPECT_FALSE(submit->isEnabled());
    edit->setPlainText(QString(250, 'z'));
    EXPECT_EQ(edit->toPlainText().size(), 200);
    EXPECT_EQ(edit->textCursor().position(), 200);
    edit->setPlainText(QStringLiteral("画面卡顿"));
    ASSERT_TRUE(submit->isEnabled());
    bool told = false;
    gui_test::whenWindow([](QWidget* w) { return isMessageBoxWith(w, "意见反馈提交成功。"); },
                         [&told](QWidget* w) {
                             told = true;
                             gui_test::clickButton(w, "确定");
                         });
    submit->click();
    EXPECT_FALSE(submit->isEnabled());
    ASSERT_TRUE(gui_test::waitFor([&]() { return told && submit->isEnabled(); }, 15000));
    const Json::Value reqs = data_test::requests("/feedback");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].toStyledString().find(page.feedbackId().toStdString()), std::string::npos);
}

// No lone half of a surrogate pair: each high surrogate is followed by a low
// one and each low one preceded by a high one.
bool wholePairs(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())) return false;
        if (text.at(i).isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate())) return false;
    }
    return true;
}

// The settings draw no default button: Return and the keypad Enter press
// none of their buttons (更改 would open a folder dialog), wherever the focus
// is, and the dialog stays open.
TEST_F(SettingPagesTest, EnterKeysPressNoButton) {
    SettingDialog dialog(nullptr);
    ASSERT_TRUE(key_test::activate(&dialog));
    // Should the folder dialog open, it is closed so that the test goes on
    // to fail.
    auto folderAsked = std::make_shared<bool>(false);
    gui_test::whenWindow([](QWidget* w) { return w->inherits("QFileDialog"); },
                         [folderAsked](QWidget* w) {
                             *folderAsked = true;
                             w->close();
                         });
    key_test::ClickLog clicks(&dialog);
    for (const char* focus : {"", "storagePathEdt", "autoStartEnableRbtn"}) {
        for (const key_test::EnterKey& key : key_test::kEnterKeys) {
            SCOPED_TRACE(testing::Message() << key.name << " in " << (*focus ? focus : "the dialog"));
            if (*focus) {
                auto* w = dialog.findChild<QWidget*>(QString::fromLatin1(focus));
                w->setFocus();
                ASSERT_EQ(w, QApplication::focusWidget());
            }
            key_test::press(&dialog, key.key, key.modifiers);
            EXPECT_TRUE(clicks.names.isEmpty()) << clicks.names.join(',').toStdString();
            EXPECT_FALSE(*folderAsked);
            EXPECT_TRUE(dialog.isVisible());
            clicks.names.clear();
        }
    }
}

TEST(FeedbackLength, CutNeverSplitsASurrogatePair) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    ASSERT_EQ(emoji.size(), 2);
    struct Case {
        QString text;
        int cursor;
        int start;
        int count;
    } cases[] = {
        // The emoji typed as the 200th character: its second unit is the
        // one beyond the limit, and the whole emoji goes.
        {QString(199, 'a') + emoji, 201, 199, 2},
        {QString(200, 'a') + emoji, 202, 200, 2},
        // Typed in the middle, the cursor right behind it.
        {QString(99, 'a') + emoji + QString(100, 'b'), 101, 99, 2},
        {QString(100, 'a') + emoji + emoji + QString(98, 'b'), 104, 102, 2},
        // Plain text pasted at the end.
        {QString(250, 'z'), 250, 200, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        int start = -1;
        int count = -1;
        ASSERT_TRUE(FeedbackSettingPage::overflowRange(c.text, c.cursor, &start, &count));
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(count, c.count);
        QString kept = c.text;
        kept.remove(start, count);
        EXPECT_LE(kept.size(), FeedbackSettingPage::kMaxLength);
        EXPECT_TRUE(wholePairs(kept));
    }
    int start = 0;
    int count = 0;
    EXPECT_FALSE(FeedbackSettingPage::overflowRange(QString(200, 'a'), 200, &start, &count));

    // Through the editor, typing at the end.
    FeedbackSettingPage page;
    QPlainTextEdit* edit = page.findChild<QPlainTextEdit*>("feedbackEdt");
    edit->setPlainText(QString(199, 'a'));
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
    edit->insertPlainText(emoji);
    EXPECT_EQ(edit->toPlainText(), QString(199, 'a'));
    EXPECT_EQ(edit->textCursor().position(), 199);
    edit->insertPlainText(QStringLiteral("b") + emoji);
    EXPECT_EQ(edit->toPlainText(), QString(199, 'a') + "b");
    EXPECT_TRUE(wholePairs(edit->toPlainText()));
}

}  // namespace
