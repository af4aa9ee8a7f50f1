#include "orv/ui/video/control/device_tree_widget.h"

#include <QAction>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/log/xlog.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/data_config_walk.h"
#include "orv/ui/common/circular_progress_bar_widget.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/resources/pictures.h"
#include "orv/ui/video/hub/video_data_manager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORV_ASAN_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORV_ASAN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORV_ASAN_POISON(p, n) ((void)(p), (void)(n))
#define ORV_ASAN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Visits `start` and everything below it (the whole tree when `start` is
// null) in display order, with a stack of its own so a deep tree cannot
// exhaust the thread's stack; `visit` returns false to skip an item's children.
template <typename Visit>
void walkItems(QTreeWidget* tree, QTreeWidgetItem* start, Visit visit) {
    std::vector<QTreeWidgetItem*> pending;
    if (!start) {
        for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) pending.push_back(tree->topLevelItem(i));
    } else {
        pending.push_back(start);
    }
    while (!pending.empty()) {
        QTreeWidgetItem* it = pending.back();
        pending.pop_back();
        if (!visit(it)) continue;
        for (int i = it->childCount() - 1; i >= 0; --i) pending.push_back(it->child(i));
    }
}

QString groupText(const orv_group_data_ex_t& node) {
    // One pass: a title holding "%2" stays as written.
    return QStringLiteral("%1(%2/%3)")
        .arg(recordText(node.title), QString::number(node.online_count < 0 ? 0 : node.online_count),
             QString::number(node.device_count));
}

int itemKind(const QTreeWidgetItem* item) { return item ? item->data(0, DeviceTreeWidget::kRoleKind).toInt() : -1; }

int64_t itemGroupId(const QTreeWidgetItem* item) { return item->data(0, DeviceTreeWidget::kRoleId).toLongLong(); }

QString itemDeviceId(const QTreeWidgetItem* item) { return item->data(0, DeviceTreeWidget::kRoleId).toString(); }

// The tree view with its delayed layout reachable: a burst of openings in
// one event then lays the view out once, in the next turn, instead of once
// per opening (each of which also measures the visible rows for the
// header).
class DeviceTreeView : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    void deferLayout() { scheduleDelayedItemsLayout(); }
    // Runs a layout that is waiting, now.
    void layoutNow() { executeDelayedItemsLayout(); }
};

// Camera and channel rows come from a pool of their own instead of the
// heap: the rows of a department then lie side by side in memory, so the
// walks over 100,000 rows (the view's full layout when the tree is shown
// again, clearing it, freeing it) read memory in order instead of chasing
// rows spread over the heap, and freed rows leave nothing in the
// allocator's free lists for the next large allocation to sort out. The
// pool lives as long as the process (rows may be freed during exit) and
// keeps its memory for the next rows; GUI thread only, as the rows are.
class CameraRow : public QTreeWidgetItem {
public:
    CameraRow() = default;
    static void* operator new(size_t size) { return size == sizeof(CameraRow) ? pool().take() : ::operator new(size); }
    static void operator delete(void* p, size_t size) {
        if (size == sizeof(CameraRow))
            pool().give(p);
        else
            ::operator delete(p);
    }

private:
    struct Pool {
        static constexpr size_t kRowsPerBlock = 1024;
        struct Free {
            Free* next;
        };
        Free* free = nullptr;
        std::vector<char*> blocks;
        void* take() {
            if (!free) {
                char* block = static_cast<char*>(::operator new(kRowsPerBlock * sizeof(CameraRow)));
                blocks.push_back(block);
                // Handed out in address order.
                for (size_t i = kRowsPerBlock; i-- > 0;) give(block + i * sizeof(CameraRow));
            }
            Free* f = free;
            ORV_ASAN_UNPOISON(f, sizeof(CameraRow));
            free = f->next;
            return f;
        }
        void give(void* p) {
            Free* f = static_cast<Free*>(p);
            f->next = free;
            free = f;
            // A row used after it was freed still trips the address
            // sanitizer, as it would on the heap.
            ORV_ASAN_POISON(f, sizeof(CameraRow));
        }
    };
    static Pool& pool() {
        static Pool* p = new Pool;
        return *p;
    }
};
static_assert(sizeof(CameraRow) >= sizeof(void*), "a free pool slot holds a pointer");

// Sets or clears the item's "never has children" flag, touching the item
// (a change notice to the view) only when it changes.
void setNeverHasChildren(QTreeWidgetItem* item, bool never) {
    const Qt::ItemFlags f = item->flags();
    const Qt::ItemFlags wanted = never ? (f | Qt::ItemNeverHasChildren) : (f & ~Qt::ItemNeverHasChildren);
    if (wanted != f) item->setFlags(wanted);
}

}  // namespace

