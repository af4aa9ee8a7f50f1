/*
 * Opens modal message boxes and checks what they show and what they return. A static show call on
 * MessageBoxW blocks until its box ends, so each test that uses one first hands ui_test::whenModal
 * a callback, which reads or operates the open box and then ends it. What the callback learns is
 * copied into locals of the test and compared once the show call has returned. BoxView carries
 * that snapshot, and runAndFinish joins it with one way of ending the box. Tests that need no
 * answer build the box directly and use its accessors.
 */
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/message_box.h"
#include "key_press.h"
#include "orv/ui/shell/app_init.h"
#include "ui_test_util.h"

namespace {

const QString kTitle = QStringLiteral("KavroLumora");

// Copy of the box's state taken while it is open. The arrays are indexed by button slot, 0 to 2;
// focusedSlot stays -1 when none of the three buttons has the focus.
struct BoxView {
    int flags[3] = {0, 0, 0};
    QString texts[3];
    bool visible[3] = {false, false, false};
    bool checked[3] = {false, false, false};
    int focusedSlot = -1;
    QSize size;
    bool iconVisible = false;
    bool checkVisible = false;
    QString checkText;
    // -1 after inspect() means that the box has no FramelessHelper child.
    int titleHeight = 0;
};

// Reads what the box shows, then lets `finish` end it.
BoxView inspect(QWidget* modal) {
    BoxView v;
    auto* box = qobject_cast<MessageBoxW*>(modal);
    // A modal of another class gives the default view: no flags, nothing visible, no focused slot.
    if (!box) return v;
    for (int i = 0; i < 3; ++i) {
        v.flags[i] = box->buttonFlag(i);
        v.texts[i] = box->buttonText(i);
        auto* b = box->findChild<QPushButton*>(QStringLiteral("buttonBtn%1").arg(i));
        // isVisible() is true only while the window itself is shown too, so this has to run before
        // the box ends.
        v.visible[i] = b && b->isVisible();
        v.checked[i] = box->isButtonChecked(i);
        // QWidget::focusWidget() names the child that holds the focus within this window, whether
        // or not the window is active, so the check does not depend on window activation.
        if (b && box->focusWidget() == b) v.focusedSlot = i;
    }
    v.size = box->size();
    // The icon label and the check box exist in each box, used or not; their visibility tells
    // whether this box uses them.
    v.iconVisible = box->findChild<QLabel*>(QStringLiteral("iconImg"))->isVisible();
    auto* check = box->findChild<QCheckBox*>(QStringLiteral("checkCkb"));
    v.checkVisible = check->isVisible();
    v.checkText = box->checkText();
    auto* helper = box->findChild<FramelessHelper*>();
    v.titleHeight = helper ? helper->titleHeight() : -1;
    return v;
}

// How a test ends the box.
struct Finish {
    // ClickSlot reads only slot and Key reads only key; the tables put 0 in the member that is not
    // used.
    enum Kind { ClickSlot, Key } kind;
    int slot;
    int key;
};

// The callback has to be registered before show() is called, because show() does not return while
// the box is open. It captures finish and view by reference, so both must outlive that call.
int runAndFinish(const std::function<int()>& show, const Finish& finish, BoxView* view) {
    ui_test::whenModal([&](QWidget* modal) {
        *view = inspect(modal);
        auto* box = qobject_cast<MessageBoxW*>(modal);
        if (finish.kind == Finish::ClickSlot) {
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("buttonBtn%1").arg(finish.slot)),
                              Qt::LeftButton);
        } else {
            // A key goes to the focused child, as from a real keyboard, and to the box itself when
            // no child has the focus.
            QWidget* target = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(target, Qt::Key(finish.key));
        }
    });
    return show();
}

}  // namespace

