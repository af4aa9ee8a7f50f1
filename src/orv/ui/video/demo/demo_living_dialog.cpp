/*
 * Builds the two-panel live display, sized to the primary screen, and shows it from its own
 * constructor. The panels stay without a group until the queued initPages hands them the manager's
 * page sizes, title and group ids. The close button and the "esc" key both end in close().
 */
#include "orv/ui/video/demo/demo_living_dialog.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_video_living_widget.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "ui_demo_living_dialog.h"

DemoLivingDialog::DemoLivingDialog(QWidget* parent, DemoDeviceManager* manager, VideoDataManager* hub)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()),
      ui_(new Ui::DemoLivingDialog) {
    ui_->setupUi(this);
    // The panels take the demo manager and the hub, which a form cannot pass.
    living1_ = new DemoVideoLivingWidget(this, manager_, hub_);
    living1_->setObjectName(QStringLiteral("widgetLiving1"));
    living2_ = new DemoVideoLivingWidget(this, manager_, hub_);
    living2_->setObjectName(QStringLiteral("widgetLiving2"));
    ui_->livingLayout->addWidget(living1_);
    ui_->livingLayout->addWidget(living2_);

    // The whole of what the screen shows, and not a row more: a display one
    // row taller than the screen loses its bottom edge below it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(fitOnScreen(screen->availableGeometry(), screen));
    // Set before the queued initPages can give the panels their groups.
    hub_->setVideoPlayType(VEDEO_PLAY_LIVE);

    buttonActions_.add(ui_->btnClose, [this] { close(); });
    connect(ui_->btnClose, &QPushButton::clicked, this, &DemoLivingDialog::onClicked);
    connect(AppInit::instance(), &AppInit::keyPressed, this, &DemoLivingDialog::keyPressed);
    QMetaObject::invokeMethod(this, "initPages", Qt::QueuedConnection);
    showNormal();
    setVisible(true);
}

DemoLivingDialog::~DemoLivingDialog() {
    // The panels are child widgets, destroyed only after this body, so the hub lets go of them
    // while they still exist.
    hub_->clearLivingVideos();
    delete ui_;
}

void DemoLivingDialog::initPages() {
    // Page sizes go first, so that each panel has its own by the time its group arrives.
    living1_->setPageSize(manager_->group1PageSize());
    living2_->setPageSize(manager_->group2PageSize());
    ui_->labelTitle->setText(manager_->winTitle());
    living1_->setGroup(manager_->group1Id());
    living2_->setGroup(manager_->group2Id());
}

void DemoLivingDialog::onClicked() { buttonActions_.run(sender()); }

void DemoLivingDialog::keyPressed(const QString& key) {
    if (key == QLatin1String("esc")) close();
}

// Leaves out QDialog's handler, which could move the dialog off the geometry set in the
// constructor.
void DemoLivingDialog::showEvent(QShowEvent*) {}