DeviceTreeWidget::DeviceTreeWidget(QWidget* parent, VideoDataManager* hub, orv_api* api)
    : QWidget(parent),
      hub_(hub ? hub : VideoDataManager::instance()),
      data_(hub_->dataConfig()),
      api_(api),
      clock_(now_ms) {
    setObjectName(QStringLiteral("DeviceTreeWidget"));
    setAttribute(Qt::WA_StyledBackground);
    resize(469, 726);
    buildForm();

    for (int i = 0; i < 5; ++i) levelPixmaps_[i] = loadPicture(QStringLiteral(":/images/level/%1.png").arg(i + 1));
    statePixmaps_[kStateIdle] = loadPicture(QStringLiteral(":/images/icon_camera.png"));
    statePixmaps_[kStatePlaying] = loadPicture(QStringLiteral(":/images/icon_camera_playing.png"));
    statePixmaps_[kStateOffline] = loadPicture(QStringLiteral(":/images/icon_camera_no.png"));
    groupExpandIcon_ = QIcon(centredPicture(QStringLiteral(":/images/icon_tree_expand.png"), QSize(40, 40)));
    groupContractIcon_ = QIcon(centredPicture(QStringLiteral(":/images/icon_tree_contract.png"), QSize(40, 40)));

    connect(deviceTreeWidget, &QTreeWidget::itemDoubleClicked, this, &DeviceTreeWidget::onItemDoubleClicked);
    connect(deviceTreeWidget, &QTreeWidget::itemClicked, this, &DeviceTreeWidget::onItemClicked);
    connect(data_, &data_config_t::group_tree_changed, this, &DeviceTreeWidget::onGroupTreeChanged);
    connect(data_, &data_config_t::group_get_tree_async_failed, this, &DeviceTreeWidget::onGroupTreeFailed);
    connect(data_, &data_config_t::device_list_changed, this, &DeviceTreeWidget::onDeviceListChanged);
    connect(data_, &data_config_t::device_async_get_list_finish, this, &DeviceTreeWidget::onAsyncGetDeviceListFinish);
    connect(data_, &data_config_t::device_async_search_finish, this, &DeviceTreeWidget::onDeviceSearchFinish);
    connect(hub_, &VideoDataManager::playerVideoStart, this,
            [this](QString id, int channel, int index, int state, VedeoPlayType) {
                onPlayerVideoStart(id, channel, index, state);
            });
    connect(hub_, &VideoDataManager::playerVideoStop, this,
            [this](QString id, int channel, int index, VedeoPlayType) { onPlayerVideoStop(id, channel, index); });
    connect(hub_, &VideoDataManager::videoPlayTypeChanged, this, &DeviceTreeWidget::onVideoPlayTypeChanged);
    buttonActions_.add(btnDeviceSearch, [this] {
        visibleGroups_.clear();
        expanded_.clear();
        closedOnce_.clear();
        search();
    });
    buttonActions_.add(btnDeviceRefresh, [this] { refresh(); });
    connect(btnDeviceRefresh, &QPushButton::clicked, this, &DeviceTreeWidget::onBtnClicked);
    connect(btnDeviceSearch, &QPushButton::clicked, this, &DeviceTreeWidget::onBtnClicked);
    connect(editDeviceSearch, &QLineEdit::textChanged, this,
            [this](const QString& text) { clearAction_->setVisible(!text.isEmpty()); });
    connect(clearAction_, &QAction::triggered, this, [this] {
        editDeviceSearch->clear();
        if (searchMode_) refresh();
    });
    btnDeviceTitle->installEventFilter(this);

    QMetaObject::invokeMethod(this, "initDeviceTree", Qt::QueuedConnection);
    requestTimer_ = new QTimer(this);
    requestTimer_->setInterval(kRequestTickMs);
    connect(requestTimer_, &QTimer::timeout, this, &DeviceTreeWidget::onRequestTimer);
    requestTimer_->start();
    fillTimer_ = new QTimer(this);
    fillTimer_->setSingleShot(true);
    fillTimer_->setInterval(kFillDelayMs);
    connect(fillTimer_, &QTimer::timeout, this, &DeviceTreeWidget::flushChangedGroups);
}

DeviceTreeWidget::~DeviceTreeWidget() {
    // Items taken out by a clear and not yet freed belong to no view.
    qDeleteAll(cleared_);
}

bool DeviceTreeWidget::hasDeferredWork() const {
    return !changedGroups_.isEmpty() || !sweep_.empty() || !cleared_.empty() || unfoldNext_ < unfold_.size();
}

// Runs `run` in a later turn unless it is already due; `run` clears the
// flag when it starts.
void DeviceTreeWidget::scheduleOnce(bool& scheduled, int delayMs, void (DeviceTreeWidget::*run)()) {
    if (scheduled) return;
    scheduled = true;
    QTimer::singleShot(delayMs, this, run);
}

// Takes every item out of the view in one step (one removal for the view,
// no per-item work) and frees them a slice per event-loop turn: deleting
// 100,000 items at once holds the GUI thread for a tenth of a second.
void DeviceTreeWidget::clearItems() {
    sweep_.clear();
    unfold_.clear();
    unfoldNext_ = 0;
    unfoldWanted_.clear();
    const QList<QTreeWidgetItem*> taken = deviceTreeWidget->invisibleRootItem()->takeChildren();
    if (taken.isEmpty()) return;
    cleared_.insert(cleared_.end(), taken.begin(), taken.end());
    scheduleOnce(freeScheduled_, kFreePauseMs, &DeviceTreeWidget::freeClearedItems);
}

// Short slices with pauses between them: the allocator gathers what was
// freed into its free lists at the next large allocation (a picture being
// painted, say), and that costs as much as the freeing did, in one go.
void DeviceTreeWidget::freeClearedItems() {
    freeScheduled_ = false;
    QElapsedTimer slice;
    slice.start();
    while (!cleared_.empty() && slice.elapsed() < kFreeSliceMs) {
        QTreeWidgetItem* top = cleared_.back();
        // A large department goes a child list at a time.
        if (top->childCount() > 64) {
            const QList<QTreeWidgetItem*> children = top->takeChildren();
            cleared_.insert(cleared_.end(), children.begin(), children.end());
            continue;
        }
        cleared_.pop_back();
        delete top;
    }
    if (!cleared_.empty()) {
        scheduleOnce(freeScheduled_, kFreePauseMs, &DeviceTreeWidget::freeClearedItems);
    }
}

