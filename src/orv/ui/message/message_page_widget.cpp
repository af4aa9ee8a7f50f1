/*
 * Couples the category tree to the message list: a clicked item hands its stored id to the list,
 * and the data cache's message signals redraw the unread dots. The constructor sets up the frame
 * with its spinner and queues initPages(), which builds both stack pages and requests the
 * categories. The answer arrives as a signal of the data cache and ends in the Ready or the Failed
 * state; reload() starts the same round again. messageList_ is null until initPages() has created
 * it, so the slots that use it test it first.
 */
#include "orv/ui/message/message_page_widget.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include "orv/config/data_config.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/message/message_list_widget.h"
#include "orv/ui/message/message_setting_widget.h"
#include "orv/ui/resources/pictures.h"
#include "ui_message_page_widget.h"

namespace {

// Milliseconds the event loop runs before initPages() builds the pages, so that the spinner shown
// by the constructor can be painted first.
constexpr int kPaintPauseMs = 200;

}  // namespace

MessageTreeItemWidget::MessageTreeItemWidget(const QString& title, QWidget* parent) : QWidget(parent) {
    // A QWidget subclass without its own paintEvent() draws a style sheet background only with
    // this attribute.
    setAttribute(Qt::WA_StyledBackground);
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 5, 12, 5);
    layout->setSpacing(0);
    labelTitle_ = new QLabel(this);
    labelTitle_->setObjectName(QStringLiteral("labelMsgCateTitle"));
    setPlatformText(labelTitle_, title);
    labelIcon_ = new QLabel(this);
    labelIcon_->setObjectName(QStringLiteral("labelMsgCateIcon"));
    const QPixmap dot = loadPicture(QStringLiteral(":/images/icon_has_new_msg.png"));
    if (!dot.isNull()) labelIcon_->setPixmap(scaledPicture(dot, QSize(6, 6)));
    layout->addWidget(labelTitle_);
    layout->addWidget(labelIcon_);
    layout->addStretch(1);
}

void MessageTreeItemWidget::setUnread(bool unread) { labelIcon_->setVisible(unread); }

// Asks for the label's own hidden flag. isVisible() would also be false whenever a parent, such as
// the whole tab, is not on screen.
bool MessageTreeItemWidget::hasUnread() const { return !labelIcon_->isHidden(); }

QString MessageTreeItemWidget::title() const { return platformText(labelTitle_); }

MessagePageWidget::MessagePageWidget(QWidget* parent, const TabPageInfo* info)
    : TabPageWidget(parent, info), ui_(new Ui::MessagePageWidget) {
    ui_->setupUi(this);
    ui_->labelErrorText->setText(styledLinkText(QStringLiteral("加载失败，请<a href=retry>重试</a>")));
    ui_->labelErrorText->setContextMenuPolicy(Qt::NoContextMenu);

    connect(ui_->labelErrorText, &QLabel::linkActivated, this, [this](const QString&) { reload(); });
    data_config_t* data = data_config_t::instance();
    connect(data, &data_config_t::message_get_category_list_async_failed, this,
            &MessagePageWidget::on_message_get_category_list_async_failed);
    connect(data, &data_config_t::message_category_list_changed, this,
            &MessagePageWidget::on_message_category_list_changed);
    setState(Loading);
    // Queued, so it runs from the event loop once the constructor has returned; a direct call
    // would run a nested event loop inside the constructor. The call goes by name, so initPages()
    // has to stay a slot.
    QMetaObject::invokeMethod(this, "initPages", Qt::QueuedConnection);
    ui_->btnSetting->hide();
    buttonActions_.add(ui_->btnSetting, [this] { showSettings(); });
}

MessagePageWidget::~MessagePageWidget() { delete ui_; }

// Decides what is seen in each state: tree and stack only in Ready, the error text only in Failed,
// the spinner only in Loading. Exactly one of the three groups is visible at a time.
void MessagePageWidget::setState(State state) {
    state_ = state;
    ui_->navBar->setVisible(state == Ready);
    ui_->stackedPage->setVisible(state == Ready);
    ui_->errorWidget->setVisible(state == Failed);
    ui_->loading->setVisible(state == Loading);
}

void MessagePageWidget::btnClicked(bool) { buttonActions_.run(sender()); }

void MessagePageWidget::showSettings() {
    ui_->stackedPage->setCurrentIndex(1);
    // setChecked() has no effect on a button that is not checkable, so this comes first.
    // onItemClicked() takes the check mark away again.
    ui_->btnSetting->setCheckable(true);
    ui_->btnSetting->setChecked(true);
    if (currentItem_) currentItem_->setSelected(false);
    ui_->categoryTreeWidget->clearSelection();
}

