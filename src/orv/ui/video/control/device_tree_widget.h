// The left-hand panel of the video page: a search box, a title button that
// names the current enterprise, and the tree of the enterprise's departments
// with their cameras.
//
// The tree holds no data of its own: it reads the department tree and the
// per-department device lists from the data cache, asks the cache to load
// what is missing (one department at a time, through a queue with at most
// eight requests in flight) and rebuilds its items when the cache reports a
// change. Actions go to the video hub: a double click plays a camera (or
// shows a department's events), the context menu (device_tree_menu.cpp)
// plays, stops, plays a whole department, starts the full-screen loop and
// opens the device information.
//
// Device lists arrive page by page (ten cameras each). The tree refills a
// department at most once per kFillDelayMs however many pages came in, builds
// new camera items before they join the tree (one insertion per refill), and
// touches an existing item only where its text, data or icon changed, so a
// 20,000-camera enterprise loads without long stalls of the GUI thread. A
// request slot that frees up is used again at once, not on the next tick.
//
// Work that grows with the whole tree is spread over event-loop turns, so
// a 100,000-camera tree keeps the GUI responsive: a refill stops after
// kTurnBudgetMs and goes on in the next turn; a click sets the icons of its
// own department at once and leaves the walk over the whole tree to a
// sweep that runs in slices (many clicks in one event share one sweep);
// clearing the tree takes all items out of the view at once and frees them
// a slice per turn.
//
// The item map holds department items only and is emptied whenever the tree
// is cleared, so a late list answer never reaches a deleted item. A change
// notice for the root department (which has no item) rebuilds the whole
// tree, as one for department 0 does.
//
// GUI thread only. The menu's actions wait with nested event loops (the
// hub's device fetch and department loading), during which the tree may be
// rebuilt: they act on ids captured when the menu was built, never on items.
#pragma once

#include <QIcon>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orv/config/data_config.h"
#include "orv/ui/common/sender_actions.h"

class CircularProgressBarWidget;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class VideoDataManager;
class orv_api;

class DeviceTreeWidget : public QWidget {
    Q_OBJECT
public:
    // Item kinds (Qt::UserRole of column 0).
    enum ItemKind { kGroupItem = 0, kDeviceItem = 1, kChannelItem = 2 };
    enum ItemRole {
        kRoleKind = Qt::UserRole,
        kRoleId = Qt::UserRole + 1,          // group id (qint64) or device id (text)
        kRoleProductKey = Qt::UserRole + 2,  // text
        kRoleChannel = Qt::UserRole + 3,     // int
        kRoleIconState = Qt::UserRole + 10,  // int: the state the icon shows (camera items)
        kRoleIconLevel = Qt::UserRole + 11,  // int: the level badge the icon shows (camera items)
        kRoleIconOpen = Qt::UserRole + 12,   // bool: the icon shows the open department
    };
    // Icon states of a camera.
    enum IconState { kStateIdle = 0, kStatePlaying = 1, kStateOffline = 2 };

    static constexpr int kMaxRequestsInFlight = 8;
    static constexpr int kRequestTickMs = 500;
    // Device-list changes within this window refill a department once.
    static constexpr int kFillDelayMs = 100;
    static constexpr int kListPageSize = 10;
    static constexpr int kSearchPageSize = 1000;
    static constexpr int kSlowLoadMs = 2000;
    static constexpr int kItemMapRebuildDelayMs = 1000;
    static constexpr int kSpinnerSize = 120;
    static constexpr int kExcludedToastMs = 2000;
    // Longest slice of tree-wide work (refills, icon sweep, freeing cleared
    // items, opening departments again) before the event loop gets a turn.
    static constexpr int kTurnBudgetMs = 8;
    // Freeing cleared items: a slice of this long, then a pause.
    static constexpr int kFreeSliceMs = 2;
    static constexpr int kFreePauseMs = 10;
    // Rows under open departments that the view lays out in one pass within
    // about a frame; a larger tree is opened again in slices when shown.
    static constexpr int kUnfoldRows = 20000;
    static constexpr int kLimitToastMs = 3000;
    // Answers of the search that still carry usable results.
    static constexpr int kSearchPartial = 6;

