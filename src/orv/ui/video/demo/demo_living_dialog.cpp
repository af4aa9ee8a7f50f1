#include "orv/ui/video/demo/demo_living_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "orv/ui/shell/app_init.h"
#include "orv/ui/video/demo/demo_device_manager.h"
#include "orv/ui/video/demo/demo_video_living_widget.h"
#include "orv/ui/video/hub/named_widgets.h"
#include "orv/ui/video/hub/video_data_manager.h"

DemoLivingDialog::DemoLivingDialog(QWidget* parent, DemoDeviceManager* manager, VideoDataManager* hub)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      manager_(manager ? manager : DemoDeviceManager::instance()),
      hub_(hub ? hub : VideoDataManager::instance()) {
    setObjectName(QStringLiteral("DemoLivingDialog"));
    resize(1058, 915);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(62);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(24, 0, 0, 0);
    titleRow->setSpacing(0);
    QLabel* left = makeNamedLabel(titleBar, "labelLeft");
    left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleRow->addWidget(left);
    QLabel* title = makeNamedLabel(titleBar, "labelTitle", tr("全屏轮播"));
    title->setMinimumWidth(350);
    title->setAlignment(Qt::AlignCenter);
    titleRow->addWidget(title);
    QLabel* right = makeNamedLabel(titleBar, "labelRight");
    right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    titleRow->addWidget(right);
    QPushButton* close = makeNamedButton(titleBar, "btnClose");
    titleRow->addWidget(close);
    outer->addWidget(titleBar);

    auto* row = new QHBoxLayout();
    row->setSpacing(16);
    row->setContentsMargins(24, 50, 24, 24);
    living1_ = new DemoVideoLivingWidget(this, manager_, hub_);
    living1_->setObjectName(QStringLiteral("widgetLiving1"));
    living2_ = new DemoVideoLivingWidget(this, manager_, hub_);
    living2_->setObjectName(QStringLiteral("widgetLiving2"));
    row->addWidget(living1_);
    row->addWidget(living2_);
    outer->addLayout(row);

    setWindowTitle(QStringLiteral("KavroLumora"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->geometry();
        setGeometry(0, 0, g.width(), g.height() + 1);
    }
    hub_->setVideoPlayType(VEDEO_PLAY_LIVE);

    buttonActions_.add(close, [this] { this->close(); });
    connect(close, &QPushButton::clicked, this, &DemoLivingDialog::onClicked);
    connect(AppInit::instance(), &AppInit::keyPressed, this, &DemoLivingDialog::keyPressed);
    QMetaObject::invokeMethod(this, "initPages", Qt::QueuedConnection);
    showNormal();
    setVisible(true);
}

DemoLivingDialog::~DemoLivingDialog() { hub_->clearLivingVideos(); }

void DemoLivingDialog::initPages() {
    living1_->setPageSize(manager_->group1PageSize());
    living2_->setPageSize(manager_->group2PageSize());
    findChild<QLabel*>(QStringLiteral("labelTitle"))->setText(manager_->winTitle());
    living1_->setGroup(manager_->group1Id());
    living2_->setGroup(manager_->group2Id());
}

void DemoLivingDialog::onClicked() { buttonActions_.run(sender()); }

void DemoLivingDialog::keyPressed(const QString& key) {
    if (key == QLatin1String("esc")) close();
}

void DemoLivingDialog::showEvent(QShowEvent*) {}
