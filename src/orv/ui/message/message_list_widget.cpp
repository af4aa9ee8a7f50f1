/*
 * Shows a paged message list and lets its messages be opened in a clip player or deleted. load()
 * derives a time cursor from the current page and sends a request; the finish slot takes only the
 * answer to the latest request, stores it in records_, extends messageTimes_ and has fillList()
 * build the rows. Row i stands for records_[i], which is how the row signals find their message.
 * messageTimes_ holds the times of the messages known from the newest on, so its entry at a page's
 * first position is that page's cursor.
 */
#include "orv/ui/message/message_list_widget.h"

#include <QDateTime>
#include <QEventLoop>
#include <QHideEvent>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <set>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "orv/config/data_config.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/circular_progress_bar_widget.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/message/message_item_widget.h"
#include "orv/ui/video/event/video_play_widget.h"
#include "ui_message_list_widget.h"

namespace {

constexpr int kRowIndexRole = Qt::UserRole + 1;
constexpr int kLoadPauseMs = 200;

// Copies at most N-1 bytes and terminates the array, so a longer text is cut: a char[4] given
// "abcdef" holds "abc".
template <size_t N>
void copyText(char (&dst)[N], const std::string& src) {
    std::snprintf(dst, N, "%.*s", static_cast<int>(N - 1), src.c_str());
}

QString text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

}  // namespace

MessageListWidget::MessageListWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::MessageListWidget) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui_->widgetContainer->setAttribute(Qt::WA_StyledBackground);

    // Parented to the main window, not to this widget, so it is not destroyed with the child
    // widgets; the destructor deletes it.
    clipPlayer_ = new VideoPlayWidget(findMainWindow());
    clipPlayer_->setHoverNavigation(false);

    pageIndex_ = 0;
    pageSize_ = 10;
    ui_->btnDelete->hide();
    ui_->widgetPage->setJumpVisible(false);
    ui_->widgetPage->setTotalVisible(false);

    connect(ui_->listWidget, &QListWidget::itemClicked, this, &MessageListWidget::itemClicked);
    data_config_t* data = data_config_t::instance();
    connect(data, &data_config_t::message_async_get_message_list_finish, this,
            &MessageListWidget::on_message_async_get_message_list_finish);
    connect(data, &data_config_t::message_async_delete_message_list_finish, this,
            &MessageListWidget::on_message_async_delete_message_list_finish);

    // The buttons share one slot, which looks up the sender in buttonActions_; a button added to
    // widgetOperate needs its action registered below.
    for (QPushButton* button : ui_->widgetOperate->findChildren<QPushButton*>()) {
        button->setCheckable(false);
        connect(button, &QPushButton::clicked, this, &MessageListWidget::btnClicked);
    }
    buttonActions_.add(ui_->btnDelete, [this] { deleteChecked(); });
    buttonActions_.add(ui_->btnRefresh, [this] {
        ui_->widgetListTitle->setChecked(false);
        load(true);
    });
    ui_->widgetPage->setPageSize(pageSize_);
    connect(ui_->widgetPage, &PaginationWidget::pageIndexChanged, this, &MessageListWidget::onPageIndexChanged);
    connect(ui_->widgetPage, &PaginationWidget::pageSizeChanged, this, &MessageListWidget::onPageSizeChanged);
    connect(ui_->widgetListTitle, &QOrvListTitleWidget::selectChanged, this, &MessageListWidget::onAllSelectChanged);
    ui_->widgetListTitle->setTitles({QStringLiteral("序号"), QStringLiteral("消息ID"), QStringLiteral("内容"),
                                     QStringLiteral("时间"), QStringLiteral("来源")});

    // The click runs load(true) inside this constructor, and the event loop there can let the
    // widget be deleted before click() returns. Hence the test before ui_ is used again.
    QPointer<MessageListWidget> self(this);
    ui_->btnRefresh->click();
    if (!self) return;
    ui_->widgetPage->setShowPageCount(false);
    updateSelectionState();
}

MessageListWidget::~MessageListWidget() {
    data_config_t* data = data_config_t::instance();
    disconnect(data, &data_config_t::message_async_get_message_list_finish, this,
               &MessageListWidget::on_message_async_get_message_list_finish);
    disconnect(data, &data_config_t::message_async_delete_message_list_finish, this,
               &MessageListWidget::on_message_async_delete_message_list_finish);
    delete spinner_;
    delete emptyWidget_;
    delete clipPlayer_;
    delete ui_;
}

