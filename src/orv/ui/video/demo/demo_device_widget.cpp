/*
 * Shows the cached group tree in a pop-up and reports the group or device the user picks. Cache
 * changes and each showing of the dialog go through onGroupTreeChanged, which removes a group's
 * item, updates it in place or builds it anew with its sub-groups. itemMap_ finds a group's item
 * by id but holds plain pointers, so code that deletes items must clear or rebuild it before the
 * next lookup. expanded_ is keyed by group id instead and so outlives the items.
 */
#include "orv/ui/video/demo/demo_device_widget.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv/config/data_config_walk.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/resources/pictures.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

int kindOf(const QTreeWidgetItem* item) { return item->data(0, DemoDeviceWidget::kKindRole).toInt(); }

// Meaningful on group rows only: device rows keep a text id under the same role.
int64_t groupIdOf(const QTreeWidgetItem* item) { return item->data(0, DemoDeviceWidget::kIdRole).toLongLong(); }

// A transparent 40 x 40 picture with `path` painted centred at its own size.
QIcon centredIcon(const QString& path) { return QIcon(centredPicture(path, QSize(40, 40))); }

// Qt reads eight-digit colours as #AARRGGBB, so #800D1B3D is the background colour at about half
// opacity (0x80 of 0xFF) and #1a2177ff a blue at about a tenth.
const char* const kDarkTreeStyle =
    "QTreeWidget { background-color: #0D1B3D; border: 1px solid #800D1B3D; }"
    "QTreeWidget::item { color: #54B7D0; background-color: transparent; border: none; }"
    "QTreeWidget::item:hover { background-color: #1a2177ff; }"
    "QTreeWidget::item:selected { background-color: #0F2451; }"
    "QScrollBar:vertical { width: 10px; background: transparent; border-radius: 4px; }"
    "QScrollBar:horizontal { height: 10px; background: transparent; border-radius: 4px; }"
    "QScrollBar::handle:vertical { background: #54B7D0; border-radius: 4px; min-height: 20px; }"
    "QScrollBar::handle:horizontal { background: #54B7D0; border-radius: 4px; min-width: 20px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }";

}  // namespace

// data_ is read through manager_, which works because the class declares manager_ before data_:
// members are initialised in declaration order, not in the order of this list.
DemoDeviceWidget::DemoDeviceWidget(QWidget* parent, DemoDeviceManager* manager, VideoDataManager* hub)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()),
      data_(manager_->dataConfig()) {
    setObjectName(QStringLiteral("DemoDeviceWidget"));
    setAttribute(Qt::WA_StyledBackground);
    resize(277, 410);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("deviceTreeWidget"));
    tree_->setColumnCount(1);
    tree_->setHeaderLabels({QStringLiteral("1")});
    tree_->setMinimumWidth(200);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setRootIsDecorated(false);
    layout->addWidget(tree_);
    labelInfo_ = new QLabel(tr("数据为空"), this);
    labelInfo_->setObjectName(QStringLiteral("label_info"));
    labelInfo_->setAlignment(Qt::AlignCenter);
    labelInfo_->hide();
    layout->addWidget(labelInfo_);

    QPixmap blank(5, 5);
    blank.fill(Qt::transparent);
    blankIcon_ = QIcon(blank);
    expandIcon_ = centredIcon(QStringLiteral(":/images/demo/icon_tree_expand.png"));
    contractIcon_ = centredIcon(QStringLiteral(":/images/demo/icon_tree_contract.png"));

    connect(tree_, &QTreeWidget::itemClicked, this, &DemoDeviceWidget::onItemClicked);
    connect(data_, &data_config_t::group_tree_changed, this, &DemoDeviceWidget::onGroupTreeChanged);
    // Mouse presses in the list reach the viewport, not the tree itself, so the filter has to sit
    // there to see them.
    tree_->viewport()->installEventFilter(this);
    installEventFilter(this);
    // Runs from the event loop after the constructor has returned. The method is looked up by
    // name, so it must stay a slot or become invokable.
    QMetaObject::invokeMethod(this, "initDeviceTree", Qt::QueuedConnection);
}