// Button choice from a bit set, default marking, focus and the result of each
// way of ending the box.
TEST(MessageBoxTest, ButtonsDefaultsAndResultsPerButtonAndKey) {
    struct Case {
        // Sum of button bits: 1 OK, 2 Cancel, 4 Yes, 8 No, 16 abort, 32 retry, 64 ignore. Slot 0
        // holds OK or Yes, slot 1 Cancel or No, slot 2 one of the last three. So 32 | 64 | 1 gives
        // flags {1, 0, 32}: slot 1 stays empty and 64 is dropped, since retry comes before it.
        int buttons;
        // A button bit, not a slot index. 0 leads to OK where the set contains it, and to no
        // default at all for 16 | 32 | 64.
        int defaultButton;
        int flags[3];
        int checkedSlot;  // -1: none
        int focusedSlot;  // -1: the box chooses none
        Finish finish;
        // The bit of the button that ended the box, or 0 after Escape.
        int result;
    } cases[] = {
        // OK | Cancel, default 0: OK becomes default and takes focus.
        {3, 0, {1, 2, 0}, 0, 0, {Finish::ClickSlot, 0, 0}, 1},
        {3, 0, {1, 2, 0}, 0, 0, {Finish::ClickSlot, 1, 0}, 2},
        {3, 0, {1, 2, 0}, 0, 0, {Finish::Key, 0, Qt::Key_Return}, 1},
        {3, 0, {1, 2, 0}, 0, 0, {Finish::Key, 0, Qt::Key_Escape}, 0},
        // Yes | No with No as default: Return answers No.
        {12, 8, {4, 8, 0}, 1, 1, {Finish::Key, 0, Qt::Key_Return}, 8},
        {12, 8, {4, 8, 0}, 1, 1, {Finish::ClickSlot, 0, 0}, 4},
        // Slot 2 takes the first of abort, retry, ignore.
        {16 | 32 | 64, 0, {0, 0, 16}, -1, -1, {Finish::ClickSlot, 2, 0}, 16},
        {32 | 64 | 1, 0, {1, 0, 32}, 0, 0, {Finish::ClickSlot, 2, 0}, 32},
        {64 | 2, 2, {0, 2, 64}, 1, 1, {Finish::Key, 0, Qt::Key_Space}, 2},
        // A default that no slot holds: nobody has the focus.
        {3, 64, {1, 2, 0}, -1, -1, {Finish::ClickSlot, 0, 0}, 1},
        // No buttons at all: only Escape closes it.
        {0, 0, {0, 0, 0}, -1, -1, {Finish::Key, 0, Qt::Key_Escape}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << " default " << c.defaultButton << " result "
                                        << c.result);
        BoxView view;
        const int result = runAndFinish(
            [&]() {
                return MessageBoxW::showMessage(nullptr, 1, kTitle, QStringLiteral("text"), c.buttons, c.defaultButton);
            },
            c.finish, &view);
        EXPECT_EQ(result, c.result);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(view.flags[i], c.flags[i]) << "slot " << i;
            EXPECT_EQ(view.visible[i], c.flags[i] != 0) << "slot " << i;
            // The caption for flag 0 is empty, so this also requires an unused slot to have no
            // text.
            EXPECT_EQ(view.texts[i], MessageBoxW::standardCaption(c.flags[i])) << "slot " << i;
            // A checkedSlot of -1 equals no index, so all three buttons must then be unchecked.
            EXPECT_EQ(view.checked[i], i == c.checkedSlot) << "slot " << i;
        }
        // The box gives the focus only to the default button; without one,
        // Qt's own focus chain decides.
        if (c.focusedSlot >= 0) {
            EXPECT_EQ(view.focusedSlot, c.focusedSlot);
        }
    }
}

// Return and the keypad Enter answer with the default button (the one drawn
// checked) wherever the focus is, also once a click has given it to the check
// box; a box without a default button gives them nothing to press.
TEST(MessageBoxTest, EnterKeysAnswerWithTheDefaultButtonOnly) {
    // The filter sits on the application object, which outlives this test, so it is removed again
    // at the end.
    qApp->installEventFilter(AppInit::instance());
    struct Case {
        int buttons;
        int defaultButton;
        bool clickCheckBox;
        int result;  // 0: the box stays open
    } cases[] = {
        {3, 0, false, 1},  {3, 0, true, 1},   {3, 2, false, 2},  {3, 2, true, 2},
        {12, 8, true, 8},  {1 | 2 | 32, 2, true, 2}, {1 | 2 | 32, 32, true, 32},
        {3, 64, false, 0}, {3, 64, true, 0},
    };
    for (const key_test::EnterKey& key : key_test::kEnterKeys) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << key.name << ", buttons " << c.buttons << " default " << c.defaultButton
                                            << (c.clickCheckBox ? ", check box clicked" : ""));
            bool openAfterKey = false;
            QStringList clicked;
            ui_test::whenModal([&](QWidget* modal) {
                auto* box = qobject_cast<MessageBoxW*>(modal);
                auto* check = box->findChild<QCheckBox*>(QStringLiteral("checkCkb"));
                // QApplication::focusWidget(), used below, is null while no window of the
                // application is active. ADD_FAILURE does not leave the callback, as an ASSERT
                // would; leaving early would keep the box open and showMessage blocked.
                if (!key_test::activate(box)) ADD_FAILURE() << "the box never became active";
                if (c.clickCheckBox) {
                    QTest::mouseClick(check, Qt::LeftButton);
                    // Confirms that the click moved the focus; otherwise this case would only
                    // repeat the one without a click.
                    EXPECT_EQ(check, QApplication::focusWidget());
                }
                // Created after the mouse click and before the key, so it records only what the
                // key sets off.
                key_test::ClickLog clicks(box);
                key_test::press(box, key.key, key.modifiers);
                clicked = clicks.names;
                openAfterKey = box->isVisible();
                // Without a default button the key leaves the box open, and showMessage would
                // never return. reject() ends it with 0, the result such a case expects;
                // openAfterKey tells this apart from a key that closed the box.
                if (openAfterKey) box->reject();
            });
            const int result = MessageBoxW::showMessage(nullptr, 4, kTitle, QStringLiteral("text"), c.buttons,
                                                        c.defaultButton, QStringLiteral("下次不再提醒"));
            EXPECT_EQ(c.result, result);
            EXPECT_EQ(c.result == 0, openAfterKey);
            // One click per key, not two: the focused widget and the default button must not both
            // answer it.
            EXPECT_EQ(c.result == 0 ? 0 : 1, clicked.size()) << clicked.join(',').toStdString();
        }
    }
    qApp->removeEventFilter(AppInit::instance());
}