void DeviceTreeWidget::buildForm() {
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(1, 10, 0, 0);

    auto* widget_2 = new QWidget(this);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 10);
    editDeviceSearch = new QLineEdit(widget_2);
    editDeviceSearch->setObjectName(QStringLiteral("editDeviceSearch"));
    editDeviceSearch->setPlaceholderText(QStringLiteral("搜索设备/SN号/部门"));
    btnDeviceSearch = new QPushButton(widget_2);
    btnDeviceSearch->setObjectName(QStringLiteral("btnDeviceSearch"));
    btnDeviceRefresh = new QPushButton(widget_2);
    btnDeviceRefresh->setObjectName(QStringLiteral("btnDeviceRefresh"));
    horizontalLayout->addWidget(editDeviceSearch);
    horizontalLayout->addWidget(btnDeviceSearch);
    horizontalLayout->addWidget(btnDeviceRefresh);
    verticalLayout->addWidget(widget_2);

    btnDeviceTitle = new QPushButton(QStringLiteral("title"), this);
    btnDeviceTitle->setObjectName(QStringLiteral("btnDeviceTitle"));
    verticalLayout->addWidget(btnDeviceTitle);

    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto* verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    label_info = new QLabel(QStringLiteral("数据为空"), widget);
    label_info->setObjectName(QStringLiteral("label_info"));
    label_info->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label_info->hide();
    deviceTreeWidget = new DeviceTreeView(widget);
    deviceTreeWidget->setObjectName(QStringLiteral("deviceTreeWidget"));
    deviceTreeWidget->setColumnCount(1);
    deviceTreeWidget->headerItem()->setText(0, QStringLiteral("1"));
    deviceTreeWidget->setHeaderHidden(true);
    deviceTreeWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    deviceTreeWidget->setMinimumSize(200, 0);
    deviceTreeWidget->setRootIsDecorated(false);
    verticalLayout_2->addWidget(label_info);
    verticalLayout_2->addWidget(deviceTreeWidget, 10);
    verticalLayout->addWidget(widget);

    clearAction_ = editDeviceSearch->addAction(QIcon(QStringLiteral(":/images/icon_close_black.png")),
                                               QLineEdit::TrailingPosition);
    clearAction_->setVisible(false);
}

void DeviceTreeWidget::setClock(std::function<int64_t()> clock) { clock_ = clock ? std::move(clock) : now_ms; }

void DeviceTreeWidget::setDeviceInfoRunner(std::function<void(QWidget*, std::shared_ptr<orv_device_data_t>)> runner) {
    infoRunner_ = std::move(runner);
}

void DeviceTreeWidget::setMenuRunner(std::function<QAction*(const QList<QAction*>&)> runner) {
    menuRunner_ = std::move(runner);
}

int64_t DeviceTreeWidget::nowMs() const { return clock_(); }

int64_t DeviceTreeWidget::rootId() const {
    auto root = data_->get_group_tree();
    return root ? root->id : -1;
}

bool DeviceTreeWidget::isLoadingShown() const { return loading_ && loading_->isVisible(); }

// ---- start, resize, show --------------------------------------------------------------

void DeviceTreeWidget::initDeviceTree() {
    deviceTreeWidget->setAnimated(false);
    // Every row is one icon high: the view need not measure each row.
    deviceTreeWidget->setUniformRowHeights(true);
    deviceTreeWidget->setHeaderHidden(true);
    deviceTreeWidget->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    deviceTreeWidget->header()->setStretchLastSection(false);
    // The column fits the rows in view: measuring the text of a thousand
    // rows (Qt's default) at every change of a large tree stalls the GUI.
    deviceTreeWidget->header()->setResizeContentsPrecision(0);
    deviceTreeWidget->setDragEnabled(false);
    deviceTreeWidget->setIndentation(20);
    deviceTreeWidget->setIconSize(QSize(40, 20));
    deviceTreeWidget->setExpandsOnDoubleClick(false);
    deviceTreeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    onGroupTreeChanged(0, kChangeReset);
    connect(deviceTreeWidget, &QWidget::customContextMenuRequested, this, &DeviceTreeWidget::onCustomContextMenu,
            Qt::UniqueConnection);
    showLoading(true, true);
}

void DeviceTreeWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    deviceTreeWidget->header()->setMinimumSectionSize(width() - 2);
    centerLoading();
}

void DeviceTreeWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestGroupTree();
    centerLoading();
}

void DeviceTreeWidget::requestGroupTree() {
    data_->group_get_tree_async(data_->get_current_ent_id(), nullptr);
    ++groupAsyncCurrentCount;
    LOG_DEBUG("groupAsyncCurrentCount=%d", groupAsyncCurrentCount);
}

// ---- the department tree ----------------------------------------------------------------

void DeviceTreeWidget::onGroupTreeChanged(int64_t groupId, int kind) {
    if (kind != 0 && groupAsyncCurrentCount > 0) --groupAsyncCurrentCount;
    updateTitle();

    if (kind & kChangeRemoved) {
        if (QTreeWidgetItem* item = itemMap_.value(groupId, nullptr)) {
            itemMap_.remove(groupId);
            delete item;
        }
        rebuildItemMap();
        return;
    }

    // The root department has no item: a notice about it rebuilds the whole
    // tree (the expanded map survives), as one about department 0 does, so
    // the top-level departments are never added twice.
    const int64_t root = rootId();
    if (groupId != 0 && groupId == root) groupId = 0;

    std::shared_ptr<orv_group_data_ex_t> node;
    bool isRoot = false;
    if (groupId != 0) {
        node = data_->get_group(groupId);
    } else {
        node = data_->get_group_tree();
        if (!node) return;
        clearItems();
        itemMap_.clear();
        groupId = node->id;
        isRoot = true;
    }
    if (!node) return;

    if (QTreeWidgetItem* item = isRoot ? nullptr : itemMap_.value(groupId, nullptr)) {
        updateGroupItem(item, node);
    } else {
        QTreeWidgetItem* parent = isRoot ? nullptr : itemMap_.value(node->parent_id, nullptr);
        createGroupItems(parent, node, isRoot);
    }

    rebuildItemMap();
    QTreeWidgetItem* pending = pendingGroupId_ >= 0 ? itemMap_.value(pendingGroupId_, nullptr) : nullptr;
    if (pending) {
        onItemClicked(pending, 0);
        for (QTreeWidgetItem* p = pending->parent(); p; p = p->parent()) p->setExpanded(true);
        const int64_t group = pendingGroupId_;
        pendingGroupId_ = -1;
        updateItemIcons();
        playPendingDevice(group);
    } else {
        updateItemIcons();
    }
}

