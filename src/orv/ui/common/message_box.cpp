/*
 * Builds a message box with three button slots, runs it modally and returns the flag of the
 * clicked button. The static show functions end in the constructor followed by runModal, which
 * owns the box from then on. A slot's flag is kept as user data on its button, and the click
 * handler copies it to clicked_ before it accepts the dialog. Flag 0 marks an unused, hidden slot
 * and is also the result when no button was clicked.
 */
#include "orv/ui/common/message_box.h"

#include <QMainWindow>
#include <QPushButton>
#include <QShowEvent>

#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_message_box.h"

// The user-data calls of QObject are deprecated in Qt 5; the warning stays off up to the matching
// pop at the end.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace {

constexpr int kTitleHeight = 32;
// Text lines the built height holds; each further line adds a font height
// plus this much.
constexpr int kLinesWithoutGrowth = 3;
constexpr int kLineGrowthExtra = 20;

// Reads 0 when nothing is stored. The cast is unchecked, so this id must hold nothing but
// UserDataObject<int>.
int intUserData(const QObject* object) {
    auto* data = static_cast<UserDataObject<int>*>(object->userData(MessageBox::kUserDataId));
    return data ? data->value : 0;
}

void setIntUserData(QObject* object, int value) {
    auto* data = static_cast<UserDataObject<int>*>(object->userData(MessageBox::kUserDataId));
    if (data)
        data->value = value;
    else
        object->setUserData(MessageBox::kUserDataId, new UserDataObject<int>(value));
}

// Clearing the slot after the delete keeps QObject's own clean-up from deleting the same object
// again.
void deleteUserData(QObject* object) {
    delete object->userData(MessageBox::kUserDataId);
    object->setUserData(MessageBox::kUserDataId, nullptr);
}

QString iconPath(int icon) {
    switch (icon) {
        case MessageBox::Information:
            return QStringLiteral(":images/icon_msgbox_information.png");
        case MessageBox::Warning:
            return QStringLiteral(":images/icon_msgbox_warning.png");
        case MessageBox::Critical:
            return QStringLiteral(":images/icon_msgbox_error.png");
        case MessageBox::Question:
            return QStringLiteral(":images/icon_msgbox_question.png");
        default:
            return QString();
    }
}

}  // namespace

MessageBox::MessageBox(QWidget* parent, int icon, const QString& title, const QString& text, int flag0,
                       const QString& caption0, bool default0, int flag1, const QString& caption1, bool default1,
                       int flag2, const QString& caption2, bool default2, int defaultButton, const QString& checkText,
                       bool checked)
    : QDialog(parent), ui_(new Ui::MessageBox) {
    ui_->setupUi(this);
    if (!parent) {
        if (QMainWindow* main = findMainWindow()) setParent(main);
    }
    // Must come after setParent, which drops the window type and would leave the box embedded in
    // the main window as a child widget.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);

    frameless_ = new FramelessHelper(this);
    frameless_->addWidget(this);
    frameless_->setTitleHeight(kTitleHeight);
    frameless_->setMovable(false);
    frameless_->setResizable(false);
    setMouseTracking(true);

    setIcon(icon);
    setTitle(title);
    setText(text);

    buttons_[0] = ui_->buttonBtn0;
    buttons_[1] = ui_->buttonBtn1;
    buttons_[2] = ui_->buttonBtn2;
    const int flags[3] = {flag0, flag1, flag2};
    const QString captions[3] = {caption0, caption1, caption2};
    const bool defaults[3] = {default0, default1, default2};
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = buttons_[i];
        // Needs buttons_[i] to be filled already, because setButtonFlag finds the button through
        // that array. It also hides the slot when the flag is 0.
        setButtonFlag(i, flags[i]);
        b->setText(captions[i].isEmpty() ? standardCaption(flags[i]) : captions[i]);
        connect(b, &QPushButton::clicked, this, [this, b]() {
            // The flag is read at click time, so a later setButtonFlag changes the result too. It
            // is stored before accept(), which ends the exec() that runModal waits in.
            clicked_ = intUserData(b);
            accept();
        });
        b->setCheckable(true);
        b->setChecked(defaults[i]);
        // Return answers with the default button only. Left automatic, Qt
        // gives Return to whichever button follows the focused widget (the
        // check box once it is clicked), a button that is not drawn as the
        // default and may even be hidden.
        b->setAutoDefault(false);
    }
    // Only a used slot can be the default: a default of 0 names no button.
    for (int i = 0; i < 3; ++i) {
        if (flags[i] != 0 && flags[i] == defaultButton) {
            buttons_[i]->setDefault(true);
            buttons_[i]->setFocus(Qt::OtherFocusReason);
            break;
        }
    }

    // Counts line breaks only, not lines made by word wrapping; blank lines count too. With 5
    // lines and a font height of 16, the box grows by (5 - 3) * (16 + 20) = 72 pixels.
    const int lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts).size();
    if (lines > kLinesWithoutGrowth) {
        const int lineHeight = ui_->textLbl->fontMetrics().height() + kLineGrowthExtra;
        resize(width(), height() + (lines - kLinesWithoutGrowth) * lineHeight);
    }

    setCheckText(checkText);
    setChecked(checked);
}