TEST(MessageBoxTest, CaptionsTipAndStandardTexts) {
    // The index is the flag value. Only the single bits 1, 2, 4 and 8 have a caption here; a sum
    // such as 3 gives an empty string.
    const QString expected[] = {QString(), "确定", "取消", QString(), "是", QString(), QString(), QString(), "否"};
    for (int flag = 0; flag <= 8; ++flag) EXPECT_EQ(MessageBoxW::standardCaption(flag), expected[flag]) << flag;
    EXPECT_EQ(MessageBoxW::standardCaption(16), QStringLiteral("终止"));
    EXPECT_EQ(MessageBoxW::standardCaption(32), QStringLiteral("重试"));
    EXPECT_EQ(MessageBoxW::standardCaption(64), QStringLiteral("忽略"));

    BoxView view;
    // showTip takes no button set; the box it opens has a lone, checked OK button in slot 0.
    int result = runAndFinish([]() { return MessageBoxW::showTip(nullptr, 2, kTitle, QStringLiteral("tip")); },
                              {Finish::Key, 0, Qt::Key_Return}, &view);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(view.texts[0], QStringLiteral("确定"));
    EXPECT_TRUE(view.checked[0]);
    EXPECT_FALSE(view.visible[1]);
    EXPECT_FALSE(view.visible[2]);
    EXPECT_EQ(view.titleHeight, 32);

    result = runAndFinish(
        []() {
            // The three strings replace the standard captions of slots 0 to 2. The result is still
            // the button's bit: clicking slot 1 returns 2 whatever its text says.
            return MessageBoxW::showMessageEx(nullptr, 4, kTitle, QStringLiteral("q"), 3, QStringLiteral("升级"),
                                              QStringLiteral("取消"), QString(), 1);
        },
        {Finish::ClickSlot, 1, 0}, &view);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(view.texts[0], QStringLiteral("升级"));
    EXPECT_EQ(view.texts[1], QStringLiteral("取消"));
}

// The bool behind the pointer sets the check box when the box opens and receives its state when
// the box ends. Cancel is clicked in each case, which shows that the state comes back for that
// answer too.
TEST(MessageBoxTest, CheckBoxStateGoesInAndComesBackThroughThePointer) {
    struct Case {
        QString checkText;
        bool in;
        bool toggle;
        bool out;
        bool visible;
    } cases[] = {
        {QStringLiteral("下次不再提醒"), false, true, true, true},
        {QStringLiteral("下次不再提醒"), true, false, true, true},
        {QString(), true, false, true, false},  // hidden, but the state is applied and read back
    };
    for (const Case& c : cases) {
        bool checked = c.in;
        BoxView view;
        ui_test::whenModal([&](QWidget* modal) {
            view = inspect(modal);
            auto* box = qobject_cast<MessageBoxW*>(modal);
            EXPECT_EQ(box->isChecked(), c.in);
            if (c.toggle) box->setChecked(!box->isChecked());
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("buttonBtn1")), Qt::LeftButton);
        });
        const int result =
            MessageBoxW::showMessage(nullptr, 4, kTitle, QStringLiteral("t"), 3, 1, c.checkText, &checked);
        EXPECT_EQ(result, 2);
        EXPECT_EQ(checked, c.out);
        EXPECT_EQ(view.checkVisible, c.visible);
        EXPECT_EQ(view.checkText, c.checkText);
    }
}

