#include "orv/ui/video/demo/demo_setting.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegExp>
#include <QRegExpValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstring>

#include "orv/ui/common/record_text.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_device_widget.h"
#include "orv/ui/video/demo/demo_living_dialog.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/video/hub/video_data_manager.h"

namespace {

QGroupBox* makeGroupBox(QWidget* parent, const char* name, const QString& title) {
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setMinimumWidth(600);
    return box;
}

QLineEdit* makeNamedEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

bool isPageSize(int n) { return n == 1 || n == 3; }

}  // namespace

DemoSetting::DemoSetting(QWidget* parent, const TabPageInfo* info, DemoDeviceManager* manager, VideoDataManager* hub)
    : TabPageWidget(parent, info),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()) {
    buildForm();
    setAttribute(Qt::WA_StyledBackground);
    groupTree_ = new DemoDeviceWidget(this, manager_, hub_);
    groupTree_->setGroupOnly(true);

    auto* validator = new QRegExpValidator(QRegExp(QStringLiteral("[1|3]"), Qt::CaseSensitive), this);
    editGroup1PageSize->setValidator(validator);
    editGroup2PageSize->setValidator(validator);
    lockable_ = {eidtTitle, editGroup1PageSize, editGroup2PageSize, btnCommonOk, btnSelectGroup1, btnSelectGroup2};
    buttonActions_.add(btnCommonCancel, [this] { manager_->setLoadCanceled(true); });
    buttonActions_.add(btnCommonOk, [this] {
        // Checkable for its look only: a click does not turn it off.
        btnCommonOk->setChecked(true);
        confirm();
    });
    buttonActions_.add(btnSelectGroup1, [this] { selectGroup(1, btnSelectGroup1); });
    buttonActions_.add(btnSelectGroup2, [this] { selectGroup(2, btnSelectGroup2); });
    for (QPushButton* b : {btnCommonCancel, btnCommonOk, btnSelectGroup1, btnSelectGroup2})
        connect(b, &QPushButton::clicked, this, &DemoSetting::onClicked);

    manager_->loadConfig();
    eidtTitle->setText(manager_->winTitle());
    editGroup1PageSize->setText(QString::number(manager_->group1PageSize()));
    editGroup2PageSize->setText(QString::number(manager_->group2PageSize()));
    group1Id_ = manager_->group1Id();
    if (group1Id_ != 0 && manager_->dataConfig()->get_group(group1Id_)) btnSelectGroup1->setText(groupTitle(group1Id_));
    group2Id_ = manager_->group2Id();
    if (group2Id_ != 0 && manager_->dataConfig()->get_group(group2Id_)) btnSelectGroup2->setText(groupTitle(group2Id_));
    checkOnlyOnline->setChecked(manager_->onlyShowOnline());

    connect(AppInit::instance(), &AppInit::keyPressed, this, &DemoSetting::keyPressed);
    connect(groupTree_, &DemoDeviceWidget::groupSelectChanged, this, &DemoSetting::onGroupSelectChanged);
    groupTree_->setRootGroup(0);
}

DemoSetting::~DemoSetting() {
    // Closed while its groups load: the loading stops with the page.
    if (loading_) manager_->setLoadCanceled(true);
}

