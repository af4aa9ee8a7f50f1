/*
 * Shows the picker for how the live page is divided into cells, and the dialog that creates or
 * edits a custom split. Each picker button lands in one slot, which looks its sender up in a table
 * of handlers filled by the constructor; a handler that makes a choice emits viewTypeChange and
 * hides the picker. setCurrent has to run before custom buttons can be used, because it stores on
 * them the "key" property that choosing, editing and deleting read. The picker hides itself when
 * it loses activation, so code that opens another window raises modalDepth_ first. The dialog only
 * fills a ViewTypeItem, and the picker passes that on to the manager.
 */
#include "orv/ui/video/view_type_select_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QTimer>

#include "common/log/xlog.h"
#include "orv/ui/common/widget_utils.h"
#include "common/utils/time_utils.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/toast_widget.h"
#include "ui_create_view_type_widget.h"
#include "ui_user_view_item_widget.h"
#include "ui_view_type_select_widget.h"

namespace {

// Shared by all dialogs in the process: a clock set through setKeyClock stays in force until it is
// called again, and passing null brings now_ms back.
int64_t (*g_key_clock)() = now_ms;

const QString kAddFailed = QStringLiteral("添加自定义窗口分割失败！");
const QString kChooseOne = QStringLiteral("请选择一个自定义窗口分割！");

// The 13 and 16 splits stay in the form but are never offered: the picker is
// this much narrower than its form, and their buttons are hidden.
constexpr int kUnofferedSplitsWidth = 115;

}  // namespace

// ---- UserViewItemWidget ------------------------------------------------------------

UserViewItemWidget::UserViewItemWidget(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_StyledBackground);
    // The form only places the icon and the check box; the owner names the button.
    const QString name = objectName();
    // The form object can go away with the constructor, since setupUi makes the icon and the check
    // box children of this button. The two pointers taken from it stay valid as long as the button
    // lives.
    Ui::UserViewItemWidget form;
    form.setupUi(this);
    setObjectName(name);
    lableIcon_ = form.lableIcon;
    checkSelect_ = form.checkSelect;
}

// These hide the non-virtual functions of QPushButton, so the static type decides which state is
// touched. Through a UserViewItemWidget pointer it is the manage-mode tick; with the QPushButton::
// qualifier, or through a QPushButton pointer, it is the button's own highlight. The picker uses
// both.
bool UserViewItemWidget::isChecked() const { return checkSelect_->isChecked(); }
void UserViewItemWidget::setChecked(bool checked) { checkSelect_->setChecked(checked); }
void UserViewItemWidget::setCheckVisible(bool visible) { checkSelect_->setVisible(visible); }

// ---- CreateViewTypeWidget ------------------------------------------------------------

void CreateViewTypeWidget::setKeyClock(int64_t (*clock)()) { g_key_clock = clock ? clock : now_ms; }

// The item stays the caller's and must outlive the dialog. With a null item the fields start blank
// and save() only reports success, writing nothing.
CreateViewTypeWidget::CreateViewTypeWidget(QWidget* parent, ViewTypeItem* item)
    : QDialog(parent), ui_(new Ui::CreateViewTypeWidget), item_(item) {
    ui_->setupUi(this);
    frameless_ = makeFrameless(this);
    // Return and Escape reach whichever widget has the focus first: a
    // focused 取消 would take Return as its own click. The dialog sees them
    // before any of its widgets does.
    installEventFilter(this);
    // Runs after setupUi because findChildren sees only widgets that already exist; one added
    // later would handle Return and Escape itself.
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    ui_->btnCommonOk->setDefault(true);
    clickHandlers_.add(ui_->btnClose, [this] { closeUnsaved(); });
    clickHandlers_.add(ui_->btnCommonCancel, [this] { closeUnsaved(); });
    clickHandlers_.add(ui_->btnCommonOk, [this] { save(); });
    for (QPushButton* b : {ui_->btnClose, ui_->btnCommonCancel, ui_->btnCommonOk})
        connect(b, &QPushButton::clicked, this, &CreateViewTypeWidget::onClicked);
    if (item_) {
        if (item_->name[0]) ui_->editName->setText(QString::fromUtf8(item_->name));
        if (item_->row > 0) ui_->editRow->setText(QString::number(item_->row));
        if (item_->col > 0) ui_->editCol->setText(QString::number(item_->col));
    }
    // The pattern comes out as [1-9], one character. It works only while kMaxCells is a single
    // digit: with 12 it would read [1-12], which matches just 1 and 2.
    const QRegExp oneDigit(QStringLiteral("[%1-%2]").arg(1).arg(kMaxCells));
    ui_->editRow->setValidator(new QRegExpValidator(oneDigit, ui_->editRow));
    ui_->editCol->setValidator(new QRegExpValidator(oneDigit, ui_->editCol));
    ui_->labelNameTip->clear();
    ui_->labelRowTip->clear();
    ui_->labelColTip->clear();
    ui_->editName->setFocus();
}

