#include "orv/ui/topbar/top_bar_widget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>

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
#include "ui_combo_box_item_widget.h"
#include "ui_top_bar_widget.h"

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

// Height of a row of the enterprise list, unless its item widget needs more.
constexpr int kEntRowHeight = 40;
// What an item widget keeps beside its name: it elides the name at its
// width less this.
constexpr int kEntItemInset = 50;

// Rows of the enterprise list show their item widget alone: the row draws
// its background (hover, selection) under the transparent widget, never its
// own text, which stays in the model for the combo's closed face and for
// the code that reads it.
class EntRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.icon = QIcon();
        opt.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
        const QWidget* view = opt.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
    }
};

}  // namespace

// ---- ComboBoxItemWidget -----------------------------------------------------

ComboBoxItemWidget::ComboBoxItemWidget(const QString& text, bool checked, bool showLine)
    : QWidget(nullptr), text_(text), ui_(new Ui::ComboBoxItemWidget) {
    ui_->setupUi(this);
    setPlatformText(ui_->lable, text_);
    ui_->checkbox->setEnabled(false);
    setChecked(checked);
    ui_->line->setVisible(showLine);
    // Only a picture of the row: presses, moves and releases go to the list
    // under it, which picks and highlights rows by itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ComboBoxItemWidget::~ComboBoxItemWidget() { delete ui_; }

void ComboBoxItemWidget::setChecked(bool checked) {
    ui_->lable->setStyleSheet(checked ? QStringLiteral("QLabel{color: #2177ff;}")
                                      : QStringLiteral("QLabel{color: #000000;}"));
    ui_->checkbox->setChecked(checked);
    ui_->checkbox->setVisible(checked);
}

bool ComboBoxItemWidget::isChecked() const { return ui_->checkbox->isChecked(); }

void ComboBoxItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setPlatformText(ui_->lable, text_, Qt::ElideRight, width() - 50);
}

// ---- TopBarWidget -----------------------------------------------------------

TopBarWidget::TopBarWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::TopBarWidget) {
    ui_->setupUi(this);
    entsCmb_ = ui_->entsCmb;
    noticeBtn_ = ui_->noticeBtn;
    settingBtn_ = ui_->settingBtn;
    acountWidget_ = ui_->acountWidget;
    // Where the row is short of room the account widget keeps its face, the
    // first characters of the name and its arrow (its layout's minimum),
    // never the form's bare 50 pixels.
    acountWidget_->setMinimumWidth(0);

    entList_ = new QListWidget(entsCmb_);
    entList_->setObjectName(QStringLiteral("entList"));
    entsCmb_->setListView(entList_);
    entsCmb_->setModel(entList_->model());
    entsCmb_->setView(entList_);
    // After setView: the combo gives a view of its own a delegate that draws
    // each row's text, under the item widget.
    entList_->setItemDelegate(new EntRowDelegate(entList_));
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

TopBarWidget::~TopBarWidget() { delete ui_; }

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
        addEntRow(item, new ComboBoxItemWidget(name, false, false));
        ++added;
    }
    QListWidgetItem* create = new QListWidgetItem(kCreateEnt);
    create->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(0));
    addEntRow(create, new ComboBoxItemWidget(kCreateEnt, false, added > 0));
    fitEntListWidth();
    entsCmb_->setVisible(added > 0);
    connectCombo(true);
}

void TopBarWidget::addEntRow(QListWidgetItem* item, ComboBoxItemWidget* widget) {
    // The form's expanding spacers make its size hint far taller than a row:
    // the row takes a list row's height, or what the form cannot do without.
    item->setSizeHint(QSize(0, qMax(kEntRowHeight, widget->minimumSizeHint().height())));
    entList_->addItem(item);
    entList_->setItemWidget(item, widget);
}

void TopBarWidget::fitEntListWidth() {
    // The combo itself is as wide as the current name; the drop-down is as
    // wide as a whole row name (elided at kEntNameWidth) needs in its item
    // widget, beside the scroll bar when there are more rows than it shows.
    entList_->ensurePolished();
    int width = kEntNameWidth + kEntItemInset + 2 * entList_->frameWidth();
    if (entList_->count() > entsCmb_->maxVisibleItems())
        width += entList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, entList_);
    entList_->setMinimumWidth(width);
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
