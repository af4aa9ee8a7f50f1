#include "orv/ui/topbar/top_bar_widget.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "common/utils/file_utils.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/list_combo_box.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orv/ui/setting/setting_dialog.h"
#include "orv/ui/topbar/acount_widget.h"
#include "orv/ui/video/event/video_download_widget.h"

namespace {

const QString kTitle = QStringLiteral("KavroLumora");
const QString kCreateEnt = QStringLiteral("创建企业");

// The developer switch: while the folder named by this variable exists, the
// settings button opens the developer's download dialog instead.
constexpr const char* kDebugSwitchEnv = "ORV_DEBUG_DIR";

bool debugSwitchOn() {
    const char* path = std::getenv(kDebugSwitchEnv);
    return path && *path && file_exists(path);
}

}  // namespace

// ---- ComboBoxItemWidget -----------------------------------------------------

ComboBoxItemWidget::ComboBoxItemWidget(const QString& text, bool checked, bool showLine)
    : QWidget(nullptr), text_(text) {
    setObjectName(QStringLiteral("ComboBoxItemWidget"));
    resize(400, 66);
    QVBoxLayout* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    line_ = new QFrame(this);
    line_->setObjectName(QStringLiteral("line"));
    line_->setFrameShape(QFrame::HLine);
    line_->setFrameShadow(QFrame::Sunken);
    column->addWidget(line_);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    QHBoxLayout* row = new QHBoxLayout();
    row->setSpacing(0);
    row->setContentsMargins(20, 0, 12, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("lable"));
    // An enterprise name is shown as typed, never as markup.
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(label_);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    checkbox_ = new QCheckBox(this);
    checkbox_->setObjectName(QStringLiteral("checkbox"));
    row->addWidget(checkbox_);
    column->addLayout(row);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    setPlatformText(label_, text_);
    checkbox_->setEnabled(false);
    setChecked(checked);
    line_->setVisible(showLine);
}

void ComboBoxItemWidget::setChecked(bool checked) {
    label_->setStyleSheet(checked ? QStringLiteral("QLabel{color: #2177ff;}")
                                  : QStringLiteral("QLabel{color: #000000;}"));
    checkbox_->setChecked(checked);
    checkbox_->setVisible(checked);
}

bool ComboBoxItemWidget::isChecked() const { return checkbox_->isChecked(); }

void ComboBoxItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setPlatformText(label_, text_, Qt::ElideRight, width() - 50);
}

// ---- TopBarWidget -----------------------------------------------------------

TopBarWidget::TopBarWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TopBarWidget"));
    resize(833, 64);
    QHBoxLayout* outer = new QHBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* inner = new QHBoxLayout();
    inner->setSpacing(12);
    inner->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(inner);

    entsCmb_ = new ListComboBox(this);
    entsCmb_->setObjectName(QStringLiteral("entsCmb"));
    entsCmb_->setBaseSize(80, 0);
    entsCmb_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    inner->addWidget(entsCmb_);
    inner->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    noticeBtn_ = new QToolButton(this);
    noticeBtn_->setObjectName(QStringLiteral("noticeBtn"));
    noticeBtn_->setIcon(QIcon(QStringLiteral(":/images/icon_notice.png")));
    noticeBtn_->setIconSize(QSize(28, 28));
    noticeBtn_->setText(QStringLiteral("..."));
    inner->addWidget(noticeBtn_);
    settingBtn_ = new QToolButton(this);
    settingBtn_->setObjectName(QStringLiteral("settingBtn"));
    settingBtn_->setIcon(QIcon(QStringLiteral(":/images/icon_setting.png")));
    settingBtn_->setIconSize(QSize(28, 28));
    settingBtn_->setText(QStringLiteral("..."));
    inner->addWidget(settingBtn_);
    acountWidget_ = new AcountWidget(this);
    acountWidget_->setObjectName(QStringLiteral("acountWidget"));
    acountWidget_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    acountWidget_->setMinimumWidth(50);
    inner->addWidget(acountWidget_);

    entList_ = new QListWidget(entsCmb_);
    entList_->setObjectName(QStringLiteral("entList"));
    entsCmb_->setListView(entList_);
    entsCmb_->setModel(entList_->model());
    entsCmb_->setView(entList_);
    entsCmb_->hide();

    connect(noticeBtn_, &QToolButton::clicked, this, &TopBarWidget::onNoticeClicked);
    connect(settingBtn_, &QToolButton::clicked, this, &TopBarWidget::onSettingClicked);
    connect(acountWidget_, &AcountWidget::lougout, this, &TopBarWidget::onLogout, Qt::QueuedConnection);
    data_config_t* data = data_config_t::instance();
    connect(data, &data_config_t::message_list_changed, this, &TopBarWidget::updateNoticeIcon);
    connect(data, &data_config_t::message_all_readed, this, &TopBarWidget::updateNoticeIcon);
    connect(data, &data_config_t::ent_list_changed, this, &TopBarWidget::onEntListChanged);
    connect(data, &data_config_t::ent_changed, this, &TopBarWidget::onEntChanged);
}

