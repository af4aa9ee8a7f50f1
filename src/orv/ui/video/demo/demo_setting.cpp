/*
 * Fills the form from the manager's stored configuration, holds the two chosen group ids beside
 * it, and on OK writes everything back before the display runs. Clicks and application keys share
 * one path: keyPressed() clicks the real buttons, onClicked() looks the sender up in
 * buttonActions_, and the action found there runs. One pop-up tree serves both group buttons, so
 * selectingGroup_ has to be set before it opens. confirm() spans nested event loops, and the
 * manager's cancel flag is how Cancel and the destructor reach it while it waits.
 */
#include "orv/ui/video/demo/demo_setting.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRegExp>
#include <QRegExpValidator>

#include <cstring>

#include "orv/ui/common/popup_placement.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "ui_demo_setting.h"

namespace {

// An empty field reaches this check as 0, because toInt() gives 0 for text that is not a number,
// and is refused.
bool isPageSize(int n) { return n == 1 || n == 3; }

}  // namespace

DemoSetting::DemoSetting(QWidget* parent, const TabPageInfo* info, DemoDeviceManager* manager, VideoDataManager* hub)
    : TabPageWidget(parent, info),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()),
      ui_(new Ui::DemoSetting) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    groupTree_ = new DemoDeviceWidget(this, manager_, hub_);
    groupTree_->setGroupOnly(true);

    // Typing is held to one character, but a validator still lets the field stay empty, so
    // confirm() checks the sizes again. Both fields share this object, which the page owns.
    auto* validator = new QRegExpValidator(QRegExp(QStringLiteral("[1|3]"), Qt::CaseSensitive), this);
    ui_->editGroup1PageSize->setValidator(validator);
    ui_->editGroup2PageSize->setValidator(validator);
    // Cancel is left out on purpose: it must stay clickable while the rest is locked, or the
    // loading could not be stopped.
    lockable_ = {ui_->eidtTitle,   ui_->editGroup1PageSize, ui_->editGroup2PageSize,
                 ui_->btnCommonOk, ui_->btnSelectGroup1,    ui_->btnSelectGroup2};
    // Only raises the flag. confirm() reads it once loadGroups() has returned, and clears it
    // before each new loading.
    buttonActions_.add(ui_->btnCommonCancel, [this] { manager_->setLoadCanceled(true); });
    buttonActions_.add(ui_->btnCommonOk, [this] {
        // Checkable for its look only: a click does not turn it off.
        ui_->btnCommonOk->setChecked(true);
        confirm();
    });
    buttonActions_.add(ui_->btnSelectGroup1, [this] { selectGroup(1, ui_->btnSelectGroup1); });
    buttonActions_.add(ui_->btnSelectGroup2, [this] { selectGroup(2, ui_->btnSelectGroup2); });
    for (QPushButton* b : {ui_->btnCommonCancel, ui_->btnCommonOk, ui_->btnSelectGroup1, ui_->btnSelectGroup2})
        connect(b, &QPushButton::clicked, this, &DemoSetting::onClicked);

    manager_->loadConfig();
    ui_->eidtTitle->setText(manager_->winTitle());
    ui_->editGroup1PageSize->setText(QString::number(manager_->group1PageSize()));
    ui_->editGroup2PageSize->setText(QString::number(manager_->group2PageSize()));
    // The id is taken as stored; the button keeps the form's own text when the id is 0 or its
    // group cannot be found.
    group1Id_ = manager_->group1Id();
    if (group1Id_ != 0 && manager_->dataConfig()->get_group(group1Id_))
        ui_->btnSelectGroup1->setText(groupTitle(group1Id_));
    group2Id_ = manager_->group2Id();
    if (group2Id_ != 0 && manager_->dataConfig()->get_group(group2Id_))
        ui_->btnSelectGroup2->setText(groupTitle(group2Id_));
    ui_->checkOnlyOnline->setChecked(manager_->onlyShowOnline());

    connect(AppInit::instance(), &AppInit::keyPressed, this, &DemoSetting::keyPressed);
    connect(groupTree_, &DemoDeviceWidget::groupSelectChanged, this, &DemoSetting::onGroupSelectChanged);
    groupTree_->setRootGroup(0);
}

DemoSetting::~DemoSetting() {
    // Closed while its groups load: the loading stops with the page.
    if (loading_) manager_->setLoadCanceled(true);
    delete ui_;
}