// Only resets the paging state; nothing is requested until load() is called.
void MessageListWidget::setCategory(const std::string& id) {
    categoryId_ = id;
    pageIndex_ = 0;
    ui_->widgetPage->setPageIndex(0, false);
    ui_->widgetListTitle->setChecked(false);
    // A new list: its page 0 starts at the present, and no cursor of the
    // previous list may leak into it.
    messageTimes_.clear();
    knownCount_ = 0;
    // Requests go out with a limit of several messages, so a limit of 0 matches no answer still on
    // its way.
    requestLimit_ = 0;
}

// isHidden() tells whether the spinner itself was hidden, so this stays true while the whole page
// is out of view, where isVisible() would give false.
bool MessageListWidget::isLoading() const { return spinner_ && !spinner_->isHidden(); }

// With the spinner, the request goes out only after a pause of kLoadPauseMs, during which other
// events are handled: the page, the category or the widget itself may change before this
// continues.
void MessageListWidget::load(bool showSpinner) {
    // From here on the previous request is out of date, also while the
    // pause below lets its answer in.
    requestLimit_ = 0;
    if (showSpinner) {
        showLoading(true);
        // Waits on events, not spinning: the loop ends when the pause is over.
        QPointer<MessageListWidget> self(this);
        QEventLoop pause;
        QTimer::singleShot(kLoadPauseMs, &pause, &QEventLoop::quit);
        pause.exec();
        if (!self) return;
    }
    // Worked out after the pause, so a page change made during it counts.
    const size_t start = static_cast<size_t>(pageIndex_) * static_cast<size_t>(pageSize_);
    // Page 0 always asks from the present.
    const int64_t cursor = (pageIndex_ > 0 && messageTimes_.size() > start) ? messageTimes_[start] : 0;
    // Asks for more than one page so that the pager knows of pages ahead. With 10 per page, page 0
    // asks for 50 messages; page 2 starts at position 20, takes messageTimes_[20] as its cursor
    // and asks for 30.
    const int limit = (pageIndex_ <= 1 ? 5 : 3) * pageSize_;
    sendListRequest(categoryId_, cursor, limit);
}

// Category, cursor and limit are stored before the call because the finish slot recognises the
// answer by them. Sending a second request therefore makes the first one's answer be ignored.
void MessageListWidget::sendListRequest(const std::string& category, int64_t cursor, int limit) {
    requestCategory_ = category;
    requestCursor_ = cursor;
    requestLimit_ = limit;
    data_config_t* data = data_config_t::instance();
    data->message_get_message_list_async(data->get_current_ent_id(), category.c_str(), cursor, 0, limit, this);
}

// Cuts milliseconds to whole seconds and shows local time: 90061500 becomes 90061 seconds, which
// in a UTC zone reads 1970/01/02 01:01:01.
QString MessageListWidget::formatTime(int64_t ctimeMs) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(ctimeMs / 1000);
    const QDate d = t.date();
    const QTime h = t.time();
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(h.hour(), 2, 10, QLatin1Char('0'))
        .arg(h.minute(), 2, 10, QLatin1Char('0'))
        .arg(h.second(), 2, 10, QLatin1Char('0'));
}

void MessageListWidget::btnClicked() { buttonActions_.run(sender()); }

void MessageListWidget::deleteChecked() {
    std::set<std::string> ids;
    // Ids are gathered row by row only while the header box is unchecked; with it checked the set
    // stays empty and the request names just the category.
    if (!ui_->widgetListTitle->isChecked() && ui_->listWidget->count() > 0) {
        for (int i = 0; i < ui_->listWidget->count(); ++i) {
            auto* row = qobject_cast<MessageItemWidget*>(ui_->listWidget->itemWidget(ui_->listWidget->item(i)));
            if (row && row->isChecked() && i < static_cast<int>(records_.size()) && records_[i])
                ids.insert(field_text(records_[i]->id));
        }
    }
    const int answer = MessageBoxW::showMessage(this, MessageBoxW::Question, QStringLiteral("KavroLumora"),
                                                QStringLiteral("确定要删除选定的消息吗？"),
                                                MessageBoxW::Ok | MessageBoxW::Cancel, MessageBoxW::Ok);
    if (answer == MessageBoxW::Ok) {
        data_config_t* data = data_config_t::instance();
        data->message_delete_message_list_async(data->get_current_ent_id(), categoryId_.c_str(), ids, nullptr);
        // records_ still holds the chosen messages, so the same rows are built again here. They go
        // away only when the answer to a later list request replaces records_.
        fillList(true);
    }
    updateSelectionState();
}

