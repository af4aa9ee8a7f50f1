#include "orv/ui/video/view_type_select_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QTimer>
#include <QVBoxLayout>

#include "common/log/xlog.h"
#include "orv/ui/common/widget_utils.h"
#include "common/utils/time_utils.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/toast_widget.h"

namespace {

int64_t (*g_key_clock)() = now_ms;

const QString kAddFailed = QStringLiteral("添加自定义窗口分割失败！");
const QString kChooseOne = QStringLiteral("请选择一个自定义窗口分割！");

}  // namespace

// ---- UserViewItemWidget ------------------------------------------------------------

UserViewItemWidget::UserViewItemWidget(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 1, 1, 0);
    lableIcon_ = makeNamedLabel(this, "lableIcon");
    lableIcon_->setFixedSize(24, 24);
    checkSelect_ = new QCheckBox(this);
    checkSelect_->setObjectName(QStringLiteral("checkSelect"));
    checkSelect_->setFixedSize(10, 10);
    checkSelect_->hide();
    layout->addWidget(lableIcon_, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(checkSelect_, 0, 1, Qt::AlignRight | Qt::AlignTop);
    layout->setRowStretch(1, 1);
}

bool UserViewItemWidget::isChecked() const { return checkSelect_->isChecked(); }
void UserViewItemWidget::setChecked(bool checked) { checkSelect_->setChecked(checked); }
void UserViewItemWidget::setCheckVisible(bool visible) { checkSelect_->setVisible(visible); }

// ---- CreateViewTypeWidget ------------------------------------------------------------

void CreateViewTypeWidget::setKeyClock(int64_t (*clock)()) { g_key_clock = clock ? clock : now_ms; }

CreateViewTypeWidget::CreateViewTypeWidget(QWidget* parent, ViewTypeItem* item) : QDialog(parent), item_(item) {
    buildForm();
    frameless_ = makeFrameless(this);
    installEventFilter(this);
    for (QPushButton* b : {btnClose, btnCommonCancel, btnCommonOk})
        connect(b, &QPushButton::clicked, this, &CreateViewTypeWidget::onClicked);
    if (item_) {
        if (item_->name[0]) editName->setText(QString::fromUtf8(item_->name));
        if (item_->row > 0) editRow->setText(QString::number(item_->row));
        if (item_->col > 0) editCol->setText(QString::number(item_->col));
    }
    const QRegExp oneDigit(QStringLiteral("[%1-%2]").arg(1).arg(kMaxCells));
    editRow->setValidator(new QRegExpValidator(oneDigit, editRow));
    editCol->setValidator(new QRegExpValidator(oneDigit, editCol));
    labelNameTip->clear();
    labelRowTip->clear();
    labelColTip->clear();
    editName->setFocus();
}

CreateViewTypeWidget::~CreateViewTypeWidget() = default;

void CreateViewTypeWidget::buildForm() {
    setObjectName(QStringLiteral("CreateViewTypeWidget"));
    resize(428, 305);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeTitleBar(this, QStringLiteral("新增窗口分割"), &btnClose));

    auto* grid = new QGridLayout();
    grid->setContentsMargins(32, 10, 32, 10);
    grid->setVerticalSpacing(3);
    editName = new QLineEdit(this);
    editName->setObjectName(QStringLiteral("editName"));
    editName->setMinimumSize(200, 32);
    editName->setPlaceholderText(QStringLiteral("请输入10个字符内的名称"));
    editRow = new QLineEdit(this);
    editRow->setObjectName(QStringLiteral("editRow"));
    editRow->setPlaceholderText(QStringLiteral("请输入1-9的数字"));
    editCol = new QLineEdit(this);
    editCol->setObjectName(QStringLiteral("editCol"));
    editCol->setPlaceholderText(QStringLiteral("请输入1-9的数字"));
    labelNameTip = makeNamedLabel(this, "labelNameTip");
    labelRowTip = makeNamedLabel(this, "labelRowTip");
    labelColTip = makeNamedLabel(this, "labelColTip");
    grid->addWidget(makeNamedLabel(this, "labelName", QStringLiteral(" 名称：")), 0, 0);
    grid->addWidget(editName, 0, 1);
    grid->addWidget(labelNameTip, 1, 1);
    grid->addWidget(makeNamedLabel(this, "labelRow", QStringLiteral("行数：")), 2, 0);
    grid->addWidget(editRow, 2, 1);
    grid->addWidget(labelRowTip, 3, 1);
    grid->addWidget(makeNamedLabel(this, "labelCol", QStringLiteral("列数：")), 4, 0);
    grid->addWidget(editCol, 4, 1);
    grid->addWidget(labelColTip, 5, 1);
    outer->addLayout(grid);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    btnCommonCancel = makeNamedButton(this, "btnCommonCancel", QStringLiteral("取消"));
    btnCommonOk = makeNamedButton(this, "btnCommonOk", QStringLiteral("保存并使用"));
    buttons->addWidget(btnCommonCancel);
    buttons->addWidget(btnCommonOk);
    outer->addLayout(buttons);
}

