#include "orv/ui/common/tray_icon_helper.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QMenu>

TrayIconHelper::TrayIconHelper(QObject* parent) : QObject(parent) {
    trayIcon = new QSystemTrayIcon(this);
    menu = new QMenu(QApplication::desktop());
    menuGuard_ = menu;
    trayIcon->setContextMenu(menu);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &TrayIconHelper::onActivated);
}

TrayIconHelper::~TrayIconHelper() {
    trayIcon->hide();
    trayIcon->deleteLater();
    if (menuGuard_) {
        menuGuard_->hide();
        menuGuard_->deleteLater();
    }
}

TrayIconHelper* TrayIconHelper::instance() {
    static TrayIconHelper helper;
    return &helper;
}

void TrayIconHelper::showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                 int msecs) {
    trayIcon->showMessage(title, text, icon, msecs);
}

void TrayIconHelper::onActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Context:
            emit showContextMenu(menu);
            break;
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::Trigger:
            emit showWindow();
            break;
        default:
            break;
    }
}