QString DemoSetting::groupTitle(int64_t groupId) const {
    const auto node = manager_->dataConfig()->get_group(groupId);
    if (!node) return QString();
    return recordText(node->title);
}

void DemoSetting::reload() {}

void DemoSetting::onDeviceSelectChanged(QString) {}

void DemoSetting::keyPressed(QString key) {
    // Application keys reach every page; only the page the user looks at
    // answers them.
    if (!isVisible() || !isActiveWindow()) return;
    // click() does nothing on a disabled button, so "enter" cannot start a second confirm() while
    // the page is locked.
    if (key == QLatin1String("esc"))
        ui_->btnCommonCancel->click();
    else if (key == QLatin1String("enter"))
        ui_->btnCommonOk->click();
}

void DemoSetting::onClicked() { buttonActions_.run(sender()); }

void DemoSetting::selectGroup(int which, QPushButton* b) {
    // Recorded before the tree shows, since the tree's signal carries only a group id and not the
    // button it was opened for.
    selectingGroup_ = which;
    groupTree_->resize(b->width(), 250);
    placePopup(groupTree_, b, PopupSide::Below, 5);
    groupTree_->show();
}

void DemoSetting::onGroupSelectChanged(int64_t groupId) {
    if (selectingGroup_ == 1) {
        group1Id_ = groupId;
        ui_->btnSelectGroup1->setText(groupTitle(groupId));
    } else {
        group2Id_ = groupId;
        ui_->btnSelectGroup2->setText(groupTitle(groupId));
    }
}

void DemoSetting::setLocked(bool locked) {
    for (QWidget* w : lockable_) w->setEnabled(!locked);
}

// Every check comes before setLocked(true), so a refused form stays editable, with the focus on
// the field to correct where there is one.
void DemoSetting::confirm() {
    if (group1Id_ == -1 || group2Id_ == -1) return;
    if (ui_->eidtTitle->text().isEmpty()) {
        ui_->eidtTitle->setFocus();
        return;
    }
    const int size1 = ui_->editGroup1PageSize->text().toInt();
    const int size2 = ui_->editGroup2PageSize->text().toInt();
    if (!isPageSize(size1)) {
        ui_->editGroup1PageSize->setFocus();
        return;
    }
    if (!isPageSize(size2)) {
        ui_->editGroup2PageSize->setFocus();
        return;
    }
    const bool onlyOnline = ui_->checkOnlyOnline->isChecked();
    setLocked(true);
    ui_->btnCommonOk->setText(tr("正在加載"));
    loading_ = true;

    // The loading and the display turn the event loop: the tab (and this
    // page with it) may be closed meanwhile, so nothing of the page is used
    // until it is known to be alive.
    QPointer<DemoSetting> self(this);
    // Copies for use after the page may be gone; reading the members then would touch freed
    // memory.
    DemoDeviceManager* manager = manager_;
    VideoDataManager* hub = hub_;
    const std::function<void(DemoLivingDialog*)> runner = displayRunner_;
    // Clears what an earlier Cancel left behind; otherwise this run would count as canceled from
    // the start.
    manager->setLoadCanceled(false);
    manager->setWinTitle(ui_->eidtTitle->text());
    manager->setGroup1PageSize(size1);
    manager->setGroup2PageSize(size2);
    manager->loadGroups(group1Id_, group2Id_);
    manager->setOnlyShowOnline(onlyOnline);
    // Goes through the local pointer and before the check of self, so the choice is saved even if
    // Cancel was pressed or the page closed during the loading.
    manager->saveConfig();
    if (!self) return;

    if (!manager->isLoadCanceled()) {
        hub->setDemoMode(true);
        // The dialog is a child of the page and dies with it. The QPointer is null in that case,
        // which makes the delete below a no-op instead of a second deletion.
        QPointer<DemoLivingDialog> display = new DemoLivingDialog(this, manager, hub);
        if (runner)
            runner(display.data());
        else
            display->exec();
        delete display.data();
        // Comes before the check of self, so that the hub leaves demo mode even when the page was
        // destroyed under the display.
        hub->setDemoMode(false);
        if (!self) return;
    }
    ui_->btnCommonOk->setText(tr("确定"));
    setLocked(false);
    loading_ = false;
}
