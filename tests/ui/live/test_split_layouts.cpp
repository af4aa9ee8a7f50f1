// The custom splits: the file per account (a second account gets its own),
// atomic saves with a failure reported, lenient reading; the create/edit
// dialog's checks; the picker's choices.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QValidator>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "data_test_env.h"
#include "orv/config/user_config.h"
#include "orv/ui/video/view_type_manager.h"
#include "orv/ui/video/view_type_select_widget.h"

using namespace data_test;

namespace {

// Gives each test a temporary folder holding two account folders, with user_ standing for the
// signed-in account. The manager gets a pointer to user_, so a test switches account just by
// changing user_folder. The first three tests compare what the manager answers with the JSON on
// disk, and the last two drive the create dialog and the picker through their buttons and fields.
class SplitLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        user_.user_folder = dir_.path() + "/10001";
        ASSERT_EQ(0, mkdir(user_.user_folder.c_str(), 0700));
        ASSERT_EQ(0, mkdir((dir_.path() + "/10002").c_str(), 0700));
    }
    // Built from the account name, not from user_, so a test can read one account's file while the
    // other is signed in.
    std::string file(const char* qid) { return dir_.path() + "/" + qid + "/viewtype_config.json"; }

    TempDir dir_;
    user_config_t user_{"/nonexistent"};
};

}  // namespace

TEST_F(SplitLayouts, EachAccountHasItsOwnFile) {
    ViewTypeManager m(&user_);
    // No file exists yet, only the folder: a missing file still counts as a successful load,
    // unlike the broken ones in ReadsLeniently.
    ASSERT_TRUE(m.load());
    ASSERT_TRUE(m.addViewType("a_2_3_1", "a", 2, 3));
    ASSERT_TRUE(m.save());
    const Json::Value saved = parse(read_file(file("10001")));
    ASSERT_EQ(1u, saved["viewtypes"].size());
    EXPECT_EQ("a_2_3_1", saved["viewtypes"][0]["key"].asString());
    EXPECT_EQ(3, saved["viewtypes"][0]["col"].asInt());

    // Another account signs in: it sees none of the first one's splits, and
    // its edits go to its own file.
    user_.user_folder = dir_.path() + "/10002";
    std::vector<std::shared_ptr<ViewTypeItem>> items;
    // There is no load() after the switch, so the manager has to notice the changed folder by
    // itself.
    m.getViewTypes(items);
    EXPECT_TRUE(items.empty());
    ASSERT_TRUE(m.addViewType("b_1_2_2", "b", 1, 2));
    ASSERT_TRUE(m.save());
    // Still one entry: the save after the switch neither added to the first account's file nor
    // emptied it.
    EXPECT_EQ(1u, parse(read_file(file("10001")))["viewtypes"].size());
    EXPECT_EQ("b_1_2_2", parse(read_file(file("10002")))["viewtypes"][0]["key"].asString());
    // And back.
    user_.user_folder = dir_.path() + "/10001";
    int row = 0, col = 0;
    EXPECT_TRUE(m.getViewTypeSize("a_2_3_1", &row, &col));
    EXPECT_FALSE(m.getViewTypeSize("b_1_2_2", &row, &col));
}

TEST_F(SplitLayouts, SaveFailureIsReportedAndTheOldFileStays) {
    ViewTypeManager m(&user_);
    ASSERT_TRUE(m.addViewType("k_1_1_1", "one", 1, 1));
    ASSERT_TRUE(m.save());
    const std::string before = read_file(file("10001"));
    // A folder where the writer puts its temporary file makes the write
    // fail for every user, root included.
    const std::string blocker = file("10001") + ".tmp";
    ASSERT_EQ(0, mkdir(blocker.c_str(), 0700));
    ASSERT_TRUE(m.addViewType("k_2_2_2", "two", 2, 2));
    // The result is kept so that the blocking folder is gone before anything is checked.
    const bool saved = m.save();
    rmdir(blocker.c_str());
    EXPECT_FALSE(saved);
    EXPECT_EQ(before, read_file(file("10001")));
    // The change still applies for the run.
    EXPECT_TRUE(m.getViewType("k_2_2_2", nullptr));
    // No account folder: nothing to save to.
    user_.user_folder.clear();
    EXPECT_FALSE(m.save());
}

TEST_F(SplitLayouts, ReadsLeniently) {
    // Row and col must each be 1 to 9, and key and name must not be empty, so b, c, D and e are
    // dropped. The string "3" is read as a number. Entry f passes with 9 x 9, as the dialog's
    // limit of nine windows is not applied here.
    write_text(file("10001"), R"({"viewtypes": [
        {"key": "a", "name": "A", "row": "3", "col": 1},
        {"key": "b", "name": "B", "row": 0, "col": 1},
        {"key": "c", "name": "C", "row": 10, "col": 1},
        {"key": "", "name": "D", "row": 1, "col": 1},
        {"key": "e", "name": "", "row": 1, "col": 1},
        {"key": "f", "name": "F", "row": 9, "col": 9}]})");
    ViewTypeManager m(&user_);
    // Dropped entries do not fail the load as long as usable ones remain.
    EXPECT_TRUE(m.load());
    std::vector<std::shared_ptr<ViewTypeItem>> items;
    m.getViewTypes(items);
    ASSERT_EQ(2u, items.size());
    EXPECT_STREQ("a", items[0]->key);
    EXPECT_EQ(3, items[0]->row);
    EXPECT_STREQ("f", items[1]->key);
    for (const char* broken : {"{not json", R"({"viewtypes": []})", R"({"other": 1})"}) {
        write_text(file("10001"), broken);
        EXPECT_FALSE(m.load()) << broken;
        // On the first pass items still holds a and f, so this also checks that the call empties
        // the caller's list.
        m.getViewTypes(items);
        EXPECT_TRUE(items.empty()) << broken;
    }
    // Keys: fixed at creation, compared exactly; a rename keeps the key.
    EXPECT_EQ("name_2_3_1700000000000", ViewTypeManager::makeKey("name", 2, 3, 1700000000000LL));
    ASSERT_TRUE(m.addViewType("K", "n", 1, 1));
    EXPECT_FALSE(m.addViewType("K", "m", 1, 1));
    EXPECT_FALSE(m.getViewType("k", nullptr));
    // The size changes as well, from 1 x 1 to 3 x 3, yet the split is still found under "K".
    EXPECT_TRUE(m.updateViewType("K", "renamed", 3, 3));
    ViewTypeItem item;
    ASSERT_TRUE(m.getViewType("K", &item));
    EXPECT_STREQ("renamed", item.name);
    EXPECT_TRUE(m.removeViewType("K"));
    EXPECT_FALSE(m.removeViewType("K"));
}

