// The tray icon and its context menu. The owner (the main window) sets the
// icon, tool tip and visibility of `trayIcon` and fills `menu` itself, before
// the icon can be clicked: on X11 Qt pops the menu up before it reports the
// context click.
// A context click asks for the menu, a single or double click asks for the
// window; a middle click does nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;

class TrayIconHelper : public QObject {
    Q_OBJECT
public:
    explicit TrayIconHelper(QObject* parent = nullptr);
    ~TrayIconHelper() override;

    // A helper without parent for the whole process, built on first use.
    static TrayIconHelper* instance();

    void showMessage(const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information, int msecs = 10000);

    QSystemTrayIcon* trayIcon;
    QMenu* menu;

signals:
    void showWindow();
    void showContextMenu(QMenu* menu);

public slots:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

private:
    // The menu belongs to the desktop widget, which may be gone first (the
    // process-wide helper ends after the application).
    QPointer<QMenu> menuGuard_;
};