void DemoSetting::buildForm() {
    resize(689, 484);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(this);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollAreaList"));
    scroll->setMinimumSize(500, 600);
    scroll->setWidgetResizable(true);
    auto* contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    contents->setMinimumWidth(500);
    auto* boxes = new QVBoxLayout(contents);
    boxes->setSpacing(20);

    QGroupBox* common = makeGroupBox(contents, "groupBox_3", tr("通用"));
    auto* titleRow = new QHBoxLayout(common);
    titleRow->addWidget(new QLabel(tr("标题"), common), 30);
    eidtTitle = makeNamedEdit(common, "eidtTitle");
    titleRow->addWidget(eidtTitle, 70);
    boxes->addWidget(common);

    QGroupBox* paging = makeGroupBox(contents, "groupBox", tr("分页"));
    auto* pagingGrid = new QGridLayout(paging);
    pagingGrid->setVerticalSpacing(20);
    pagingGrid->setColumnStretch(0, 30);
    pagingGrid->setColumnStretch(1, 70);
    pagingGrid->addWidget(new QLabel(tr("第一组"), paging), 0, 0);
    editGroup1PageSize = makeNamedEdit(paging, "editGroup1PageSize");
    pagingGrid->addWidget(editGroup1PageSize, 0, 1);
    pagingGrid->addWidget(new QLabel(tr("第二组"), paging), 1, 0);
    editGroup2PageSize = makeNamedEdit(paging, "editGroup2PageSize");
    pagingGrid->addWidget(editGroup2PageSize, 1, 1);
    boxes->addWidget(paging);

    QGroupBox* groups = makeGroupBox(contents, "groupBox_2", tr("播放组选择"));
    auto* groupsGrid = new QGridLayout(groups);
    groupsGrid->setColumnStretch(0, 30);
    groupsGrid->setColumnStretch(1, 70);
    groupsGrid->addWidget(new QLabel(tr("第一组"), groups), 0, 0);
    btnSelectGroup1 = makeNamedButton(groups, "btnSelectGroup1", tr("请选择"));
    groupsGrid->addWidget(btnSelectGroup1, 0, 1);
    groupsGrid->addWidget(new QLabel(tr("第二组"), groups), 1, 0);
    btnSelectGroup2 = makeNamedButton(groups, "btnSelectGroup2", tr("请选择"));
    groupsGrid->addWidget(btnSelectGroup2, 1, 1);
    boxes->addWidget(groups);

    QGroupBox* other = makeGroupBox(contents, "groupBox_4", tr("其他"));
    auto* otherRow = new QHBoxLayout(other);
    checkOnlyOnline = new QCheckBox(tr("只显示在线的设备"), other);
    checkOnlyOnline->setObjectName(QStringLiteral("checkOnlyOnline"));
    otherRow->addWidget(checkOnlyOnline);
    boxes->addWidget(other);
    boxes->addStretch();
    scroll->setWidget(contents);
    outer->addWidget(scroll);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(16);
    bottom->setContentsMargins(32, 10, 24, 24);
    bottom->addStretch();
    btnCommonCancel = makeNamedButton(this, "btnCommonCancel", tr("取消"));
    btnCommonCancel->setMinimumSize(90, 32);
    bottom->addWidget(btnCommonCancel);
    btnCommonOk = makeNamedButton(this, "btnCommonOk", tr("确定"));
    btnCommonOk->setMinimumSize(90, 32);
    btnCommonOk->setCheckable(true);
    btnCommonOk->setChecked(true);
    bottom->addWidget(btnCommonOk);
    outer->addLayout(bottom);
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
    if (key == QLatin1String("esc"))
        btnCommonCancel->click();
    else if (key == QLatin1String("enter"))
        btnCommonOk->click();
}

void DemoSetting::onClicked() { buttonActions_.run(sender()); }

void DemoSetting::selectGroup(int which, QPushButton* b) {
    selectingGroup_ = which;
    groupTree_->resize(b->width(), 250);
    groupTree_->move(b->parentWidget()->mapToGlobal(b->pos() + QPoint(0, b->height() + 5)));
    groupTree_->show();
}

void DemoSetting::onGroupSelectChanged(int64_t groupId) {
    if (selectingGroup_ == 1) {
        group1Id_ = groupId;
        btnSelectGroup1->setText(groupTitle(groupId));
    } else {
        group2Id_ = groupId;
        btnSelectGroup2->setText(groupTitle(groupId));
    }
}

void DemoSetting::setLocked(bool locked) {
    for (QWidget* w : lockable_) w->setEnabled(!locked);
}

void DemoSetting::confirm() {
    if (group1Id_ == -1 || group2Id_ == -1) return;
    if (eidtTitle->text().isEmpty()) {
        eidtTitle->setFocus();
        return;
    }
    const int size1 = editGroup1PageSize->text().toInt();
    const int size2 = editGroup2PageSize->text().toInt();
    if (!isPageSize(size1)) {
        editGroup1PageSize->setFocus();
        return;
    }
    if (!isPageSize(size2)) {
        editGroup2PageSize->setFocus();
        return;
    }
    const bool onlyOnline = checkOnlyOnline->isChecked();
    setLocked(true);
    btnCommonOk->setText(tr("正在加載"));
    loading_ = true;

    // The loading and the display turn the event loop: the tab (and this
    // page with it) may be closed meanwhile, so nothing of the page is used
    // until it is known to be alive.
    QPointer<DemoSetting> self(this);
    DemoDeviceManager* manager = manager_;
    VideoDataManager* hub = hub_;
    const std::function<void(DemoLivingDialog*)> runner = displayRunner_;
    manager->setLoadCanceled(false);
    manager->setWinTitle(eidtTitle->text());
    manager->setGroup1PageSize(size1);
    manager->setGroup2PageSize(size2);
    manager->loadGroups(group1Id_, group2Id_);
    manager->setOnlyShowOnline(onlyOnline);
    manager->saveConfig();
    if (!self) return;

    if (!manager->isLoadCanceled()) {
        hub->setDemoMode(true);
        QPointer<DemoLivingDialog> display = new DemoLivingDialog(this, manager, hub);
        if (runner)
            runner(display.data());
        else
            display->exec();
        delete display.data();
        hub->setDemoMode(false);
        if (!self) return;
    }
    btnCommonOk->setText(tr("确定"));
    setLocked(false);
    loading_ = false;
}