CreateViewTypeWidget::~CreateViewTypeWidget() { delete ui_; }

bool CreateViewTypeWidget::showDialog(QWidget* parent, ViewTypeItem* item) {
    auto* dialog = new CreateViewTypeWidget(parent, item);
    dialog->exec();
    // Read before the delete. Only save() sets the flag, so leaving by Escape or the close button
    // reports false.
    const bool saved = dialog->saved_;
    delete dialog;
    return saved;
}

// Both keys become a click() on the matching button and so take the same path as the mouse.
// Returning true keeps the key from also reaching QDialog's own Return and Escape handling.
bool CreateViewTypeWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == this || isAncestorOf(qobject_cast<QWidget*>(watched)))) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            ui_->btnCommonCancel->click();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui_->btnCommonOk->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CreateViewTypeWidget::onClicked() {
    // sender() is the clicked button only while its signal is being delivered, so this slot has to
    // be reached through clicked and not by a direct call.
    clickHandlers_.run(sender());
}

void CreateViewTypeWidget::closeUnsaved() { close(); }

// Checks name, rows, columns and then their product. The first failure moves the focus to the
// field concerned and returns with the dialog still open, and the item is written only after every
// check has passed.
void CreateViewTypeWidget::save() {
    ui_->labelNameTip->clear();
    ui_->labelRowTip->clear();
    ui_->labelColTip->clear();
    const QString name = ui_->editName->text();
    bool ok = false;
    // An empty or unreadable field counts as 0, which the range check below turns down.
    int rows = ui_->editRow->text().toInt(&ok, 10);
    if (!ok) rows = 0;
    int cols = ui_->editCol->text().toInt(&ok, 10);
    if (!ok) cols = 0;
    // length() counts UTF-16 units: a common Chinese character is one, an emoji outside the basic
    // plane is two. An empty name gets the focus but no tip.
    if (name.isEmpty() || name.length() > kMaxNameLength) {
        ui_->editName->setFocus();
        if (name.length() > kMaxNameLength) ui_->labelNameTip->setText(QStringLiteral("最多支持10个字符"));
        return;
    }
    if (rows < 1 || rows > kMaxCells) {
        ui_->editRow->setFocus();
        return;
    }
    if (cols < 1 || cols > kMaxCells) {
        ui_->editCol->setFocus();
        return;
    }
    // Each number can be in range while the grid is too large: 3 by 3 gives 9 and passes, 2 by 5
    // gives 10 and stops here.
    if (rows * cols > kMaxCells) {
        ui_->editCol->setFocus();
        ui_->labelColTip->setText(QStringLiteral("最多支持 %1 个窗口！").arg(kMaxCells));
        return;
    }
    if (item_) {
        const QByteArray utf8 = name.toUtf8();
        // Ten UTF-16 units can take up to 30 bytes in UTF-8, plus the terminator. snprintf cuts
        // whatever exceeds the array and still terminates it.
        std::snprintf(item_->name, sizeof(item_->name), "%s", utf8.constData());
        item_->row = rows;
        item_->col = cols;
        // Only a new split gets a key. One being edited keeps its own, because the manager's entry
        // and the receivers of viewTypeChange know it by that key.
        if (!item_->key[0]) {
            const std::string key = ViewTypeManager::makeKey(item_->name, rows, cols, g_key_clock());
            std::snprintf(item_->key, sizeof(item_->key), "%s", key.c_str());
        }
    }
    saved_ = true;
    close();
}