void MessagePageWidget::initPages() {
    // Waits on events, not spinning: the loop ends when the pause is over.
    QPointer<MessagePageWidget> self(this);
    // User input is held back during the pause, but other events run, and one of them may delete
    // this page. The QPointer on the stack notices that; after such a deletion neither ui_ nor a
    // member may be touched.
    QEventLoop pause;
    QTimer::singleShot(kPaintPauseMs, &pause, &QEventLoop::quit);
    pause.exec(QEventLoop::ExcludeUserInputEvents);
    if (!self) return;

    QTreeWidget* tree = ui_->categoryTreeWidget;
    tree->setAnimated(false);
    tree->setHeaderHidden(true);
    tree->header()->setSectionResizeMode(QHeaderView::Fixed);
    tree->header()->setStretchLastSection(true);
    tree->setColumnCount(2);
    tree->setColumnWidth(0, tree->width() - 30);
    tree->setColumnWidth(1, 8);
    tree->setDragEnabled(false);
    tree->setIndentation(20);
    tree->setIconSize(QSize(20, 20));
    tree->setExpandsOnDoubleClick(false);
    connect(tree, &QTreeWidget::itemClicked, this, &MessagePageWidget::onItemClicked);
    connect(ui_->btnSetting, &QPushButton::clicked, this, &MessagePageWidget::btnClicked);

    setState(Loading);
    messageList_ = new MessageListWidget(ui_->stackedPage);
    if (!self) return;
    // Inserting at 0 and 1 puts the two pages ahead of whatever the form already holds.
    // showSettings() and onItemClicked() rely on these fixed indexes.
    ui_->stackedPage->insertWidget(0, messageList_);
    messageSetting_ = new MessageSettingWidget(ui_->stackedPage);
    ui_->stackedPage->insertWidget(1, messageSetting_);
    ui_->stackedPage->setCurrentIndex(0);

    // Requested only after both pages exist: the settings page subscribes to the category signal
    // in its constructor and so receives this answer too.
    data_config_t* data = data_config_t::instance();
    data->message_get_message_category_list_async(data->get_current_ent_id(), this);
    connect(data, &data_config_t::message_list_changed, this, &MessagePageWidget::onMessageCountChanged);
    connect(data, &data_config_t::message_all_readed, this, &MessagePageWidget::onMessageCountChanged);
}

void MessagePageWidget::onItemClicked(QTreeWidgetItem* item, int) {
    if (!item || !messageList_) return;
    ui_->stackedPage->setCurrentIndex(0);
    ui_->btnSetting->setChecked(false);
    currentItem_ = item;
    // The category has to be set before load(), which then fetches the first page of the new
    // choice. The "all" item carries the empty id.
    messageList_->setCategory(item->data(0, Qt::UserRole).toString().toStdString());
    messageList_->load(true);
}

// Before initPages() has run there is no list, and only the categories are requested. Otherwise
// the list goes back to all messages, which matches the rebuilt tree, where the "all" item is the
// selected one.
void MessagePageWidget::reload() {
    setState(Loading);
    if (messageList_) {
        messageList_->setCategory(std::string());
        messageList_->load(true);
    }
    data_config_t* data = data_config_t::instance();
    data->message_get_message_category_list_async(data->get_current_ent_id(), this);
}

void MessagePageWidget::on_message_get_category_list_async_failed(int, std::string, void*) { setState(Failed); }

void MessagePageWidget::on_message_category_list_changed() {
    const data_config_t::category_list_t categories = data_config_t::instance()->get_message_category_list();
    QTreeWidget* tree = ui_->categoryTreeWidget;
    tree->clear();
    // clear() has deleted the items, so the old pointer must go at once; showSettings() would
    // otherwise reach into a deleted item.
    currentItem_ = nullptr;
    QTreeWidgetItem* all = new QTreeWidgetItem(tree);
    all->setData(0, Qt::UserRole, QString());
    all->setSelected(true);
    // The tree takes ownership of the widget, so the next clear() disposes of it together with its
    // item.
    tree->setItemWidget(all, 0, new MessageTreeItemWidget(QStringLiteral("全部信息")));
    for (const auto& c : categories) {
        if (!c) continue;
        QTreeWidgetItem* item = new QTreeWidgetItem(tree);
        item->setData(0, Qt::UserRole, recordText(c->id));
        tree->setItemWidget(
            item, 0,
            new MessageTreeItemWidget(recordText(c->name)));
    }
    currentItem_ = all;
    // The dots are set while the tree is still hidden on a first load, so it appears with the
    // right marks.
    onMessageCountChanged();
    setState(Ready);
}

void MessagePageWidget::onMessageCountChanged() {
    data_config_t* data = data_config_t::instance();
    const int64_t ent = data->get_current_ent_id();
    QTreeWidget* tree = ui_->categoryTreeWidget;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        auto* w = qobject_cast<MessageTreeItemWidget*>(tree->itemWidget(item, 0));
        if (!w) continue;
        // The bytes are kept in a local because constData() points into them during the call
        // below. A count that the cache leaves untouched stays 0 and turns the dot off.
        const QByteArray id = item->data(0, Qt::UserRole).toString().toUtf8();
        int count = 0;
        data->get_unread_message_count(ent, id.constData(), &count);
        w->setUnread(count > 0);
    }
}