void DeviceTreeWidget::onGroupTreeFailed(int64_t, int, std::string, void*) {
    // A refresh empties the rows before it asks; when it fails, the tree in
    // the cache is still the last one known and comes back as it was.
    if (data_->get_group_tree()) {
        onGroupTreeChanged(0, kChangeReset);
        return;
    }
    if (groupAsyncCurrentCount > 0) --groupAsyncCurrentCount;
}

void DeviceTreeWidget::setGroupItemData(QTreeWidgetItem* item, const orv_group_data_ex_t& node) {
    item->setText(0, groupText(node));
    item->setData(0, kRoleKind, static_cast<int>(kGroupItem));
    item->setData(0, kRoleId, static_cast<qlonglong>(node.id));
}

// The department walks below keep their own stack and visit each department
// once: the tree is the platform's and the pages' input, and may repeat a
// department or be deeper than the stack.

void DeviceTreeWidget::createGroupItems(QTreeWidgetItem* parent, const std::shared_ptr<orv_group_data_ex_t>& top,
                                        bool isRoot) {
    typedef std::shared_ptr<orv_group_data_ex_t> node_t;
    if (isRoot && searchMode_ && visibleGroups_.isEmpty()) {
        deviceTreeWidget->hide();
        label_info->show();
    } else {
        label_info->hide();
    }
    std::unordered_map<const orv_group_data_ex_t*, QTreeWidgetItem*> items;
    walk_group_nodes(
        top,
        [&](const node_t& node, const node_t& up) {
            if (searchMode_ && !visibleGroups_.contains(node->id)) return false;
            QTreeWidgetItem* item = nullptr;
            if (!(isRoot && node == top)) {
                QTreeWidgetItem* under = up ? items[up.get()] : parent;
                item = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(deviceTreeWidget);
                setGroupItemData(item, *node);
                if (node->device_count > 0 || node->child_count > 0 || !node->children.empty())
                    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                // Children look their parent up while they are built.
                itemMap_[node->id] = item;
            }
            items[node.get()] = item;
            return true;
        },
        [&](const node_t& node, const node_t&) {
            QTreeWidgetItem* item = items[node.get()];
            if (searchMode_ && item && item->childCount() > 0) item->setExpanded(true);
            fillGroupDevices(item, node->id, isRoot && node == top);
            if (item) {
                if (expanded_.value(node->id, false)) item->setExpanded(true);
                if (node->id == selectedGroupId_) item->setSelected(true);
            }
        });
}

void DeviceTreeWidget::updateGroupItem(QTreeWidgetItem* top, const std::shared_ptr<orv_group_data_ex_t>& topNode) {
    std::vector<std::pair<QTreeWidgetItem*, std::shared_ptr<orv_group_data_ex_t>>> pending{{top, topNode}};
    QSet<int64_t> seen{topNode->id};
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back().first;
        const std::shared_ptr<orv_group_data_ex_t> node = pending.back().second;
        pending.pop_back();
        setGroupItemData(item, *node);
        if (node->id == selectedGroupId_) item->setSelected(true);

        QSet<int64_t> wanted;
        for (const auto& child : node->children)
            if (child) wanted.insert(child->id);
        for (int i = item->childCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* c = item->child(i);
            if (itemKind(c) == kGroupItem && !wanted.contains(itemGroupId(c))) {
                itemMap_.remove(itemGroupId(c));
                delete c;
            }
        }
        for (const auto& child : node->children) {
            if (!child || seen.contains(child->id)) continue;
            seen.insert(child->id);
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; i < item->childCount() && !found; ++i) {
                QTreeWidgetItem* c = item->child(i);
                if (itemKind(c) == kGroupItem && itemGroupId(c) == child->id) found = c;
            }
            if (!found) found = new QTreeWidgetItem(item);
            pending.emplace_back(found, child);
        }
    }
}

void DeviceTreeWidget::rebuildItemMap(QTreeWidgetItem* item) {
    if (!item) itemMap_.clear();
    walkItems(deviceTreeWidget, item, [this](QTreeWidgetItem* it) {
        if (itemKind(it) != kGroupItem) return false;
        itemMap_[itemGroupId(it)] = it;
        return true;
    });
}

// ---- device lists -----------------------------------------------------------------------------

void DeviceTreeWidget::fillGroupDevices(QTreeWidgetItem* item, int64_t groupId, bool request) {
    if (!item && groupId != rootId()) return;

    auto group = data_->get_group(groupId);
    const QString title = group ? recordText(group->title) : QString();
    data_config_t::device_list_t list;
    bool queue = request;
    if (searchMode_ && !title.contains(searchText_, Qt::CaseSensitive)) {
        if (closedOnce_.contains(groupId)) {
            int total = -1;
            list = data_->get_device_list(groupId, &total);
            queue = total == -1 || static_cast<int>(list.size()) < total;
        } else {
            list = data_->get_group_search_list(groupId);
            queue = false;
        }
    } else {
        list = data_->get_device_list(groupId);
    }
    if (queue) queueDeviceListRequest({data_->get_current_ent_id(), groupId, 0, kListPageSize, nullptr});

    int n = 0;
    for (const auto& d : list)
        if (d && d->did == groupId) ++n;

    auto childCount = [&] { return item ? item->childCount() : deviceTreeWidget->topLevelItemCount(); };
    auto childAt = [&](int i) { return item ? item->child(i) : deviceTreeWidget->topLevelItem(i); };
    std::vector<QTreeWidgetItem*> devices;
    for (int i = 0; i < childCount(); ++i)
        if (itemKind(childAt(i)) == kDeviceItem) devices.push_back(childAt(i));
    while (static_cast<int>(devices.size()) > n) {
        delete devices.back();
        devices.pop_back();
    }

    // Items the tree already shows are updated in place (each setter is a
    // no-op when nothing changed); new ones are filled before they join the
    // tree, so a page of cameras is one insertion for the view.
    QList<QTreeWidgetItem*> added;
    size_t next = 0;
    for (const auto& d : list) {
        if (!d || d->did != groupId) continue;
        hub_->addDevice(d);
        if (next < devices.size()) {
            setDeviceItem(devices[next++], *d);
        } else {
            auto* di = new CameraRow;
            setDeviceItem(di, *d);
            added.append(di);
        }
    }
    if (!added.isEmpty()) {
        if (item)
            item->addChildren(added);
        else
            deviceTreeWidget->addTopLevelItems(added);
    }
    for (QTreeWidgetItem* di : devices) {
        if (di->childCount() > 0) di->setExpanded(true);
        if (!selectedDeviceId_.isEmpty() && itemDeviceId(di) == selectedDeviceId_) di->setSelected(true);
        updateItemIcons(di);
    }
    for (QTreeWidgetItem* di : added) {
        if (di->childCount() > 0) di->setExpanded(true);
        if (!selectedDeviceId_.isEmpty() && itemDeviceId(di) == selectedDeviceId_) di->setSelected(true);
    }
}