void MessageListWidget::btnCheckBoxClicked(bool) {}

void MessageListWidget::itemClicked(QListWidgetItem*) {}

void MessageListWidget::onPageIndexChanged(int index) {
    pageIndex_ = index;
    load(true);
}

// messageTimes_ is kept because it counts messages, not pages: after a change from 10 to 20 per
// page, page 1 simply takes its cursor from position 20.
void MessageListWidget::onPageSizeChanged(int index, int size) {
    pageIndex_ = index;
    pageSize_ = size;
    load(true);
}

void MessageListWidget::on_message_async_get_message_list_finish(
    int64_t, std::string categoryId, int64_t ts, int, int size, int,
    std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> result) {
    // The signal reaches every connected list, so the context tells whether this widget asked.
    if (!result || result->context != this) return;
    // Drops answers overtaken by a newer request, a category change or a load() that is still in
    // its pause.
    if (categoryId != requestCategory_ || ts != requestCursor_ || size != requestLimit_) return;
    // A failure changes the view only; records_ and the known times stay as they were.
    if (result->err_no != 0) {
        showEmpty(true, true);
        return;
    }
    if (emptyWidget_) emptyWidget_->hide();
    if (spinner_) spinner_->hide();
    ui_->listWidget->show();
    ui_->widgetPage->show();
    ui_->widgetOperate->setEnabled(true);

    records_ = result->data;
    // The answer replaces the known times from the current page on, and earlier pages keep theirs.
    // On page 2 with 10 per page, the first 20 times stay and 30 new ones make 50. A cursor of 0
    // means the answer starts at the newest message, so the times start over.
    const size_t keep = static_cast<size_t>(pageIndex_) * static_cast<size_t>(pageSize_);
    if (ts != 0) {
        if (messageTimes_.size() > keep) messageTimes_.resize(keep);
    } else {
        messageTimes_.clear();
    }
    LOG_INFO("on_message_async_get_message_list_finish %d", static_cast<int>(messageTimes_.size()));
    for (const auto& m : records_)
        if (m) messageTimes_.push_back(m->ctime);
    // Only the messages seen so far, so the pager's total grows as later pages are visited.
    knownCount_ = static_cast<int>(messageTimes_.size());
    fillList(true);
    updateSelectionState();
}

void MessageListWidget::on_message_async_delete_message_list_finish(int64_t, std::string, std::string,
                                                                    std::shared_ptr<orv_data<int>> result) {
    if (!result || result->err_no != 0) return;
    sendListRequest(std::string(), 0, pageSize_);
}

void MessageListWidget::onItemSelectChanged(int, bool) { updateSelectionState(); }

void MessageListWidget::onItemDelete(int index) {
    const int answer = MessageBoxW::showMessage(this, MessageBoxW::Question, QStringLiteral("KavroLumora"),
                                                QStringLiteral("确定要删除该的消息吗？"),
                                                MessageBoxW::Ok | MessageBoxW::Cancel, MessageBoxW::Ok);
    // The index is tested after the question, against records_ as it is by then, since a list
    // answer may have replaced it while the box was open.
    if (answer != MessageBoxW::Ok || index < 0 || index >= static_cast<int>(records_.size()) || !records_[index])
        return;
    std::set<std::string> ids{field_text(records_[index]->id)};
    data_config_t* data = data_config_t::instance();
    data->message_delete_message_list_async(data->get_current_ent_id(), categoryId_.c_str(), ids, nullptr);
    // Refills the existing rows instead of clearing them, so the row whose signal is being handled
    // stays in the list.
    fillList(false);
}