    // One queued device-list request.
    struct DeviceListRequest {
        int64_t ent_id;
        int64_t group_id;
        int page;
        int size;
        void* context;
    };

    // `hub` (null: the process's hub) gives the data cache and takes the
    // play requests; `api` (null: the process's facade) downloads the
    // product pictures of the device information dialog.
    explicit DeviceTreeWidget(QWidget* parent = nullptr, VideoDataManager* hub = nullptr, orv_api* api = nullptr);
    ~DeviceTreeWidget() override;

    void setPendingPlay(int64_t groupId, const QString& deviceId);
    void refresh();

    // Test seam: milliseconds of the slow-load spinner (now_ms by default).
    void setClock(std::function<int64_t()> clock);
    // Test seam: replaces the modal device information dialog.
    void setDeviceInfoRunner(std::function<void(QWidget*, std::shared_ptr<orv_device_data_t>)> runner);
    // Test seam: runs instead of QMenu::exec with the built menu's entries.
    void setMenuRunner(std::function<QAction*(const QList<QAction*>&)> runner);

    // The level text of a device (its tool tip).
    QString levelText(const std::string& deviceId) const;
    QPixmap composeIcon(int state, int level);
    QPixmap composeDeviceIcon(int state, const std::string& deviceId, bool withLevel);

    void showContextMenu(const QPoint& pos, int64_t groupId, bool hasGroup, const QString& deviceId, int channel);
    void playGroup(int64_t groupId);

    // Read-back for tests and the benchmark.
    QTreeWidget* treeWidget() const { return deviceTreeWidget; }
    QLineEdit* searchEdit() const { return editDeviceSearch; }
    QPushButton* searchButton() const { return btnDeviceSearch; }
    QPushButton* refreshButton() const { return btnDeviceRefresh; }
    QPushButton* titleButton() const { return btnDeviceTitle; }
    QLabel* emptyLabel() const { return label_info; }
    QAction* clearAction() const { return clearAction_; }
    bool isSearchMode() const { return searchMode_; }
    bool isLoadingShown() const;
    int deviceRequestsInFlight() const { return deviceAsyncCurrentCount; }
    int groupRequestsInFlight() const { return groupAsyncCurrentCount; }
    int queuedRequests() const { return static_cast<int>(requests_.size()); }
    // True while tree-wide work is left for later turns (a refill, the
    // icon sweep, freeing cleared items or opening departments again).
    bool hasDeferredWork() const;
    // A tree shown after the loading tip with more rows than this under its
    // open departments is shown with them closed and opens them again a
    // slice per turn (tests set a smaller figure).
    void setUnfoldRows(int rows) { unfoldRows_ = rows; }
    static constexpr int64_t kSweepRoot = INT64_MIN;
    QTreeWidgetItem* groupItem(int64_t groupId) const { return itemMap_.value(groupId, nullptr); }
    int itemMapSize() const { return itemMap_.size(); }
    // The first device item (or channel item) with that id and channel.
    QTreeWidgetItem* findDeviceItem(const QString& deviceId, int channel = 1) const;
    // The state shown by a camera item's icon (-1 for other items).
    int iconState(QTreeWidgetItem* item) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void initDeviceTree();
    void onItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onItemClicked(QTreeWidgetItem* item, int column);
    void onGroupTreeChanged(int64_t groupId, int kind);
    void onGroupTreeFailed(int64_t entId, int error, std::string message, void* context);
    void onDeviceListChanged(int64_t groupId, int kind);
    void onAsyncGetDeviceListFinish(int64_t groupId, bool ok);
    void onDeviceSearchFinish(int64_t entId, std::string keyword, int64_t groupId, int page, int size, int error,
                              std::string message, void* context);
    void onPlayerVideoStart(QString deviceId, int channel, int window, int state);
    void onPlayerVideoStop(QString deviceId, int channel, int window);
    void onVideoPlayTypeChanged();
    void onBtnClicked();
    void onRequestTimer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void requestGroupTree();
    void createGroupItems(QTreeWidgetItem* parent, const std::shared_ptr<orv_group_data_ex_t>& node, bool isRoot);
    void updateGroupItem(QTreeWidgetItem* item, const std::shared_ptr<orv_group_data_ex_t>& node);
    void setGroupItemData(QTreeWidgetItem* item, const orv_group_data_ex_t& node);
    void rebuildItemMap(QTreeWidgetItem* item = nullptr);
    void fillGroupDevices(QTreeWidgetItem* item, int64_t groupId, bool request);
    void setDeviceItem(QTreeWidgetItem* di, const orv_device_data_t& d);
    void flushChangedGroups();
    void queueDeviceListRequest(const DeviceListRequest& request);
    void sendQueuedRequests();
    void playPendingDevice(int64_t groupId);
    void showLoading(bool show, bool clear);
    void showTree();
    void runUnfold();
    void scheduleOnce(bool& scheduled, int delayMs, void (DeviceTreeWidget::*run)());
    void centerLoading();
    void updateItemIcons(QTreeWidgetItem* item = nullptr);
    void scheduleIconSweep();
    void runIconSweep();
    void clearItems();
    void freeClearedItems();
    void updateOneItemIcon(QTreeWidgetItem* item);
    void setCameraIcon(QTreeWidgetItem* item, int state, int level);
    int cellState(const QString& deviceId, int channel);
    void search();
    bool markSearchGroups(const std::shared_ptr<orv_group_data_ex_t>& node, const QSet<int64_t>& found);
    void updateTitle();
    void onCustomContextMenu(const QPoint& pos);
    void runDeviceInfo(const QString& deviceId);
    int64_t nowMs() const;
    int64_t rootId() const;