TEST_F(SplitLayouts, CreateDialogChecksItsFields) {
    ViewTypeItem item;
    // The clock supplies the last part of the key, so a fixed 42 makes the whole key predictable.
    CreateViewTypeWidget::setKeyClock([]() -> int64_t { return 42; });
    CreateViewTypeWidget d(nullptr, &item);
    auto* name = d.findChild<QLineEdit*>("editName");
    auto* rows = d.findChild<QLineEdit*>("editRow");
    auto* cols = d.findChild<QLineEdit*>("editCol");
    auto* ok = d.findChild<QPushButton*>("btnCommonOk");
    auto* nameTip = d.findChild<QLabel*>("labelNameTip");
    auto* colTip = d.findChild<QLabel*>("labelColTip");
    // Eleven characters, one too many. The ten accepted below take 30 bytes in UTF-8, so the limit
    // counts characters, not bytes.
    name->setText(QStringLiteral("一二三四五六七八九十一"));
    rows->setText("3");
    cols->setText("3");
    ok->click();
    EXPECT_FALSE(d.isSaved());
    EXPECT_EQ(QStringLiteral("最多支持10个字符"), nameTip->text());
    name->setText(QStringLiteral("一二三四五六七八九十"));
    // Each digit is valid alone, but 2 x 5 makes 10 windows. The 3 x 3 further down makes exactly
    // 9 and passes.
    rows->setText("2");
    cols->setText("5");
    ok->click();
    EXPECT_FALSE(d.isSaved());
    EXPECT_EQ(QStringLiteral("最多支持 9 个窗口！"), colTip->text());
    // The fields take exactly one digit from 1 to 9.
    int pos = 0;
    // validate() takes its text by non-const reference, so literals cannot be passed directly.
    QString zero = "0", two = "12";
    EXPECT_EQ(QValidator::Invalid, rows->validator()->validate(zero, pos));
    EXPECT_EQ(QValidator::Invalid, rows->validator()->validate(two, pos));
    cols->setText("3");
    rows->setText("3");
    ok->click();
    EXPECT_TRUE(d.isSaved());
    EXPECT_EQ(3, item.col);
    EXPECT_STREQ("一二三四五六七八九十_3_3_42", item.key);
    // The clock is set on the class, not on d, so it would otherwise carry over to later dialogs.
    CreateViewTypeWidget::setKeyClock(nullptr);

    // Return saves, Escape cancels.
    ViewTypeItem other;
    CreateViewTypeWidget e(nullptr, &other);
    e.findChild<QLineEdit*>("editName")->setText("x");
    e.findChild<QLineEdit*>("editRow")->setText("1");
    e.findChild<QLineEdit*>("editCol")->setText("1");
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.isSaved());
    // The cancelled dialog keeps its field values, so the same object can still save.
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_TRUE(e.isSaved());
}

TEST_F(SplitLayouts, PickerSendsStandardAndCustomSplits) {
    ViewTypeManager m(&user_);
    ASSERT_TRUE(m.addViewType("mine", "mine", 2, 3));
    ViewTypeSelectWidget picker(nullptr, &m);
    QSignalSpy change(&picker, &ViewTypeSelectWidget::viewTypeChange);
    picker.show();
    picker.setCurrent(QString(), 4, -1);
    EXPECT_TRUE(picker.button("btnViewType4")->isChecked());
    EXPECT_TRUE(picker.button("btnViewType16")->isHidden());
    ASSERT_FALSE(picker.customButton(0)->isHidden());
    EXPECT_TRUE(picker.customButton(1)->isHidden());
    picker.button("btnViewType6")->click();
    ASSERT_EQ(1, change.count());
    // The arguments are key, cell count, rows and columns. A standard split sends an empty key and
    // a count, with -1 for both sizes; a custom one sends its key and sizes, with -1 as the count.
    EXPECT_EQ((QList<QVariant>{QString(), 6, -1, -1}), change[0]);
    EXPECT_FALSE(picker.isVisible());
    // Choosing a split hid the picker, so it is shown again before the next click.
    picker.show();
    picker.setCurrent(QString(), 6, -1);
    picker.customButton(0)->click();
    ASSERT_EQ(2, change.count());
    EXPECT_EQ((QList<QVariant>{QString("mine"), -1, 2, 3}), change[1]);
    // Four splits hide the create button.
    for (const char* k : {"k2", "k3", "k4"}) ASSERT_TRUE(m.addViewType(k, k, 1, 1));
    picker.show();
    // "mine" is 2 x 3, hence 6 cells and 3 columns; standard splits pass -1 as the last argument.
    picker.setCurrent(QString("mine"), 6, 3);
    EXPECT_TRUE(picker.customButton(0)->QPushButton::isChecked());
    EXPECT_TRUE(picker.button("btnCreate")->isHidden());
}