// The user data goes first because the icon label is reached through ui_. Deleting ui_ frees just
// the struct of pointers; the widgets are children of the box and go with it afterwards.
MessageBox::~MessageBox() {
    for (QPushButton* b : buttons_) deleteUserData(b);
    deleteUserData(ui_->iconImg);
    delete ui_;
}

QString MessageBox::standardCaption(int flag) {
    switch (flag) {
        case Ok:
            return QStringLiteral("确定");
        case Cancel:
            return QStringLiteral("取消");
        case Yes:
            return QStringLiteral("是");
        case No:
            return QStringLiteral("否");
        case Abort:
            return QStringLiteral("终止");
        case Retry:
            return QStringLiteral("重试");
        case Ignore:
            return QStringLiteral("忽略");
        default:
            return QString();
    }
}

// Takes a box made with new and deletes it, so the result and the check state are read before
// that. The check state is written back however the box was closed, Escape included.
int MessageBox::runModal(MessageBox* box, bool* checked) {
    box->exec();
    const int result = box->clickedButton();
    if (checked) *checked = box->isChecked();
    delete box;
    return result;
}

int MessageBox::showTip(QWidget* parent, int icon, const QString& title, const QString& text,
                        const QString& okCaption) {
    auto* box = new MessageBox(parent, icon, title, text, Ok, okCaption.isEmpty() ? standardCaption(Ok) : okCaption,
                               true, 0, QString(), false, 0, QString(), false, Ok, QString(), false);
    return runModal(box, nullptr);
}

int MessageBox::showMessageEx(QWidget* parent, int icon, const QString& title, const QString& text, int buttons,
                              const QString& caption0, const QString& caption1, const QString& caption2,
                              int defaultButton, const QString& checkText, bool* checked) {
    // Each slot takes one flag, the first match in the order tested, and drops the rest. For
    // buttons = 7 (Ok, Cancel, Yes) slot 0 gets Ok, slot 1 gets Cancel, and Yes is not shown.
    const int flag0 = (buttons & Ok) ? Ok : (buttons & Yes) ? Yes : 0;
    const int flag1 = (buttons & Cancel) ? Cancel : (buttons & No) ? No : 0;
    const int flag2 = (buttons & Abort) ? Abort : (buttons & Retry) ? Retry : (buttons & Ignore) ? Ignore : 0;
    // Without a stated default, slot 0 takes the role: buttons = 12 (Yes, No) makes Yes (4) the
    // default. If slot 0 is unused, no button becomes the default.
    if (defaultButton == 0 && flag0 != 0) defaultButton = flag0;
    auto isDefault = [defaultButton](int flag) { return flag != 0 && flag == defaultButton; };
    return showMessageFull(parent, icon, title, text, flag0, caption0, isDefault(flag0), flag1, caption1,
                           isDefault(flag1), flag2, caption2, isDefault(flag2), defaultButton, checkText, checked);
}