// Plays the clip described by the message's extend text. That text is JSON whose video_info and
// image_info are strings holding JSON of their own, hence the second parse. Without a product key,
// serial, token or video_info nothing opens; a missing image_info does not prevent it.
void MessageListWidget::onItemOpen(int index) {
    if (index < 0 || index >= static_cast<int>(records_.size()) || !records_[index] || !records_[index]->extend) return;
    const std::shared_ptr<orv_message_data_t>& message = records_[index];
    const Json::Value extend = json_parse(message->extend);
    if (extend.isNull()) return;
    const std::string productKey = json_get_string(extend, "product_key", "");
    const std::string sn = json_get_string(extend, "sn", "");
    const std::string token = json_get_string(extend, "token", "");
    const std::string messageId = json_get_string(extend, "message_id", "");
    const std::string videoInfo = json_get_string(extend, "video_info", "");
    const std::string imageInfo = json_get_string(extend, "image_info", "");
    if (productKey.empty() || sn.empty() || token.empty() || videoInfo.empty()) return;

    auto clip = make_record<iot_video_message_item_t>();
    if (!clip) return;
    copyText(clip->id, messageId);
    copyText(clip->title, message->text ? std::string(message->text) : std::string());
    // Message times are in milliseconds and the clip's in seconds: 5500 becomes 5.
    clip->ctime = message->ctime / 1000;
    const Json::Value video = json_parse(videoInfo.c_str());
    if (!video.isNull()) {
        copyText(clip->video_url, json_get_string(video, "url", ""));
        const std::string encrypt = json_get_string(video, "encrypt", "");
        // Any other value, a missing one included, gives 2.
        clip->video_encrypt = encrypt == "none" ? 0 : encrypt == "chacha2" ? 1 : 2;
        copyText(clip->video_secretkey, json_get_string(video, "secretkey", ""));
        clip->duration = json_get_int(video, "duration", 0);
    }
    const Json::Value image = json_parse(imageInfo.c_str());
    if (!image.isNull()) {
        copyText(clip->image_url, json_get_string(image, "url", ""));
        const std::string encrypt = json_get_string(image, "encrypt", "");
        // Numbered differently from the video field: 2 is AES256 here, and any other or missing
        // value gives 3.
        clip->image_encrypt = encrypt == "none" ? 0 : encrypt == "AES128" ? 1 : encrypt == "AES256" ? 2 : 3;
        copyText(clip->image_secretkey, json_get_string(image, "secretkey", ""));
    }
    if (!clipPlayer_) return;
    const QString snText = QString::fromStdString(sn);
    clipPlayer_->setDeviceInfo(QString::fromStdString(productKey), snText, QString::fromStdString(token), snText);
    // The player gets a list of this one clip, so index 0 below is the message just opened.
    clipPlayer_->setVideoList({clip});
    clipPlayer_->playVideo(0);
    // Unlike show(), this also brings back a player that was left minimised.
    clipPlayer_->showNormal();
}

// The list lays out a row by its item's size hint, not by the widget placed in it, so a resized
// row has to be copied into the hint or it would be cut or leave a gap.
void MessageListWidget::onItemSizeChange(int index) {
    if (index < 0 || index >= ui_->listWidget->count()) return;
    QListWidgetItem* item = ui_->listWidget->item(index);
    QWidget* row = ui_->listWidget->itemWidget(item);
    if (row) item->setSizeHint(row->size());
}

// setChecked() on a row emits no selectChanged, so the selection is counted once, after the loop,
// and not once for each row.
void MessageListWidget::onAllSelectChanged(bool checked) {
    for (int i = 0; i < ui_->listWidget->count(); ++i) {
        auto* row = qobject_cast<MessageItemWidget*>(ui_->listWidget->itemWidget(ui_->listWidget->item(i)));
        if (row) row->setChecked(checked);
    }
    updateSelectionState();
}

void MessageListWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The player belongs to the main window and would stay on screen when this page is left.
    if (clipPlayer_) clipPlayer_->hide();
}

// Creates the spinner at first use and keeps it. Hiding it does not bring the list back; that is
// left to the finish slot, fillList() and showEmpty().
void MessageListWidget::showLoading(bool show) {
    if (!show) {
        if (spinner_) spinner_->hide();
        return;
    }
    if (!spinner_) {
        spinner_ = new CircularProgressBarWidget(ui_->widgetAll);
        spinner_->setObjectName(QStringLiteral("loadingSpinner"));
        ui_->widgetAll->layout()->addWidget(spinner_);
    }
    ui_->listWidget->hide();
    ui_->widgetPage->hide();
    // Keeps refresh from being clicked again until an answer has come; the paths that show a
    // result or a failure enable it again.
    ui_->widgetOperate->setEnabled(false);
    if (emptyWidget_) emptyWidget_->hide();
    spinner_->show();
}