void DeviceTreeWidget::setDeviceItem(QTreeWidgetItem* di, const orv_device_data_t& d) {
    const QString id = recordText(d.id);
    const std::string pk = field_text(d.product_key);
    const QString pkText = QString::fromStdString(pk);
    const int channels = data_->get_channel_count(pk.c_str());
    // Rows that can never have children say so: the view then skips the
    // child and expansion look-ups for them when it lays out the rows,
    // which for 100,000 cameras is most of the cost of a full layout.
    setNeverHasChildren(di, channels <= 1);
    if (channels > 1) {
        while (di->childCount() > channels) delete di->child(di->childCount() - 1);
        QList<QTreeWidgetItem*> more;
        for (int i = di->childCount(); i < channels; ++i) {
            auto* c = new CameraRow;
            setNeverHasChildren(c, true);
            more.append(c);
        }
        if (!more.isEmpty()) di->addChildren(more);
        for (int i = 0; i < channels; ++i) {
            QTreeWidgetItem* c = di->child(i);
            c->setText(0, data_->get_lens_type(pk.c_str(), i + 1) == 2 ? QStringLiteral("旋转画面")
                                                                       : QStringLiteral("固定画面"));
            c->setData(0, kRoleKind, static_cast<int>(kChannelItem));
            c->setData(0, kRoleProductKey, pkText);
            c->setData(0, kRoleId, id);
            c->setData(0, kRoleChannel, i + 1);
        }
    } else if (di->childCount() > 0) {
        qDeleteAll(di->takeChildren());
    }
    di->setText(0, recordText(d.title));
    di->setData(0, kRoleKind, static_cast<int>(kDeviceItem));
    di->setData(0, kRoleProductKey, pkText);
    di->setData(0, kRoleId, id);
    di->setData(0, kRoleChannel, 1);
    di->setToolTip(0, levelText(id.toStdString()));
    // A new item gets its icon here, before it joins the tree; the icons
    // of items already shown are set by the caller's icon update.
    if (!di->treeWidget()) updateItemIcons(di);
}

void DeviceTreeWidget::flushChangedGroups() {
    // Departments left over when the slice ends are refilled in the next
    // turn (a change arriving meanwhile joins them, once).
    QElapsedTimer slice;
    slice.start();
    const int64_t root = rootId();
    while (!changedGroups_.isEmpty() && slice.elapsed() < kTurnBudgetMs) {
        const auto next = changedGroups_.begin();
        const int64_t groupId = *next;
        changedGroups_.erase(next);
        if (QTreeWidgetItem* item = itemMap_.value(groupId, nullptr))
            fillGroupDevices(item, groupId, false);
        else if (groupId == root)
            fillGroupDevices(nullptr, groupId, false);
    }
    if (!changedGroups_.isEmpty()) QTimer::singleShot(0, this, &DeviceTreeWidget::flushChangedGroups);
}

void DeviceTreeWidget::queueDeviceListRequest(const DeviceListRequest& request) {
    for (const auto& r : requests_)
        if (r.ent_id == request.ent_id && r.group_id == request.group_id) return;
    requests_.push_back(request);
    // Free slots take the queue in the next turn rather than at the next
    // tick (up to half a second later); every opening of this event is
    // queued by then, in order.
    if (sendScheduled_ || deviceAsyncCurrentCount >= kMaxRequestsInFlight) return;
    sendScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        sendScheduled_ = false;
        sendQueuedRequests();
    });
}

void DeviceTreeWidget::sendQueuedRequests() {
    while (!requests_.empty() && deviceAsyncCurrentCount < kMaxRequestsInFlight) {
        const DeviceListRequest r = requests_.front();
        requests_.erase(requests_.begin());
        if (data_->device_get_list_async(r.ent_id, r.group_id, r.page, r.size, r.context)) ++deviceAsyncCurrentCount;
    }
}

void DeviceTreeWidget::onRequestTimer() {
    sendQueuedRequests();
    if (!isLoadingShown() && deviceAsyncCurrentCount > 0 && loadStartMs_ != 0 && nowMs() - loadStartMs_ > kSlowLoadMs) {
        loadStartMs_ = 0;
        showLoading(true, false);
    }
    if (isLoadingShown() && deviceAsyncCurrentCount < 1 && groupAsyncCurrentCount < 1 && !searchMode_) {
        loading_->hide();
        showTree();
    }
}

void DeviceTreeWidget::onAsyncGetDeviceListFinish(int64_t, bool) {
    --deviceAsyncCurrentCount;
    LOG_INFO("deviceAsyncCurrentCount=%d", deviceAsyncCurrentCount);
    if (deviceAsyncCurrentCount < 0) deviceAsyncCurrentCount = 0;
    // A free slot takes the next queued department now: waiting for the
    // tick would leave it idle for up to half a second per department.
    sendQueuedRequests();
}