DemoDeviceWidget::~DemoDeviceWidget() = default;

void DemoDeviceWidget::initDeviceTree() {
    tree_->setAnimated(false);
    tree_->setHeaderHidden(true);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    tree_->setDragEnabled(false);
    tree_->setIndentation(20);
    tree_->setIconSize(QSize(20, 20));
    // With both built-in ways of expanding off, a user's expansion goes through onItemClicked
    // alone, which keeps expanded_ and the icons in step with it.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setItemsExpandable(false);
    tree_->clear();
    rebuildItemMap();
}

void DemoDeviceWidget::setRootGroup(int64_t id) {
    // 0 stands for the whole tree. The rows are only dropped here; they come back with the next
    // onGroupTreeChanged for this root, at the latest when the pop-up is shown.
    rootGroup_ = id;
    tree_->clear();
    rebuildItemMap();
}

void DemoDeviceWidget::applyTreeStyle() { tree_->setStyleSheet(QString::fromLatin1(kDarkTreeStyle)); }

bool DemoDeviceWidget::isTreeRoot(int64_t id) {
    // The cached tree's own root gets no item: its sub-groups and its devices stand at the top
    // level, so callers treat its id apart.
    const node_t root = data_->get_group_tree();
    return root && root->id == id;
}

// ---- building -------------------------------------------------------------------------

void DemoDeviceWidget::onGroupTreeChanged(int64_t groupId, int kind) {
    // With a root group set, a change reported for another group, even one below the root, is
    // ignored.
    if (rootGroup_ != 0 && groupId != rootGroup_) return;
    if (kind & kChangeRemoved) {
        // Deleting an item takes it out of the tree together with its children, whose map entries
        // would then dangle; hence the rebuild.
        if (QTreeWidgetItem* item = itemMap_.value(groupId, nullptr)) delete item;
        rebuildItemMap();
        return;
    }
    node_t node;
    if (groupId != 0 && !isTreeRoot(groupId)) {
        node = data_->get_group(groupId);
    } else {
        // The whole tree (or a root that is the tree's own root, which has
        // no item of its own): built afresh, never on top of the old items.
        node = groupId != 0 ? data_->get_group(groupId) : data_->get_group_tree();
        tree_->clear();
        // Must follow the clear: the lookup below would otherwise return a pointer to a deleted
        // item.
        itemMap_.clear();
        if (node) groupId = node->id;
    }
    if (!node) return;
    // An existing item is updated in place, which keeps its expansion. A new one goes under its
    // parent's item, or to the top level when the parent has none.
    if (QTreeWidgetItem* item = itemMap_.value(groupId, nullptr))
        updateGroupItem(item, node);
    else
        addGroupItem(itemMap_.value(node->parent_id, nullptr), node);
    // updateGroupItem may have deleted items that the map still names.
    rebuildItemMap();
    updateItemIcons();
}

