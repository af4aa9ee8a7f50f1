// The events page of the video tab: the cloud event clips that one camera
// recorded in a chosen time range of one day, filtered by event type, sorted
// by time (newest first by default), paged on the client and shown as cards
// with thumbnails. A double-clicked card opens the clip player on the
// clips of the page shown.
//
// Driven by the hub's showEventList (a camera chosen in event mode, or a
// department: no camera). Replies of the data cache are taken only while
// the page is shown and only for the query the page sent last (same
// product key, device name and range); a late reply for an earlier camera
// or range is dropped. The event-type filter is refilled from the camera's
// product; when the types are not answered at once, the filter goes back to
// "全部" so that the first query of a new camera is not filtered by the
// previous product's type. A failed query shows "加载失败", not the empty
// result.
//
// GUI thread only. The one-second minimum spinner of "筛选" and the cache
// refresh of a stale device record run nested event loops; the page guards
// against being deleted meanwhile.
#pragma once

#include <QDateTime>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orv/net/orv_data.h"
#include "orv/ui/common/sender_actions.h"

class CircularProgressBarWidget;
class EventCalendarWidget;
class EventEmptyWidget;
class PaginationWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class VideoDataManager;
class VideoPlayWidget;
class data_config_t;

namespace Ui {
class VideoEventPageWidget;
}

// The range last used for one device (kept in memory while the page lives).
struct EventTimeRange {
    QDateTime begin;
    QDateTime end;
    QString deviceId;
};

class VideoEventPageWidget : public QWidget {
    Q_OBJECT
public:
    typedef std::vector<std::shared_ptr<iot_video_message_item_t>> event_list_t;
    typedef std::vector<std::shared_ptr<iot_event_type_data_t>> event_type_list_t;

    static constexpr int kCardWidth = 252;
    static constexpr int kCardHeight = 236;
    static constexpr int kDefaultPageSize = 10;
    static constexpr int kMinLoadingMs = 1000;
    static constexpr int kElideSlack = 40;
    // Which content the list area shows.
    enum ContentState { kStateList, kStateLoading, kStateNoDevice, kStateNoVideo, kStateFailed };

    // Null hub: the process's hub (its data cache is the one asked).
    explicit VideoEventPageWidget(QWidget* parent = nullptr, VideoDataManager* hub = nullptr);
    ~VideoEventPageWidget() override;

    void getData();
    void updatePage();
    void showLoadingState(bool show);
    void showEmptyState(bool show, int type);
    void updateOperateState();
    int selectedCount() const;
    void updateTimeRangeText();
    static QString formatEventTime(int64_t time);

    // Test seam: the minimum time the spinner of "筛选" and "刷新" shows.
    void setMinimumLoadingMs(int ms) { minLoadingMs_ = ms; }

    // Read-back for tests.
    ContentState contentState() const { return state_; }
    QString emptyText() const;
    const event_list_t& events() const { return events_; }
    QDateTime beginTime() const { return begin_; }
    QDateTime endTime() const { return end_; }
    int pageIndex() const { return pageIndex_; }
    int pageSize() const { return pageSize_; }
    QListWidget* listWidget() const;
    QComboBox* typeCombo() const;
    QComboBox* sortCombo() const;
    QPushButton* filterButton() const;
    QPushButton* calendarButton() const;
    QCheckBox* refreshButton() const;
    QLabel* deviceLabel() const;
    PaginationWidget* pagination() const;
    EventCalendarWidget* calendar() const { return calendar_; }
    VideoPlayWidget* player() const;

public slots:
    void showAlarmList(QString id, int channel);
    void on_device_async_get_cloud_message_finish(
        std::string product_key, std::string device_name, std::string token, int64_t start_time, int64_t end_time,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_video_message_item_t>>>> result);
    void on_product_async_get_event_type_list_finish(
        std::string product_key, std::string token,
        std::shared_ptr<orv_data<std::vector<std::shared_ptr<iot_event_type_data_t>>>> result);
    void onTimeRangeChanged(QDateTime begin, QDateTime end);
    void onCalendarShow(bool shown);
    void onGetThumb(QString name, QPixmap pixmap);
    void onPageIndexChanged(int index);
    void onPageSizeChanged(int index, int size);
    void onComboBoxIndexChanged(int index);
    void onSelectChanged(int index, bool checked);
    void itemDoubleClicked(QListWidgetItem* item);
    void btnClicked();
    void btnCheckBoxClicked(bool checked);
    void updateDeviceName();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:

    void initUi();
    void sendQuery();
    void setContent(ContentState state);
    void showCalendar();
    void setCardsSelectable(bool selectable);
    void toggleAllCards(bool);
    void refresh(bool);
    void takeSortOrder();

    VideoDataManager* hub_;
    data_config_t* data_;

    Ui::VideoEventPageWidget* ui_;
    CircularProgressBarWidget* loading_ = nullptr;
    EventEmptyWidget* empty_ = nullptr;
    // What each control does, for btnClicked, btnCheckBoxClicked and
    // onComboBoxIndexChanged.
    SenderActions<> clickHandlers_;
    SenderActions<bool> checkHandlers_;
    SenderActions<> comboHandlers_;

    QPointer<VideoPlayWidget> player_;
    EventCalendarWidget* calendar_ = nullptr;
    int pageIndex_ = 0;
    int pageSize_ = kDefaultPageSize;
    int minLoadingMs_ = kMinLoadingMs;
    ContentState state_ = kStateNoDevice;
    bool rebuilding_ = false;

    std::string productKey_;
    std::string deviceName_;
    std::string token_;
    std::string deviceTitle_;
    QString deviceId_;
    QDateTime begin_;
    QDateTime end_;
    QMap<QString, EventTimeRange> ranges_;

    // The query sent last; only its reply is taken.
    struct SentQuery {
        std::string productKey;
        std::string deviceName;
        int64_t begin = 0;
        int64_t end = 0;
    } sent_;
    bool querySent_ = false;
    // Set when the cache answers the event types of the product asked.
    bool typesAnswered_ = false;

    event_list_t events_;
    event_type_list_t eventTypes_;
    QMap<QString, QString> typeNames_;
    std::map<std::string, int> thumbRows_;
    bool descending_ = true;
    QPixmap defaultThumb_;
};