void DeviceTreeWidget::onDeviceListChanged(int64_t groupId, int) {
    // The item is looked up when the refill runs: the tree may have been
    // cleared or rebuilt in between.
    changedGroups_.insert(groupId);
    if (!fillTimer_->isActive()) fillTimer_->start();
    playPendingDevice(groupId);
}

void DeviceTreeWidget::setPendingPlay(int64_t groupId, const QString& deviceId) {
    pendingGroupId_ = groupId;
    pendingDeviceId_ = deviceId;
}

void DeviceTreeWidget::playPendingDevice(int64_t groupId) {
    if (pendingDeviceId_.isEmpty()) return;
    const std::string wanted = pendingDeviceId_.toStdString();
    for (const auto& d : data_->get_device_list(groupId)) {
        if (d && d->did == groupId && field_text(d->id) == wanted) {
            const QString id = pendingDeviceId_;
            pendingDeviceId_.clear();
            hub_->playVideo(id, 1, hub_->videoPlayType(), false);
            return;
        }
    }
}

// ---- loading display -----------------------------------------------------------------------------

void DeviceTreeWidget::showLoading(bool show, bool clear) {
    if (!show) {
        if (loading_) loading_->hide();
        showTree();
        return;
    }
    if (!loading_) loading_ = new CircularProgressBarWidget(this);
    loading_->resize(kSpinnerSize, kSpinnerSize);
    loading_->show();
    loading_->raise();
    centerLoading();
    deviceTreeWidget->hide();
    label_info->hide();
    if (clear) {
        // The map goes with the items: nothing may reach a deleted item
        // before the delayed rebuild (a late list answer, a change notice).
        clearItems();
        itemMap_.clear();
        QTimer::singleShot(kItemMapRebuildDelayMs, this, [this] { rebuildItemMap(); });
    }
}

// The view lays a tree out in one pass over every row under an open
// department, and it does so when the tree is shown again after the loading
// tip. With a hundred thousand cameras open that pass alone holds the GUI
// thread for longer than a frame, so such a tree is shown with its
// departments closed (cheap while the view's layout is still waiting) and
// they are opened again in tree order a slice per turn: each opening lays
// out only its own rows, ahead of the departments still closed.
void DeviceTreeWidget::showTree() {
    if (!deviceTreeWidget->isHidden()) return;
    std::vector<int64_t> open;
    int rows = 0;
    if (auto root = data_->get_group_tree()) {
        walk_group_nodes(
            root,
            [&](const std::shared_ptr<orv_group_data_ex_t>& node, const std::shared_ptr<orv_group_data_ex_t>&) {
                QTreeWidgetItem* item = itemMap_.value(node->id, nullptr);
                // The root department has no item: its departments are the
                // top-level rows. A closed department's rows are not laid out.
                if (!item) return node == root;
                if (!item->isExpanded()) return false;
                rows += item->childCount();
                open.push_back(node->id);
                return true;
            });
    }
    if (rows <= unfoldRows_) {
        deviceTreeWidget->show();
        return;
    }
    DeviceTreeView* view = static_cast<DeviceTreeView*>(deviceTreeWidget);
    // Closing departments of a tree the view has laid out would move its
    // rows once per department: the layout is made to wait first.
    view->deferLayout();
    for (int64_t id : open) itemMap_.value(id)->setExpanded(false);
    view->show();
    view->layoutNow();
    // Departments closed by an earlier pass that has not ended are opened
    // again first (they come before those found closed by it).
    std::vector<int64_t> next(unfold_.begin() + static_cast<std::ptrdiff_t>(unfoldNext_), unfold_.end());
    unfold_ = std::move(open);
    for (int64_t id : next)
        if (unfoldWanted_.contains(id)) unfold_.push_back(id);
    unfoldNext_ = 0;
    unfoldWanted_ = QSet<int64_t>(unfold_.begin(), unfold_.end());
    LOG_INFO("tree shown with %d rows under %zu open departments: opening them again in slices", rows,
             unfold_.size());
    scheduleOnce(unfoldScheduled_, 0, &DeviceTreeWidget::runUnfold);
}

void DeviceTreeWidget::runUnfold() {
    unfoldScheduled_ = false;
    QElapsedTimer slice;
    slice.start();
    while (unfoldNext_ < unfold_.size() && slice.elapsed() < kTurnBudgetMs) {
        const int64_t id = unfold_[unfoldNext_++];
        if (!unfoldWanted_.remove(id)) continue;
        QTreeWidgetItem* item = itemMap_.value(id, nullptr);
        if (!item || item->isExpanded()) continue;
        item->setExpanded(true);
        updateOneItemIcon(item);
    }
    if (unfoldNext_ < unfold_.size()) {
        scheduleOnce(unfoldScheduled_, 0, &DeviceTreeWidget::runUnfold);
        return;
    }
    unfold_.clear();
    unfoldNext_ = 0;
    unfoldWanted_.clear();
}

void DeviceTreeWidget::centerLoading() {
    if (loading_) loading_->move(width() / 2 - loading_->width() / 2, height() / 2 - loading_->height() / 2);
}

// ---- icons ---------------------------------------------------------------------------------------

QPixmap DeviceTreeWidget::composeIcon(int state, int level) {
    const QString key = QStringLiteral("%1_%2").arg(state).arg(level);
    auto it = iconCache_.find(key);
    if (it != iconCache_.end()) return it.value();
    QPixmap canvas = pictureCanvas(QSize(80, 40));
    {
        QPainter p(&canvas);
        if (level >= 1 && level <= 5) p.drawPixmap(QRect(0, 0, 40, 40), levelPixmaps_[level - 1]);
        const int s = state == kStatePlaying ? kStatePlaying : state == kStateOffline ? kStateOffline : kStateIdle;
        p.drawPixmap(QRect(40, 0, 40, 40), statePixmaps_[s]);
    }
    iconCache_.insert(key, canvas);
    return canvas;
}