void DemoDeviceWidget::fillGroupItem(QTreeWidgetItem* item, const node_t& node) {
    // A negative online count is shown as 0: title "A" with -1 online of 5 devices reads "A(0/5)".
    // The three texts go in with one arg call, so a "%2" inside a title stays as it is.
    const int online = node->online_count < 0 ? 0 : node->online_count;
    item->setText(0, QStringLiteral("%1(%2/%3)")
                         .arg(recordText(node->title), QString::number(online), QString::number(node->device_count)));
    item->setData(0, kKindRole, kKindGroup);
    item->setData(0, kIdRole, QVariant::fromValue<qlonglong>(node->id));
    // The indicator follows the cached counts as well as the children, so a group can show it
    // before it has rows below.
    const bool more = node->device_count > 0 || node->child_count > 0 || !node->children.empty();
    item->setChildIndicatorPolicy(more ? QTreeWidgetItem::ShowIndicator
                                       : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// The department walks keep their own stack and visit each department once:
// the tree may repeat a department or be deeper than the stack.
void DemoDeviceWidget::addGroupItem(QTreeWidgetItem* parent, const node_t& top) {
    // Maps each visited node to its item, with null for the tree root. A null entry or a null
    // parent makes the next item a top-level one.
    std::unordered_map<const orv_group_data_ex_t*, QTreeWidgetItem*> items;
    walk_group_nodes(
        top,
        [&](const node_t& node, const node_t& up) {
            QTreeWidgetItem* item = nullptr;
            if (!isTreeRoot(node->id)) {
                QTreeWidgetItem* under = up ? items[up.get()] : parent;
                item = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(tree_);
                fillGroupItem(item, node);
                itemMap_[node->id] = item;
            }
            items[node.get()] = item;
            return true;
        },
        [&](const node_t& node, const node_t&) {
            QTreeWidgetItem* item = items[node.get()];
            if (!groupOnly_) updateDeviceItems(item, node->id);
            // With devices shown, a new group item starts open; in group-only mode only if
            // expanded_ has it as open.
            if (item && (expanded_.value(node->id, false) || !groupOnly_)) item->setExpanded(true);
        });
}

void DemoDeviceWidget::updateGroupItem(QTreeWidgetItem* top, const node_t& topNode) {
    // An explicit stack replaces recursion, and `seen` lets each id through once, so a repeated
    // department or a cycle cannot keep the loop going.
    std::vector<std::pair<QTreeWidgetItem*, node_t>> pending{{top, topNode}};
    QSet<int64_t> seen{topNode->id};
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back().first;
        // Copied before the pop, which destroys the stack's entry.
        const node_t node = pending.back().second;
        pending.pop_back();
        fillGroupItem(item, node);
        QMap<int64_t, QTreeWidgetItem*> existing;
        // Backwards, because a deletion shifts the rows after it: removing row 2 of 4 leaves rows
        // 0 and 1, still to be visited, where they were.
        for (int i = item->childCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* child = item->child(i);
            if (kindOf(child) != kKindGroup) continue;
            bool kept = false;
            for (const node_t& c : node->children) kept = kept || (c && c->id == groupIdOf(child));
            if (kept)
                existing[groupIdOf(child)] = child;
            else
                delete child;
        }
        for (const node_t& c : node->children) {
            if (!c || seen.contains(c->id)) continue;
            seen.insert(c->id);
            if (QTreeWidgetItem* child = existing.value(c->id, nullptr))
                pending.emplace_back(child, c);
            else
                addGroupItem(item, c);
        }
    }
}

void DemoDeviceWidget::updateDeviceItems(QTreeWidgetItem* item, int64_t groupId) {
    // A null item is valid for the tree root alone, whose devices are top-level rows.
    if (!item && !isTreeRoot(groupId)) return;
    const bool onlyOnline = manager_->onlyShowOnline();
    data_config_t::device_list_t kept;
    for (const auto& d : data_->get_device_list(groupId))
        if (d && (!onlyOnline || d->online == 1)) kept.push_back(d);
    data_config_t::device_list_t own;
    // Only devices whose did is this very group get a row; for group 7, a listed device with did 9
    // is left out.
    for (const auto& d : kept)
        if (d->did == groupId) own.push_back(d);

    auto childCount = [&] { return item ? item->childCount() : tree_->topLevelItemCount(); };
    auto childAt = [&](int i) { return item ? item->child(i) : tree_->topLevelItem(i); };
    QList<QTreeWidgetItem*> devices;
    for (int i = 0; i < childCount(); ++i)
        if (kindOf(childAt(i)) == kKindDevice) devices.append(childAt(i));
    // Rows are reused rather than rebuilt: with 5 rows and 3 devices the last 2 are deleted, with
    // 2 rows and 3 devices one is appended. The loop below then refills every row in list order.
    const int wanted = static_cast<int>(own.size());
    while (devices.size() < wanted) devices.append(item ? new QTreeWidgetItem(item) : new QTreeWidgetItem(tree_));
    while (devices.size() > wanted) delete devices.takeLast();

    for (int i = 0; i < wanted; ++i) {
        const auto& d = own[static_cast<size_t>(i)];
        // The row keeps only the id and title, so the hub is given the device record itself.
        hub_->addDevice(d);
        QTreeWidgetItem* child = devices[i];
        const QString id = recordText(d->id);
        child->setText(0, QStringLiteral("%1").arg(recordText(d->title)));
        child->setData(0, kKindRole, kKindDevice);
        child->setData(0, kIdRole, id);
        if (!id.isEmpty()) child->setIcon(0, blankIcon_);
    }
}

void DemoDeviceWidget::rebuildItemMap() {
    itemMap_.clear();
    QList<QTreeWidgetItem*> todo;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) todo.append(tree_->topLevelItem(i));
    while (!todo.isEmpty()) {
        QTreeWidgetItem* item = todo.takeFirst();
        // Device rows must stay out: a text id such as "12" would convert to the number 12 and
        // pose as a group.
        if (kindOf(item) != kKindGroup) continue;
        itemMap_[groupIdOf(item)] = item;
        for (int i = 0; i < item->childCount(); ++i) todo.append(item->child(i));
    }
}