// ---- ViewTypeSelectWidget ------------------------------------------------------------

ViewTypeSelectWidget::ViewTypeSelectWidget(QWidget* parent, ViewTypeManager* manager)
    : QDialog(parent), ui_(new Ui::ViewTypeSelectWidget), manager_(manager ? manager : ViewTypeManager::instance()) {
    ui_->setupUi(this);
    const struct {
        QPushButton* button;
        int count;
        bool offered;
    } standard[] = {{ui_->btnViewType1, 1, true},   {ui_->btnViewType4, 4, true}, {ui_->btnViewType6, 6, true},
                    {ui_->btnViewType8, 8, true},   {ui_->btnViewType9, 9, true}, {ui_->btnViewType13, 13, false},
                    {ui_->btnViewType16, 16, false}};
    for (const auto& s : standard) {
        // Taken before the appends, so it is the position of this button in both parallel lists.
        // The button for 6 cells gets index 2, and standardCounts_[2] is 6.
        const int index = standardButtons_.size();
        standardButtons_.append(s.button);
        standardCounts_.append(s.count);
        if (!s.offered) s.button->hide();
        clickHandlers_.add(s.button, [this, index] { chooseStandard(index); });
    }
    // Position in this list matters: setCurrent gives the manager's first split to the first
    // button, and so on. The number of buttons has to match kMaxCustom.
    userButtons_ = {ui_->btnUserViewType1, ui_->btnUserViewType2, ui_->btnUserViewType3, ui_->btnUserViewType4};
    for (UserViewItemWidget* b : userButtons_) clickHandlers_.add(b, [this, b] { chooseCustom(b); });
    clickHandlers_.add(ui_->btnClose, [this] { hide(); });
    clickHandlers_.add(ui_->btnCreate, [this] { createCustom(); });
    clickHandlers_.add(ui_->btnEdit, [this] { editCustom(); });
    clickHandlers_.add(ui_->btnDelete, [this] { deleteCustom(); });
    clickHandlers_.add(ui_->btnSetting, [this] { toggleManageMode(); });
    for (QPushButton* b : standardButtons_) connect(b, &QPushButton::clicked, this, &ViewTypeSelectWidget::btnClicked);
    for (UserViewItemWidget* b : userButtons_)
        connect(b, &QPushButton::clicked, this, &ViewTypeSelectWidget::btnClicked);
    for (QPushButton* b : {ui_->btnClose, ui_->btnEdit, ui_->btnDelete, ui_->btnSetting, ui_->btnCreate})
        connect(b, &QPushButton::clicked, this, &ViewTypeSelectWidget::btnClicked);
    ui_->btnEdit->hide();
    ui_->btnDelete->hide();

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedWidth(width() - kUnofferedSplitsWidth);
    installEventFilter(this);
    // This fills the manager only. Which custom buttons are visible, and which keys they carry, is
    // settled in setCurrent.
    manager_->load();
}

ViewTypeSelectWidget::~ViewTypeSelectWidget() { delete ui_; }