void MessageListWidget::showEmpty(bool show, bool failed) {
    if (!show) {
        if (emptyWidget_) emptyWidget_->hide();
        return;
    }
    if (!emptyWidget_) {
        emptyWidget_ = new MessageEmptyWidget(ui_->widgetAll);
        // addWidget() appends, so the pager and the spinner are taken out and added again behind
        // the picture. The pager thus stays below it, as it does below the list.
        QLayout* layout = ui_->widgetAll->layout();
        layout->removeWidget(ui_->widgetPage);
        layout->addWidget(emptyWidget_);
        layout->addWidget(ui_->widgetPage);
        if (spinner_) {
            layout->removeWidget(spinner_);
            layout->addWidget(spinner_);
        }
    }
    emptyWidget_->setFailed(failed);
    if (spinner_) spinner_->hide();
    ui_->listWidget->hide();
    // An empty or failed later page keeps the pager so the user can go back; on page 0 there is
    // nowhere to go back to.
    ui_->widgetPage->setVisible(pageIndex_ != 0);
    ui_->widgetOperate->setEnabled(true);
    ui_->btnDelete->setEnabled(false);
    emptyWidget_->show();
}

// Builds the rows from records_. With reset they are all made anew; without it surplus rows are
// dropped from the end and the others are refilled in place. Since rows leave only from the end or
// all together, a row's fixed index stays equal to its position.
void MessageListWidget::fillList(bool reset) {
    ui_->widgetPage->setTotalCount(knownCount_);
    const bool selectAll = ui_->widgetListTitle->isChecked();
    QListWidget* list = ui_->listWidget;
    if (reset) {
        list->clear();
    } else {
        while (list->count() > static_cast<int>(records_.size())) delete list->takeItem(list->count() - 1);
    }
    if (!records_.empty()) {
        if (spinner_) spinner_->hide();
        ui_->widgetOperate->setEnabled(true);
        if (emptyWidget_) emptyWidget_->hide();
        list->show();
        ui_->widgetPage->show();
    } else {
        showEmpty(true);
    }
    // An answer may span several pages: of 50 records at 10 per page only the first 10 become
    // rows, and the rest only raise the pager's total.
    const int rows = qMin(static_cast<int>(records_.size()), pageSize_);
    for (int i = 0; i < rows; ++i) {
        const std::shared_ptr<orv_message_data_t>& m = records_[i];
        MessageItemWidget* row = nullptr;
        QListWidgetItem* item = nullptr;
        // Only a new row is connected; a reused one still has its connections, and a second set
        // would run each slot twice. The connections come before setSource() below, whose
        // sizeChange sets the item's size hint.
        if (list->count() < i + 1) {
            item = new QListWidgetItem(list);
            row = new MessageItemWidget(i, list);
            list->setItemWidget(item, row);
            connect(row, &MessageItemWidget::selectChanged, this, &MessageListWidget::onItemSelectChanged);
            connect(row, &MessageItemWidget::deleteItem, this, &MessageListWidget::onItemDelete);
            connect(row, &MessageItemWidget::openItem, this, &MessageListWidget::onItemOpen);
            connect(row, &MessageItemWidget::sizeChange, this, &MessageListWidget::onItemSizeChange);
        } else {
            item = list->item(i);
            row = qobject_cast<MessageItemWidget*>(list->itemWidget(item));
        }
        item->setData(kRowIndexRole, i);
        // A null record leaves its row unfilled but in place, so the rows after it still match
        // their records.
        if (!row || !m) continue;
        // Numbers run on across pages: the fifth row (i = 4) of page 2 at 10 per page shows 25.
        row->setIndexText(QString::number(pageIndex_ * pageSize_ + i + 1));
        row->setMessageId(recordText(m->id));
        row->setContent(text(m->text));
        row->setTimeText(formatTime(m->ctime));
        row->setSource(text(m->source));
        row->setChecked(selectAll);
        row->show();
    }
    emit messageCountChanged();
}

// The header box follows the rows: with 9 of 10 checked it is cleared, with 10 it is set.
// Requiring a row keeps an empty list, where 0 equals 0, from showing it checked.
void MessageListWidget::updateSelectionState() {
    const int checked = checkedCount();
    ui_->btnDelete->setEnabled(checked > 0);
    const int rows = ui_->listWidget->count();
    ui_->widgetListTitle->setChecked(rows > 0 && rows == checked);
}

// Counted from the checkboxes at each call, so there is no stored number to keep in step when rows
// are rebuilt.
int MessageListWidget::checkedCount() const {
    int n = 0;
    for (int i = 0; i < ui_->listWidget->count(); ++i) {
        auto* row = qobject_cast<MessageItemWidget*>(ui_->listWidget->itemWidget(ui_->listWidget->item(i)));
        if (row && row->isChecked()) ++n;
    }
    return n;
}
