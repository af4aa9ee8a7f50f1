// Page 0 of the message centre: the platform's messages of one category (the
// empty id: all categories), paged on the server by a time cursor.
//
// Each request asks for several pages from a cursor (5 pages on the first
// two pages, 3 later); the times of the messages received for the current
// list give the cursor of every page fetched so far, and the pager offers
// those pages. Page 0 always starts at the present (cursor 0), so a refresh
// or a newly chosen category shows new messages and lets the data cache
// clear the category's unread count.
//
// Replies: only those that carry this widget as their context and answer the
// latest request (its category and cursor) are applied; a late answer for an
// earlier page would otherwise cut the message times at the wrong place. A
// failed request shows "加载失败" in the empty state.
//
// The delete and open controls exist but are hidden. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orv/net/orv_data.h"
#include "orv/ui/common/sender_actions.h"
#include "orv/ui/video/event/video_play_widget.h"

class QListWidgetItem;
class CircularProgressBarWidget;
class MessageEmptyWidget;

namespace Ui {
class MessageListWidget;
}

class MessageListWidget : public QWidget {
    Q_OBJECT
public:
    typedef std::vector<std::shared_ptr<orv_message_data_t>> message_list_t;

    explicit MessageListWidget(QWidget* parent = nullptr);
    ~MessageListWidget() override;

    // Stores the category, goes back to page 0 (the pager without its
    // signal), unchecks the select-all box and forgets the message times.
    void setCategory(const std::string& id);
    void load(bool showSpinner);

    static QString formatTime(int64_t ctimeMs);

    // State, for the message centre and tests.
    const std::string& category() const { return categoryId_; }
    int pageIndex() const { return pageIndex_; }
    int pageSize() const { return pageSize_; }
    const std::vector<int64_t>& messageTimes() const { return messageTimes_; }
    const message_list_t& records() const { return records_; }
    VideoPlayWidget* clipPlayer() const { return clipPlayer_; }
    MessageEmptyWidget* emptyWidget() const { return emptyWidget_; }
    bool isLoading() const;

signals:
    void messageCountChanged();

public slots:
    void btnClicked();
    void btnCheckBoxClicked(bool checked);
    void itemClicked(QListWidgetItem* item);
    void onPageIndexChanged(int index);
    void onPageSizeChanged(int index, int size);
    void on_message_async_get_message_list_finish(
        int64_t entId, std::string categoryId, int64_t ts, int sort, int size, int total,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_message_data_t>>>> result);
    void on_message_async_delete_message_list_finish(int64_t entId, std::string categoryId, std::string msgIds,
                                                     std::shared_ptr<orv_data<int>> result);
    void onItemSelectChanged(int index, bool checked);
    void onItemDelete(int index);
    void onItemOpen(int index);
    void onItemSizeChange(int index);
    void onAllSelectChanged(bool checked);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // btnDelete: asks, then deletes the checked messages (all of the
    // category when the select-all box is checked).
    void deleteChecked();
    void showLoading(bool show);
    void showEmpty(bool show, bool failed = false);
    void fillList(bool reset);
    void updateSelectionState();
    int checkedCount() const;
    void sendListRequest(const std::string& category, int64_t cursor, int limit);

    Ui::MessageListWidget* ui_;
    SenderActions<> buttonActions_;
    // Owned, but a child of the main window, which may go first.
    QPointer<VideoPlayWidget> clipPlayer_;
    int pageIndex_ = 0;
    int pageSize_ = 10;
    std::vector<int64_t> messageTimes_;
    CircularProgressBarWidget* spinner_ = nullptr;
    MessageEmptyWidget* emptyWidget_ = nullptr;
    std::string categoryId_;
    message_list_t records_;
    int knownCount_ = 0;
    // The latest list request; only its answer is applied.
    std::string requestCategory_;
    int64_t requestCursor_ = -1;
    int requestLimit_ = 0;
};