QPushButton* ViewTypeSelectWidget::button(const char* objectName) const {
    // Null when no push button has that name. The custom buttons are found too, as they derive
    // from QPushButton.
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

// Clears the highlights and leaves the manage-mode ticks alone; setManageMode resets those.
void ViewTypeSelectWidget::uncheckAll() {
    for (QPushButton* b : standardButtons_) b->setChecked(false);
    for (UserViewItemWidget* b : userButtons_) b->QPushButton::setChecked(false);
}

// Ticks are cleared on every switch, so none carries over into a later delete. The create button
// needs manage mode off and a free place: with 3 stored splits it shows, with 4 it does not.
void ViewTypeSelectWidget::setManageMode(bool on) {
    manageMode_ = on;
    ui_->btnSetting->setText(on ? QStringLiteral("取消") : QStringLiteral("管理"));
    ui_->btnEdit->setVisible(on);
    ui_->btnDelete->setVisible(on);
    std::vector<std::shared_ptr<ViewTypeItem>> items;
    manager_->getViewTypes(items);
    ui_->btnCreate->setVisible(!on && static_cast<int>(items.size()) < kMaxCustom);
    for (UserViewItemWidget* b : userButtons_) {
        b->setCheckVisible(on);
        b->setChecked(false);
    }
}

// Hidden buttons are skipped because setCurrent hides an unused one without clearing its "key",
// which may still name a removed split.
QStringList ViewTypeSelectWidget::tickedKeys() const {
    QStringList keys;
    for (UserViewItemWidget* b : userButtons_)
        if (!b->isHidden() && b->isChecked()) keys.append(b->property("key").toString());
    return keys;
}

// The create/edit dialog is the picker's own (showDialog(this, ...)): a
// window manager keeps the picker under it and above the main window, and
// hands the focus back to the picker when it closes. Owned by the main
// window, the dialog raised the main window over the picker, which stayed
// there, out of sight, once the dialog had closed.
void ViewTypeSelectWidget::reactivate() { activateWindow(); }

void ViewTypeSelectWidget::saveOrTell() {
    if (!manager_->save()) showToastTip(kAddFailed);
}

void ViewTypeSelectWidget::btnClicked() {
    clickHandlers_.run(sender());
}

// Choosing a standard split works in manage mode as well and ends it, whereas chooseCustom refuses
// to choose there.
void ViewTypeSelectWidget::chooseStandard(int index) {
    setManageMode(false);
    uncheckAll();
    standardButtons_[index]->setChecked(true);
    emit viewTypeChange(QString(), standardCounts_[index], -1, -1);
    hide();
}

void ViewTypeSelectWidget::chooseCustom(UserViewItemWidget* user) {
    if (manageMode_) {
        // A click toggles a checkable button before this slot runs, so the highlight is taken
        // back. The tick that edit and delete look at is separate.
        user->QPushButton::setChecked(false);
        return;
    }
    const QString key = user->property("key").toString();
    int rows = 0, cols = 0;
    // When the lookup fails or a size is not positive, nothing is emitted and the picker just
    // hides.
    if (manager_->getViewTypeSize(key.toUtf8().constData(), &rows, &cols) && rows > 0 && cols > 0) {
        uncheckAll();
        user->QPushButton::setChecked(true);
        emit viewTypeChange(key, -1, rows, cols);
    }
    hide();
}

void ViewTypeSelectWidget::createCustom() {
    ViewTypeItem item;
    // The dialog takes the activation away from the picker. While the depth is not 0, eventFilter
    // does not answer that by hiding the picker under its own dialog.
    ++modalDepth_;
    const bool saved = CreateViewTypeWidget::showDialog(this, &item);
    --modalDepth_;
    reactivate();
    if (!saved) return;
    // When the manager refuses the split, nothing is saved or emitted and the picker stays open
    // under the toast. A failed save does not stop the choice: the new split is still emitted.
    if (manager_->addViewType(item.key, item.name, item.row, item.col)) {
        saveOrTell();
        hide();
        emit viewTypeChange(QString::fromUtf8(item.key), -1, item.row, item.col);
    } else {
        showToastTip(kAddFailed);
    }
}

void ViewTypeSelectWidget::editCustom() {
    const QStringList keys = tickedKeys();
    // Editing needs exactly one tick; none or several lead to the tip instead.
    if (keys.size() == 1) {
        ViewTypeItem item;
        const QByteArray key = keys.first().toUtf8();
        // The dialog works on this local copy, so cancelling leaves the manager's entry as it was.
        if (!manager_->getViewType(key.constData(), &item)) return;
        ++modalDepth_;
        const bool saved = CreateViewTypeWidget::showDialog(this, &item);
        --modalDepth_;
        reactivate();
        if (!saved) return;
        if (manager_->updateViewType(key.constData(), item.name, item.row, item.col)) {
            saveOrTell();
            setManageMode(false);
            hide();
            // The edited split becomes the chosen one, even if another was in use before. Its key
            // is unchanged, so the ticked key still names it.
            emit viewTypeChange(keys.first(), -1, item.row, item.col);
        } else {
            showToastTip(kAddFailed);
        }
    } else {
        ++modalDepth_;
        MessageBoxW::showTip(nullptr, 4, QStringLiteral("KavroLumora"), kChooseOne);
        reactivate();
        --modalDepth_;
    }
}

void ViewTypeSelectWidget::deleteCustom() {
    const QStringList keys = tickedKeys();
    ++modalDepth_;
    if (!keys.isEmpty()) {
        const int answer = MessageBoxW::showMessage(nullptr, 4, QStringLiteral("KavroLumora"),
                                                    QStringLiteral("确定要删除自定义的窗口分割吗？"), 1 | 2, 1);
        --modalDepth_;
        if (answer == 1) {
            bool allSaved = true;
            // A failed save does not stop the loop: the remaining splits are still removed, and
            // one toast covers all failures. Saving happens after each successful removal, so
            // three ticked splits can mean three saves.
            for (const QString& k : keys)
                if (manager_->removeViewType(k.toUtf8().constData()) && !manager_->save()) allSaved = false;
            uncheckAll();
            // The view falls back to 4 cells whether or not a deleted split was the one in use.
            // Manage mode is left on here; showEvent ends it at the next opening.
            ui_->btnViewType4->setChecked(true);
            if (!allSaved) showToastTip(kAddFailed);
            emit viewTypeChange(QString(), 4, -1, -1);
            hide();
        } else {
            reactivate();
        }
    } else {
        MessageBoxW::showTip(nullptr, 4, QStringLiteral("KavroLumora"), kChooseOne);
        reactivate();
        --modalDepth_;
    }
}

void ViewTypeSelectWidget::toggleManageMode() { setManageMode(!manageMode_); }

// Ties the custom buttons to the manager's present splits first and sets the highlight after,
// since the highlight is found by the keys just stored.
void ViewTypeSelectWidget::setCurrent(const QString& key, int count, int customColumns) {
    uncheckAll();
    std::vector<std::shared_ptr<ViewTypeItem>> items;
    manager_->getViewTypes(items);
    ui_->btnCreate->setHidden(static_cast<int>(items.size()) >= kMaxCustom);
    for (int i = 0; i < userButtons_.size(); ++i) {
        UserViewItemWidget* b = userButtons_[i];
        if (i < static_cast<int>(items.size())) {
            b->setProperty("key", QString::fromUtf8(items[i]->key));
            setPlatformToolTip(b, QString::fromUtf8(items[i]->name));
            b->show();
        } else {
            b->hide();
        }
    }
    if (customColumns <= 0 || key.isEmpty()) {
        // A count of 6 highlights its button. A count of 5 is not in the list, and 13 is in it but
        // its button is hidden, so both leave nothing highlighted.
        const int at = standardCounts_.indexOf(count);
        if (at >= 0 && !standardButtons_[at]->isHidden()) standardButtons_[at]->setChecked(true);
    } else {
        for (UserViewItemWidget* b : userButtons_)
            if (!b->isHidden() && b->property("key").toString() == key) b->QPushButton::setChecked(true);
    }
    update();
}

void ViewTypeSelectWidget::showToastTip(const QString& text) {
    ++modalDepth_;
    ToastWidget::showToast(this, text, kToastMs, true);
    // The depth stays raised until the timer fires, so the picker does not hide for a lost
    // activation while the toast is up. With this as context, Qt drops the call if the picker is
    // destroyed first.
    QTimer::singleShot(kToastMs, this, [this] {
        --modalDepth_;
        reactivate();
    });
}

bool ViewTypeSelectWidget::eventFilter(QObject* watched, QEvent* event) {
    // Gives the picker the manner of a popup: clicking elsewhere closes it, unless the activation
    // went to something the picker opened itself.
    if (watched == this && event->type() == QEvent::ActivationChange && !isActiveWindow() && modalDepth_ == 0) hide();
    return QDialog::eventFilter(watched, event);
}

void ViewTypeSelectWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    modalDepth_ = 0;
    setManageMode(false);
    ui_->btnCreate->show();
}