QPixmap DeviceTreeWidget::composeDeviceIcon(int state, const std::string& deviceId, bool withLevel) {
    int level = -1;
    if (withLevel) {
        auto d = data_->get_device(deviceId.c_str());
        level = d ? d->vip_level : -1;
    }
    return composeIcon(state, level);
}

QString DeviceTreeWidget::levelText(const std::string& deviceId) const {
    auto d = data_->get_device(deviceId.c_str());
    if (!d) return QStringLiteral("未绑定会员，功能限制使用");
    switch (d->vip_level) {
        case 1:
            return QStringLiteral("未绑定会员，功能限制使用");
        case 2:
            return QStringLiteral("基础版设备");
        case 3:
            return QStringLiteral("进阶版设备");
        case 4:
            return QStringLiteral("尊享版设备");
        case 5:
            return QStringLiteral("旗舰版设备");
        default:
            return QString();
    }
}

int DeviceTreeWidget::cellState(const QString& deviceId, int channel) {
    const std::string id = deviceId.toStdString();
    const int type = hub_->videoPlayType();
    if (hub_->isVideoPlaying(id, channel, type))
        return hub_->isVideoFailed(id, channel, type) ? kStateOffline : kStatePlaying;
    return hub_->isDeviceOnline(id) ? kStateIdle : kStateOffline;
}

// Sets a camera icon only when its state or level changed: a new icon is a
// change notice to the view, and the whole tree is walked on every player
// event.
void DeviceTreeWidget::setCameraIcon(QTreeWidgetItem* item, int state, int level) {
    const QVariant shownState = item->data(0, kRoleIconState);
    const QVariant shownLevel = item->data(0, kRoleIconLevel);
    if (shownState.isValid() && shownState.toInt() == state && shownLevel.isValid() && shownLevel.toInt() == level)
        return;
    item->setIcon(0, QIcon(composeIcon(state, level)));
    item->setData(0, kRoleIconLevel, level);
    item->setData(0, kRoleIconState, state);
}

void DeviceTreeWidget::updateOneItemIcon(QTreeWidgetItem* item) {
    const int kind = itemKind(item);
    if (kind == kGroupItem) {
        const bool open = item->isExpanded();
        const QVariant shown = item->data(0, kRoleIconOpen);
        if (shown.isValid() && shown.toBool() == open) return;
        item->setIcon(0, open ? groupContractIcon_ : groupExpandIcon_);
        item->setData(0, kRoleIconOpen, open);
        return;
    }
    const QString id = itemDeviceId(item);
    if (id.isEmpty()) return;
    if (kind == kChannelItem) {
        setCameraIcon(item, cellState(id, item->data(0, kRoleChannel).toInt()), -1);
    } else if (kind == kDeviceItem) {
        const std::string pk = item->data(0, kRoleProductKey).toString().toStdString();
        const int channels = data_->get_channel_count(pk.c_str());
        const int state = channels > 1 ? kStateIdle : cellState(id, 1);
        auto record = data_->get_device(id.toStdString().c_str());
        setCameraIcon(item, state, record ? record->vip_level : -1);
    }
}

void DeviceTreeWidget::updateItemIcons(QTreeWidgetItem* item) {
    walkItems(deviceTreeWidget, item, [this](QTreeWidgetItem* it) {
        updateOneItemIcon(it);
        return true;
    });
}

int DeviceTreeWidget::iconState(QTreeWidgetItem* item) const {
    if (!item) return -1;
    const QVariant v = item->data(0, kRoleIconState);
    return v.isValid() ? v.toInt() : -1;
}

void DeviceTreeWidget::onPlayerVideoStart(QString, int, int, int) { updateItemIcons(); }
void DeviceTreeWidget::onPlayerVideoStop(QString, int, int) { updateItemIcons(); }
void DeviceTreeWidget::onVideoPlayTypeChanged() { updateItemIcons(); }

QTreeWidgetItem* DeviceTreeWidget::findDeviceItem(const QString& deviceId, int channel) const {
    QTreeWidgetItemIterator it(deviceTreeWidget);
    for (; *it; ++it) {
        QTreeWidgetItem* item = *it;
        const int kind = itemKind(item);
        if ((kind == kDeviceItem || kind == kChannelItem) && itemDeviceId(item) == deviceId &&
            item->data(0, kRoleChannel).toInt() == channel)
            return item;
    }
    return nullptr;
}

// ---- clicks -----------------------------------------------------------------------------------

void DeviceTreeWidget::onItemClicked(QTreeWidgetItem* item, int) {
    if (itemKind(item) != kGroupItem) return;
    const int64_t id = itemGroupId(item);
    int total = -1;
    data_->get_device_list(id, &total);
    if (item->childCount() == 0 && total == 0) return;
    // The user's click decides over a department still waiting to be
    // opened again.
    unfoldWanted_.remove(id);
    // The second click within one event-loop turn on lays the view out
    // once, later; a single click keeps the view's own small update.
    if (clicksThisTurn_++ > 0)
        static_cast<DeviceTreeView*>(deviceTreeWidget)->deferLayout();
    else
        QTimer::singleShot(0, this, [this] { clicksThisTurn_ = 0; });
    if (item->isExpanded()) {
        item->setExpanded(false);
        expanded_[id] = false;
        closedOnce_.insert(id);
    } else {
        item->setExpanded(true);
        expanded_[id] = true;
        loadStartMs_ = nowMs();
        fillGroupDevices(item, id, true);
    }
    // The department's own icons now; the rest of the tree in a sweep, so
    // that opening many departments in one go walks the tree once, in
    // slices, instead of once per department.
    updateItemIcons(item);
    scheduleIconSweep();
}