void DemoDeviceWidget::updateItemIcons() {
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) updateItemIcons(tree_->topLevelItem(i));
}

void DemoDeviceWidget::updateItemIcons(QTreeWidgetItem* top) {
    std::vector<QTreeWidgetItem*> pending{top};
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        if (kindOf(item) == kKindDevice) {
            if (!item->data(0, kIdRole).toString().isEmpty()) item->setIcon(0, blankIcon_);
            continue;
        }
        // The icon is taken from the item's current state, so this has to run after a change of
        // expansion.
        item->setIcon(0, item->isExpanded() ? contractIcon_ : expandIcon_);
        for (int i = item->childCount() - 1; i >= 0; --i) pending.push_back(item->child(i));
    }
}

// ---- clicks and events ----------------------------------------------------------------

void DemoDeviceWidget::onItemClicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    if (kindOf(item) == kKindDevice) {
        emit deviceSelectChanged(item->data(0, kIdRole).toString());
        hide();
        return;
    }
    const int64_t id = groupIdOf(item);
    const QRect row = tree_->visualItemRect(item);
    // itemClicked carries no position, so the stored press is used; it and the row rectangle are
    // both in viewport coordinates. A row starting at x = 20 takes 20 to 49 as its expand area.
    if (pressPos_.x() >= row.left() && pressPos_.x() < row.left() + kExpandHitWidth) {
        if (item->isExpanded()) {
            item->setExpanded(false);
            expanded_[id] = false;
        } else {
            const node_t node = data_->get_group(id);
            bool hasDevices = false;
            for (int i = 0; i < item->childCount(); ++i)
                hasDevices = hasDevices || kindOf(item->child(i)) == kKindDevice;
            // A group with sub-groups opens in either mode. One without them opens only when
            // devices are shown and it already has device rows.
            if (node && !node->children.empty()) {
                item->setExpanded(true);
                expanded_[id] = true;
                if (!groupOnly_) updateDeviceItems(item, id);
            } else if (!groupOnly_) {
                if (hasDevices) {
                    item->setExpanded(true);
                    expanded_[id] = true;
                }
                updateDeviceItems(item, id);
            }
        }
        updateItemIcons();
        return;
    }
    emit groupSelectChanged(id);
    hide();
}

void DemoDeviceWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Brings the rows up to date with the cache at each showing. For root 0 this builds the whole
    // tree afresh, and addGroupItem restores the expansions from expanded_.
    onGroupTreeChanged(rootGroup_, kChangeReset);
}

void DemoDeviceWidget::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Keeps the column as wide as the list even when titles are short: a 277-pixel dialog gives
    // 275, leaving one pixel on each side.
    tree_->header()->setMinimumSectionSize(width() - 2);
}

bool DemoDeviceWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonPress)
        pressPos_ = static_cast<QMouseEvent*>(event)->pos();
    // The dialog filters its own events here. Activation also changes when the window becomes
    // active, so the state is checked before hiding.
    if (watched == this && event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) hide();
    return QDialog::eventFilter(watched, event);
}