TEST(MessageBoxTest, FormSizeIconsAndAccessors) {
    {
        MessageBoxW box(nullptr, 1, kTitle, QStringLiteral("a\nb\nc"), 1, QString(), true, 0, QString(), false, 0,
                        QString(), false, 1, QString(), false);
        EXPECT_EQ(box.objectName(), QStringLiteral("MessageBox"));
        // Qt style sheets match a type selector against this name, which here differs from the C++
        // class name.
        EXPECT_STREQ(box.metaObject()->className(), "MessageBox");
        // Three lines of text still fit the base height of 164; the width is fixed at 428.
        EXPECT_EQ(box.size(), QSize(428, 164));
        EXPECT_EQ(box.minimumSize(), QSize(428, 130));
        EXPECT_EQ(box.maximumWidth(), 428);
        EXPECT_EQ(box.title(), kTitle);
        EXPECT_EQ(box.icon(), 1);
        EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(box.windowFlags().testFlag(Qt::Tool));
    }
    {
        MessageBoxW box(nullptr, 7, kTitle, QStringLiteral("1\n2\n3\n\n5"), 1, QString(), true, 0, QString(), false, 0,
                        QString(), false, 1, QString(), false);
        // Taken from the label's own font, since the height of a line depends on the fonts
        // installed. The text has five lines, counting the empty one, so two go beyond the three
        // that fit: with a font height of 15, line is 35 and the box is 164 + 70 = 234 high.
        const int line = box.findChild<QLabel*>(QStringLiteral("textLbl"))->fontMetrics().height() + 20;
        EXPECT_EQ(box.size(), QSize(428, 164 + 2 * line));
        // Children of a hidden window are never visible, so the box must be shown before the
        // icon's visibility means anything.
        box.show();
        EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("iconImg"))->isVisible());
        box.setIcon(3);
        EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("iconImg"))->isVisible());
        EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("iconImg"))->pixmap(Qt::ReturnByValue).isNull());
        box.setIcon(0);
        EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("iconImg"))->isVisible());

        // Slot indexes outside 0-2 are ignored by setters and empty in getters.
        box.setButtonFlag(3, 1);
        box.setButtonText(-1, QStringLiteral("x"));
        box.setButtonChecked(5, true);
        EXPECT_EQ(box.buttonFlag(3), 0);
        EXPECT_EQ(box.buttonText(-1), QString());
        EXPECT_FALSE(box.isButtonChecked(5));
        // Setting a flag shows the slot's button at once, and clearing it to 0 hides the button
        // again.
        box.setButtonFlag(2, 64);
        EXPECT_TRUE(box.findChild<QPushButton*>(QStringLiteral("buttonBtn2"))->isVisible());
        box.setButtonFlag(2, 0);
        EXPECT_FALSE(box.findChild<QPushButton*>(QStringLiteral("buttonBtn2"))->isVisible());
    }
}

TEST(MessageBoxTest, WithoutParentTheBoxSitsCentredOnTheMainWindow) {
    // Inside the offscreen screen (800 x 600): a box that would hang past
    // the screen's edge is kept inside it instead.
    QMainWindow main;
    // Leaves room for the whole box. If the window's frame position is (40, 30), the box of 428 x
    // 164 belongs at (40 + 136, 30 + 178) = (176, 208), so the screen limit does not interfere.
    main.setGeometry(40, 30, 700, 520);
    main.show();
    QPoint at;
    QWidget* parent = nullptr;
    // Position and parent are read here because they belong to the open box; afterwards Escape
    // ends it.
    ui_test::whenModal([&](QWidget* modal) {
        at = modal->pos();
        parent = modal->parentWidget();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    // The parent passed is null, so the box has to find the main window by itself.
    EXPECT_EQ(MessageBoxW::showMessage(nullptr, 0, kTitle, QStringLiteral("t"), 1), 0);
    EXPECT_EQ(parent, &main);
    // Centred over the parent's frame position.
    EXPECT_EQ(at, QPoint(main.x() + (main.width() - 428) / 2, main.y() + (main.height() - 164) / 2));
}

// With the application key filter installed, Escape still reaches the box and
// closes it, and nobody is told "esc".
TEST(MessageBoxTest, EscapeClosesTheBoxUnderTheKeyFilter) {
    qApp->installEventFilter(AppInit::instance());
    // Connected before the box opens, so a key announced at any time while it is open would be
    // counted.
    QSignalSpy keys(AppInit::instance(), &AppInit::keyPressed);
    BoxView view;
    const int result =
        runAndFinish([]() { return MessageBoxW::showMessage(nullptr, 2, kTitle, QStringLiteral("t"), 3); },
                     {Finish::Key, 0, Qt::Key_Escape}, &view);
    qApp->removeEventFilter(AppInit::instance());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(keys.count(), 0);
}