bool CreateViewTypeWidget::showDialog(QWidget* parent, ViewTypeItem* item) {
    auto* dialog = new CreateViewTypeWidget(parent, item);
    dialog->exec();
    const bool saved = dialog->saved_;
    delete dialog;
    return saved;
}

bool CreateViewTypeWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape) {
            btnCommonCancel->click();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnCommonOk->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CreateViewTypeWidget::onClicked() {
    QObject* s = sender();
    if (s == btnClose || s == btnCommonCancel) {
        close();
        return;
    }
    if (s != btnCommonOk) return;
    labelNameTip->clear();
    labelRowTip->clear();
    labelColTip->clear();
    const QString name = editName->text();
    bool ok = false;
    int rows = editRow->text().toInt(&ok, 10);
    if (!ok) rows = 0;
    int cols = editCol->text().toInt(&ok, 10);
    if (!ok) cols = 0;
    if (name.isEmpty() || name.length() > kMaxNameLength) {
        editName->setFocus();
        if (name.length() > kMaxNameLength) labelNameTip->setText(QStringLiteral("最多支持10个字符"));
        return;
    }
    if (rows < 1 || rows > kMaxCells) {
        editRow->setFocus();
        return;
    }
    if (cols < 1 || cols > kMaxCells) {
        editCol->setFocus();
        return;
    }
    if (rows * cols > kMaxCells) {
        editCol->setFocus();
        labelColTip->setText(QStringLiteral("最多支持 %1 个窗口！").arg(kMaxCells));
        return;
    }
    if (item_) {
        const QByteArray utf8 = name.toUtf8();
        std::snprintf(item_->name, sizeof(item_->name), "%s", utf8.constData());
        item_->row = rows;
        item_->col = cols;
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
    : QDialog(parent), manager_(manager ? manager : ViewTypeManager::instance()) {
    buildForm();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The 13 and 16 splits are never offered.
    setFixedWidth(width() - 115);
    installEventFilter(this);
    manager_->load();
}

void ViewTypeSelectWidget::buildForm() {
    setObjectName(QStringLiteral("ViewTypeSelectWidget"));
    resize(520, 238);
    setMaximumWidth(677);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(makeTitleBar(this, QStringLiteral("窗口分割模式"), &btnClose, 30));

    outer->addWidget(makeNamedLabel(this, "label", QStringLiteral("标准分割")));
    auto* viewTypeGroup = new QWidget(this);
    viewTypeGroup->setObjectName(QStringLiteral("viewTypeGroup"));
    auto* groupLayout = new QHBoxLayout(viewTypeGroup);
    groupLayout->setSpacing(32);
    const struct {
        const char* name;
        int count;
    } standard[] = {{"btnViewType1", 1}, {"btnViewType4", 4},   {"btnViewType6", 6},  {"btnViewType8", 8},
                    {"btnViewType9", 9}, {"btnViewType13", 13}, {"btnViewType16", 16}};
    for (const auto& s : standard) {
        QPushButton* b = makeNamedButton(viewTypeGroup, s.name);
        b->setCheckable(true);
        groupLayout->addWidget(b);
        standardButtons_.append(b);
        standardCounts_.append(s.count);
        if (s.count == 13 || s.count == 16) b->hide();
    }
    groupLayout->addStretch();
    outer->addWidget(viewTypeGroup);
    auto* line = makeNamedLabel(this, "labelLine");
    line->setFixedHeight(1);
    outer->addWidget(line);

    auto* customTitle = new QHBoxLayout();
    customTitle->addWidget(makeNamedLabel(this, "label_2", QStringLiteral("自定义分割")));
    customTitle->addStretch();
    btnEdit = makeNamedButton(this, "btnEdit");
    btnDelete = makeNamedButton(this, "btnDelete");
    btnSetting = makeNamedButton(this, "btnSetting", QStringLiteral("管理"));
    customTitle->addWidget(btnEdit);
    customTitle->addWidget(btnDelete);
    customTitle->addWidget(btnSetting);
    outer->addLayout(customTitle);

    auto* customRow = new QHBoxLayout();
    customRow->setSpacing(32);
    customRow->setContentsMargins(32, 10, 28, 32);
    for (int i = 0; i < kMaxCustom; ++i) {
        auto* b = new UserViewItemWidget(this);
        b->setObjectName(QStringLiteral("btnUserViewType%1").arg(i + 1));
        b->setCheckable(true);
        customRow->addWidget(b);
        userButtons_.append(b);
    }
    btnCreate = makeNamedButton(this, "btnCreate");
    customRow->addWidget(btnCreate);
    customRow->addStretch();
    outer->addLayout(customRow);

    for (QPushButton* b : standardButtons_) connect(b, &QPushButton::clicked, this, &ViewTypeSelectWidget::btnClicked);
    for (UserViewItemWidget* b : userButtons_)
        connect(b, &QPushButton::clicked, this, &ViewTypeSelectWidget::btnClicked);
    for (QPushButton* b : {btnClose, btnEdit, btnDelete, btnSetting, btnCreate})
        connect(b, &QPushButton::clicked, this, &ViewTypeSelectWidget::btnClicked);
    btnEdit->hide();
    btnDelete->hide();
}

QPushButton* ViewTypeSelectWidget::button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

void ViewTypeSelectWidget::uncheckAll() {
    for (QPushButton* b : standardButtons_) b->setChecked(false);
    for (UserViewItemWidget* b : userButtons_) b->QPushButton::setChecked(false);
}

void ViewTypeSelectWidget::setManageMode(bool on) {
    manageMode_ = on;
    btnSetting->setText(on ? QStringLiteral("取消") : QStringLiteral("管理"));
    btnEdit->setVisible(on);
    btnDelete->setVisible(on);
    std::vector<std::shared_ptr<ViewTypeItem>> items;
    manager_->getViewTypes(items);
    btnCreate->setVisible(!on && static_cast<int>(items.size()) < kMaxCustom);
    for (UserViewItemWidget* b : userButtons_) {
        b->setCheckVisible(on);
        b->setChecked(false);
    }
}

QStringList ViewTypeSelectWidget::tickedKeys() const {
    QStringList keys;
    for (UserViewItemWidget* b : userButtons_)
        if (!b->isHidden() && b->isChecked()) keys.append(b->property("key").toString());
    return keys;
}

void ViewTypeSelectWidget::reactivate() { activateWindow(); }

void ViewTypeSelectWidget::saveOrTell() {
    if (!manager_->save()) showToastTip(kAddFailed);
}

void ViewTypeSelectWidget::btnClicked() {
    QObject* s = sender();
    const int standard = standardButtons_.indexOf(qobject_cast<QPushButton*>(s));
    if (standard >= 0) {
        setManageMode(false);
        uncheckAll();
        standardButtons_[standard]->setChecked(true);
        emit viewTypeChange(QString(), standardCounts_[standard], -1, -1);
        hide();
        return;
    }
    if (auto* user = qobject_cast<UserViewItemWidget*>(s)) {
        if (manageMode_) {
            user->QPushButton::setChecked(false);
            return;
        }
        const QString key = user->property("key").toString();
        int rows = 0, cols = 0;
        if (manager_->getViewTypeSize(key.toUtf8().constData(), &rows, &cols) && rows > 0 && cols > 0) {
            uncheckAll();
            user->QPushButton::setChecked(true);
            emit viewTypeChange(key, -1, rows, cols);
        }
        hide();
        return;
    }
    if (s == btnClose) {
        hide();
    } else if (s == btnCreate) {
        ViewTypeItem item;
        ++modalDepth_;
        const bool saved = CreateViewTypeWidget::showDialog(parentWidget(), &item);
        --modalDepth_;
        reactivate();
        if (!saved) return;
        if (manager_->addViewType(item.key, item.name, item.row, item.col)) {
            saveOrTell();
            hide();
            emit viewTypeChange(QString::fromUtf8(item.key), -1, item.row, item.col);
        } else {
            showToastTip(kAddFailed);
        }
    } else if (s == btnEdit) {
        const QStringList keys = tickedKeys();
        if (keys.size() == 1) {
            ViewTypeItem item;
            const QByteArray key = keys.first().toUtf8();
            if (!manager_->getViewType(key.constData(), &item)) return;
            ++modalDepth_;
            const bool saved = CreateViewTypeWidget::showDialog(parentWidget(), &item);
            --modalDepth_;
            reactivate();
            if (!saved) return;
            if (manager_->updateViewType(key.constData(), item.name, item.row, item.col)) {
                saveOrTell();
                setManageMode(false);
                hide();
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
    } else if (s == btnDelete) {
        const QStringList keys = tickedKeys();
        ++modalDepth_;
        if (!keys.isEmpty()) {
            const int answer = MessageBoxW::showMessage(nullptr, 4, QStringLiteral("KavroLumora"),
                                                        QStringLiteral("确定要删除自定义的窗口分割吗？"), 1 | 2, 1);
            --modalDepth_;
            if (answer == 1) {
                bool allSaved = true;
                for (const QString& k : keys)
                    if (manager_->removeViewType(k.toUtf8().constData()) && !manager_->save()) allSaved = false;
                uncheckAll();
                if (QPushButton* four = button("btnViewType4")) four->setChecked(true);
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
    } else if (s == btnSetting) {
        setManageMode(!manageMode_);
    }
}

void ViewTypeSelectWidget::setCurrent(const QString& key, int count, int customColumns) {
    uncheckAll();
    std::vector<std::shared_ptr<ViewTypeItem>> items;
    manager_->getViewTypes(items);
    btnCreate->setHidden(static_cast<int>(items.size()) >= kMaxCustom);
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
    QTimer::singleShot(kToastMs, this, [this] {
        --modalDepth_;
        reactivate();
    });
}

bool ViewTypeSelectWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::ActivationChange && !isActiveWindow() && modalDepth_ == 0) hide();
    return QDialog::eventFilter(watched, event);
}

void ViewTypeSelectWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    modalDepth_ = 0;
    setManageMode(false);
    btnCreate->show();
}