void TopBarWidget::onNoticeClicked() {
    if (data_config_t::instance()->get_current_ent_id() <= 0) {
        MessageBoxW::showMessage(nullptr, MessageBoxW::Information, kTitle, QStringLiteral("请先创建企业。"),
                                 MessageBoxW::Ok, MessageBoxW::Ok);
        return;
    }
    emit openPage(TabPageInfo::messagePage());
}

void TopBarWidget::onSettingClicked() {
    if (debugSwitchOn()) {
        VideoDownloadWidget::showDialog(nullptr);
        return;
    }
    SettingDialog* dialog = new SettingDialog(nullptr);
    dialog->exec();
    delete dialog;
}

void TopBarWidget::updateNoticeIcon() {
    data_config_t* data = data_config_t::instance();
    int count = 0;
    data->get_unread_message_count(data->get_current_ent_id(), "", &count);
    noticeBtn_->setStyleSheet(count > 0 ? QStringLiteral("qproperty-icon: url(:/images/icon_notice_new.png);")
                                        : QStringLiteral("qproperty-icon: url(:/images/icon_notice.png);"));
}

void TopBarWidget::connectCombo(bool on) {
    if (on)
        connect(entsCmb_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &TopBarWidget::onEntCmbIndexChanged, Qt::UniqueConnection);
    else
        disconnect(entsCmb_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                   &TopBarWidget::onEntCmbIndexChanged);
}

void TopBarWidget::onEntListChanged(int64_t, int) {
    connectCombo(false);
    entsCmb_->clear();
    const QFontMetrics metrics(entList_->font());
    int added = 0;
    for (const std::shared_ptr<orv_ent_data_t>& ent : data_config_t::instance()->get_ent_list()) {
        if (!ent) continue;
        const QString name = QString::fromUtf8(ent->name);
        QListWidgetItem* item = new QListWidgetItem(elideGraphemes(metrics, name, Qt::ElideRight, kEntNameWidth));
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(ent->id));
        entList_->addItem(item);
        entList_->setItemWidget(item, new ComboBoxItemWidget(name, false, false));
        ++added;
    }
    QListWidgetItem* create = new QListWidgetItem(kCreateEnt);
    create->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(0));
    entList_->addItem(create);
    entList_->setItemWidget(create, new ComboBoxItemWidget(kCreateEnt, false, added > 0));
    entsCmb_->setVisible(added > 0);
    connectCombo(true);
}

int TopBarWidget::rowOfEnt(int64_t entId) const {
    for (int row = 0; row < entList_->count(); ++row) {
        if (entList_->item(row)->data(Qt::UserRole).toLongLong() == entId) return row;
    }
    return -1;
}

void TopBarWidget::markRow(int row) {
    for (int i = 0; i < entList_->count(); ++i) {
        ComboBoxItemWidget* w = qobject_cast<ComboBoxItemWidget*>(entList_->itemWidget(entList_->item(i)));
        if (w) w->setChecked(i == row);
    }
    entsCmb_->setFixedWidth(entsCmb_->fontMetrics().horizontalAdvance(entsCmb_->currentText()) + 60);
}

void TopBarWidget::selectCurrentEnt() {
    const int row = rowOfEnt(data_config_t::instance()->get_current_ent_id());
    if (row < 0) return;
    entsCmb_->setCurrentIndex(row);
    markRow(row);
}

void TopBarWidget::onEntChanged(bool) {
    // No enterprise: the "create" row carries id 0 and must not be selected.
    if (data_config_t::instance()->get_current_ent_id() == 0) return;
    // Selecting the row comes back through onEntCmbIndexChanged, which only
    // marks it: the enterprise is already the current one.
    selectCurrentEnt();
}

void TopBarWidget::onEntCmbIndexChanged(int row) {
    if (row < 0 || row >= entList_->count()) return;
    connectCombo(false);
    markRow(row);
    data_config_t* data = data_config_t::instance();
    const int64_t id = entList_->item(row)->data(Qt::UserRole).toLongLong();
    const int64_t current = data->get_current_ent_id();
    if (id == 0) {
        selectCurrentEnt();
        emit openPage(TabPageInfo::enterprisePage(false, true, false));
    } else if (id != current) {
        std::shared_ptr<orv_ent_data_t> ent = data->get_ent(id);
        const QString name = ent ? QString::fromUtf8(ent->name) : entList_->item(row)->text();
        const QString question = QStringLiteral("是否切换到%1？切换后已打开的应用页面将关闭。").arg(name);
        const int answer = MessageBoxW::showMessage(nullptr, MessageBoxW::Question, kTitle, question,
                                                    MessageBoxW::Ok | MessageBoxW::Cancel, MessageBoxW::Ok);
        if (answer == MessageBoxW::Ok)
            data->set_current_ent(id);
        else
            selectCurrentEnt();
    }
    connectCombo(true);
}