int MessageBox::showMessageFull(QWidget* parent, int icon, const QString& title, const QString& text, int flag0,
                                const QString& caption0, bool default0, int flag1, const QString& caption1,
                                bool default1, int flag2, const QString& caption2, bool default2, int defaultButton,
                                const QString& checkText, bool* checked) {
    // checked is both input and output: its value presets the check box and runModal overwrites
    // it. Null starts the box unchecked.
    auto* box = new MessageBox(parent, icon, title, text, flag0, caption0, default0, flag1, caption1, default1, flag2,
                               caption2, default2, defaultButton, checkText, checked ? *checked : false);
    return runModal(box, checked);
}

int MessageBox::showMessage(QWidget* parent, int icon, const QString& title, const QString& text, int buttons,
                            int defaultButton, const QString& checkText, bool* checked) {
    // The empty captions make the constructor fall back to standardCaption for each slot.
    return showMessageEx(parent, icon, title, text, buttons, QString(), QString(), QString(), defaultButton, checkText,
                         checked);
}

// The one range check for slot numbers; the accessors below rely on the null it returns for a bad
// index.
QPushButton* MessageBox::button(int index) const { return index >= 0 && index < 3 ? buttons_[index] : nullptr; }

int MessageBox::buttonFlag(int index) const {
    const QPushButton* b = button(index);
    return b ? intUserData(b) : 0;
}

// Changes the click result and the visibility but not the caption, which setButtonText sets.
void MessageBox::setButtonFlag(int index, int flag) {
    QPushButton* b = button(index);
    if (!b) return;
    setIntUserData(b, flag);
    b->setVisible(flag != 0);
}

QString MessageBox::buttonText(int index) const {
    const QPushButton* b = button(index);
    return b ? b->text() : QString();
}

void MessageBox::setButtonText(int index, const QString& text) {
    if (QPushButton* b = button(index)) b->setText(text);
}

bool MessageBox::isButtonChecked(int index) const {
    const QPushButton* b = button(index);
    return b && b->isChecked();
}

void MessageBox::setButtonChecked(int index, bool checked) {
    QPushButton* b = button(index);
    if (!b) return;
    // Qt ignores setChecked on a button that is not checkable, so this has to come first.
    b->setCheckable(true);
    b->setChecked(checked);
}

int MessageBox::icon() const { return intUserData(ui_->iconImg); }

void MessageBox::setIcon(int icon) {
    // The number is stored as given, so icon() returns even an unknown one, for which no picture
    // is shown.
    setIntUserData(ui_->iconImg, icon);
    const QString path = iconPath(icon);
    if (path.isEmpty()) {
        ui_->iconImg->clear();
        ui_->iconImg->setVisible(false);
    } else {
        ui_->iconImg->setPixmap(loadPicture(path));
        ui_->iconImg->setVisible(true);
    }
}

QString MessageBox::text() const { return ui_->textLbl->text(); }

// Callers pass platform text (an enterprise name, release notes): never
// read as markup.
void MessageBox::setText(const QString& text) { setPlatformText(ui_->textLbl, text); }

QString MessageBox::title() const { return windowTitle(); }

void MessageBox::setTitle(const QString& title) { setWindowTitle(title); }

QString MessageBox::checkText() const { return ui_->checkCkb->text(); }

void MessageBox::setCheckText(const QString& text) {
    ui_->checkCkb->setText(text);
    ui_->checkCkb->setVisible(!text.isEmpty());
}

bool MessageBox::isChecked() const { return ui_->checkCkb->isChecked(); }

void MessageBox::setChecked(bool checked) { ui_->checkCkb->setChecked(checked); }

void MessageBox::showEvent(QShowEvent* event) {
    // QDialog may place the window itself in its show handling, so centring comes after it to have
    // the last word.
    QDialog::showEvent(event);
    centerOnParent(this);
}

QT_WARNING_POP