void DeviceTreeWidget::scheduleIconSweep() {
    sweep_.clear();
    sweep_.reserve(static_cast<size_t>(itemMap_.size()) + 1);
    for (auto it = itemMap_.constBegin(); it != itemMap_.constEnd(); ++it) sweep_.push_back(it.key());
    sweep_.push_back(kSweepRoot);
    scheduleOnce(sweepScheduled_, 0, &DeviceTreeWidget::runIconSweep);
}

void DeviceTreeWidget::runIconSweep() {
    sweepScheduled_ = false;
    QElapsedTimer slice;
    slice.start();
    while (!sweep_.empty() && slice.elapsed() < kTurnBudgetMs) {
        const int64_t groupId = sweep_.back();
        sweep_.pop_back();
        // A department's own item and its cameras (with their channels);
        // its sub-departments are visited on their own turn.
        QTreeWidgetItem* item = groupId == kSweepRoot ? nullptr : itemMap_.value(groupId, nullptr);
        if (!item && groupId != kSweepRoot) continue;
        if (item) updateOneItemIcon(item);
        const int n = item ? item->childCount() : deviceTreeWidget->topLevelItemCount();
        for (int i = 0; i < n; ++i) {
            QTreeWidgetItem* c = item ? item->child(i) : deviceTreeWidget->topLevelItem(i);
            if (itemKind(c) != kDeviceItem) continue;
            updateItemIcons(c);
        }
    }
    if (!sweep_.empty()) {
        scheduleOnce(sweepScheduled_, 0, &DeviceTreeWidget::runIconSweep);
    }
}

void DeviceTreeWidget::onItemDoubleClicked(QTreeWidgetItem* item, int) {
    const int kind = itemKind(item);
    if (kind == kGroupItem) {
        const int64_t id = itemGroupId(item);
        loadStartMs_ = nowMs();
        fillGroupDevices(item, id, true);
        // The event page reads no department from this argument.
        hub_->requestEventList(QString(), static_cast<int>(id));
        return;
    }
    if (kind != kDeviceItem && kind != kChannelItem) return;
    const QString id = itemDeviceId(item);
    if (hub_->isExcludedProduct(id)) {
        ToastWidget::showToast(this, QStringLiteral("暂时不支持该设备"), kExcludedToastMs, false);
        return;
    }
    hub_->playVideo(id, item->data(0, kRoleChannel).toInt(), hub_->videoPlayType(), false);
}

// ---- search and refresh --------------------------------------------------------------------------

void DeviceTreeWidget::onBtnClicked() {
    if (isLoadingShown()) return;
    buttonActions_.run(sender());
}

void DeviceTreeWidget::search() {
    selectedGroupId_ = -1;
    selectedDeviceId_.clear();
    const QString text = editDeviceSearch->text();
    if (!text.isEmpty()) {
        searchMode_ = true;
        searchText_ = text;
        hub_->setSearchText(text);
        showLoading(true, true);
        data_->device_search_async(data_->get_current_ent_id(), text.toUtf8().constData(), rootId(), 0, kSearchPageSize,
                                   nullptr);
    } else if (searchMode_) {
        searchMode_ = false;
        hub_->setSearchText(QString());
        refresh();
    }
}

void DeviceTreeWidget::onDeviceSearchFinish(int64_t, std::string, int64_t, int, int, int error, std::string, void*) {
    if (loading_) loading_->hide();
    showTree();
    if (error != 0 && error != kSearchPartial) {
        visibleGroups_.clear();
    } else {
        auto root = data_->get_group_tree();
        if (!root) return;
        QSet<int64_t> found;
        for (const auto& d : data_->get_device_search_list()) {
            if (!d) continue;
            found.insert(d->did);
            expanded_[d->did] = true;
        }
        visibleGroups_.clear();
        markSearchGroups(root, found);
    }
    onGroupTreeChanged(0, 0);
}

bool DeviceTreeWidget::markSearchGroups(const std::shared_ptr<orv_group_data_ex_t>& root, const QSet<int64_t>& found) {
    typedef std::shared_ptr<orv_group_data_ex_t> node_t;
    // A department is marked when it holds a found camera, its title holds
    // the text, or a sub-department is marked.
    std::unordered_map<const orv_group_data_ex_t*, bool> marked;
    walk_group_nodes(
        root, [](const node_t&, const node_t&) { return true; },
        [&](const node_t& node, const node_t& up) {
            bool& mine = marked[node.get()];
            if (found.contains(node->id) || recordText(node->title).contains(searchText_, Qt::CaseSensitive))
                mine = true;
            if (mine) visibleGroups_.insert(node->id);
            if (up && mine) marked[up.get()] = true;
        });
    return root && marked[root.get()];
}

void DeviceTreeWidget::refresh() {
    selectedGroupId_ = -1;
    selectedDeviceId_.clear();
    const QList<QTreeWidgetItem*> selected = deviceTreeWidget->selectedItems();
    if (!selected.isEmpty()) {
        QTreeWidgetItem* item = selected.first();
        if (itemKind(item) == kDeviceItem)
            selectedDeviceId_ = itemDeviceId(item);
        else if (itemKind(item) == kGroupItem)
            selectedGroupId_ = itemGroupId(item);
    }
    editDeviceSearch->clear();
    searchMode_ = false;
    hub_->setSearchText(QString());
    showLoading(true, true);
    requestGroupTree();
}

void DeviceTreeWidget::updateTitle() {
    auto ent = data_->get_current_ent();
    auto root = data_->get_group_tree();
    if (!ent || !root) return;
    // A long enterprise name gives way; the counts stay readable.
    setPlatformButtonText(btnDeviceTitle, recordText(ent->name),
                          QStringLiteral("(%1/%2)")
                              .arg(root->online_count < 0 ? 0 : root->online_count)
                              .arg(root->device_count < 0 ? 0 : root->device_count));
}