    VideoDataManager* hub_;
    data_config_t* data_;
    orv_api* api_;
    std::function<int64_t()> clock_;
    std::function<void(QWidget*, std::shared_ptr<orv_device_data_t>)> infoRunner_;
    std::function<QAction*(const QList<QAction*>&)> menuRunner_;

    // The form (object names are those the style sheet selects on).
    QLineEdit* editDeviceSearch = nullptr;
    QPushButton* btnDeviceSearch = nullptr;
    QPushButton* btnDeviceRefresh = nullptr;
    SenderActions<> buttonActions_;
    QPushButton* btnDeviceTitle = nullptr;
    QLabel* label_info = nullptr;
    QTreeWidget* deviceTreeWidget = nullptr;
    QAction* clearAction_ = nullptr;

    QPixmap levelPixmaps_[5];
    QPixmap statePixmaps_[3];
    QIcon groupExpandIcon_;
    QIcon groupContractIcon_;
    QMap<QString, QPixmap> iconCache_;

    bool searchMode_ = false;
    QString searchText_;
    QSet<int64_t> visibleGroups_;
    QMap<int64_t, bool> expanded_;
    QSet<int64_t> closedOnce_;
    QMap<int64_t, QTreeWidgetItem*> itemMap_;
    int64_t selectedGroupId_ = -1;
    QString selectedDeviceId_;
    int64_t pendingGroupId_ = -1;
    QString pendingDeviceId_;
    std::vector<DeviceListRequest> requests_;
    QSet<int64_t> changedGroups_;
    QTimer* fillTimer_ = nullptr;
    // The icon sweep: departments still to visit (last is next), looked up
    // in the item map when their turn comes, so a department deleted in
    // between is passed over; kSweepRoot stands for the root's cameras.
    std::vector<int64_t> sweep_;
    bool sweepScheduled_ = false;
    // Departments that showTree closed, opened again in tree order a slice
    // per turn (looked up in the item map when their turn comes); a click
    // on one takes it out of the set, so the user's choice holds.
    std::vector<int64_t> unfold_;
    size_t unfoldNext_ = 0;
    QSet<int64_t> unfoldWanted_;
    bool unfoldScheduled_ = false;
    int unfoldRows_ = kUnfoldRows;
    // Items taken out of the view by a clear, freed a slice per turn.
    std::vector<QTreeWidgetItem*> cleared_;
    bool freeScheduled_ = false;
    int clicksThisTurn_ = 0;
    bool sendScheduled_ = false;
    int deviceAsyncCurrentCount = 0;
    int groupAsyncCurrentCount = 0;
    int64_t loadStartMs_ = 0;
    CircularProgressBarWidget* loading_ = nullptr;
    QTimer* requestTimer_ = nullptr;
};
