// The demo mode's pop-up tree over the cached group tree: the settings page
// picks a group with it (group-only), each display panel jumps to one of its
// group's devices with it (groups with their devices, dark style).
//
// Items carry their kind (0 group, 1 device) in Qt::UserRole and the group id
// (64-bit) or the device id (text) in Qt::UserRole + 1. A click within the
// first 30 pixels of a group row (its expand icon) only expands or collapses
// it; a click elsewhere on a row chooses it and hides the pop-up. The
// pop-up also hides when it stops being the active window; the expansions
// the user made survive hiding and showing. GUI thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMap>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <memory>

#include "orv/config/data_config.h"

class DemoDeviceManager;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class VideoDataManager;

class DemoDeviceWidget : public QDialog {
    Q_OBJECT
public:
    static constexpr int kKindGroup = 0;
    static constexpr int kKindDevice = 1;
    static constexpr int kKindRole = Qt::UserRole;
    static constexpr int kIdRole = Qt::UserRole + 1;
    static constexpr int kExpandHitWidth = 30;

    // Null collaborators mean the process's demo manager and hub.
    explicit DemoDeviceWidget(QWidget* parent, DemoDeviceManager* manager = nullptr, VideoDataManager* hub = nullptr);
    ~DemoDeviceWidget() override;

    void setGroupOnly(bool groupOnly) { groupOnly_ = groupOnly; }
    bool isGroupOnly() const { return groupOnly_; }
    void setRootGroup(int64_t id);
    int64_t rootGroup() const { return rootGroup_; }
    void applyTreeStyle();

    QTreeWidget* tree() const { return tree_; }
    // The item of a group, or null.
    QTreeWidgetItem* groupItem(int64_t id) const { return itemMap_.value(id, nullptr); }

signals:
    void groupSelectChanged(int64_t groupId);
    void deviceSelectChanged(QString deviceId);

public slots:
    void initDeviceTree();
    void onItemClicked(QTreeWidgetItem* item, int column);
    void onGroupTreeChanged(int64_t groupId, int kind);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    typedef std::shared_ptr<orv_group_data_ex_t> node_t;

    void addGroupItem(QTreeWidgetItem* parent, const node_t& node);
    void fillGroupItem(QTreeWidgetItem* item, const node_t& node);
    void updateGroupItem(QTreeWidgetItem* item, const node_t& node);
    void updateDeviceItems(QTreeWidgetItem* item, int64_t groupId);
    void rebuildItemMap();
    void updateItemIcons();
    void updateItemIcons(QTreeWidgetItem* item);
    bool isTreeRoot(int64_t id);

    DemoDeviceManager* manager_;
    VideoDataManager* hub_;
    data_config_t* data_;
    QTreeWidget* tree_ = nullptr;
    QLabel* labelInfo_ = nullptr;
    QMap<int64_t, QTreeWidgetItem*> itemMap_;
    QMap<int64_t, bool> expanded_;
    bool groupOnly_ = true;
    int64_t rootGroup_ = 0;
    QIcon blankIcon_;
    QIcon expandIcon_;
    QIcon contractIcon_;
    QPoint pressPos_;  // viewport position of the last mouse press
};
