// The program's main window: a frameless window with its own title row
// (logo, product label, top bar, window buttons) that hosts every page as a
// tab. It loads the signed-in account's data after every sign-in and every
// enterprise change, opens, selects and closes pages by their descriptor,
// ends a session (log-out, expired or replaced sign-in) and signs in again
// without leaving the process, and keeps the tray icon.
//
// Pages asked for while the window is hidden are not opened; the last
// built-in page among them (loading, failed, home, enterprise) is opened when
// the window is shown again, so the window never comes back without the
// page its data state calls for. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "orv/net/orv_data.h"
#include "orv/ui/shell/tab_page_info.h"

// Records of the update library (update.h).
struct update_last_version_data_t;
struct update_progress_data_t;

class BroadcastMsgHelper;
class DataHelper;
class FramelessHelper;
class QMenu;
class TabPageWidget;
class TrayIconHelper;
class WebPageSession;

namespace Ui {
class MainWndClass;
}

class MainWnd : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWnd(QWidget* parent);
    ~MainWnd() override;

    // Read by tests and by the pages' owners.
    TabPageWidget* page(const QString& id) const { return pages_.value(id, nullptr); }
    int pageCount() const { return pages_.size(); }
    QString currentPageId() const;
    DataHelper* dataHelper() const { return dataHelper_; }
    TrayIconHelper* trayIconHelper() const { return tray_; }
    bool quitRequested() const { return quit_; }
    // The session-end flag: a session end (message box, sign-in) is running.
    static bool isSessionEnding();
    // The path the save dialog proposes for a page's download: the name's
    // last path element (the url's tail when the name is empty) inside
    // `folder`, numbered "name(n).ext" past existing files. Never outside
    // `folder`; an unusable name gives "folder/".
    static QString proposedDownloadPath(const QString& folder, const QString& url, const QString& fileName);

signals:
    // The window accepted its close: the program ends. runApp ends the event
    // loop on this; the program never ends only because its last window
    // closed (the main window hides while the login dialog runs, and any
    // other window closing then would have ended it).
    void exitRequested();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

public slots:
    // The tray menu's "退出": sets the quit flag and closes the window, so
    // the program ends whatever the close option says. SIGTERM and SIGINT
    // take the same way.
    void quitProgram();
    void onLogin();
    void onLogout(int mode);
    void onOpenPage(TabPageInfo* info);
    void onOpenPageExist(TabPageWidget* page);
    void onOpenPageNew(TabPageInfo* info);
    void onClosePage(QString id);
    void onClosePage(int index);
    void onClosePage();
    void onDownloadUrl(QString url, QString fileName);
    void onEntListChanged(int64_t id, int kind);
    void onEntChanged(bool changed);
    // errNo is the check's own result; a failed check the user asked for
    // (kind 0) says so instead of "up to date".
    void onUpdateNewVersionPushed(int kind, std::shared_ptr<update_last_version_data_t> data, int errNo);
    void onUpdateProgressChanged(std::shared_ptr<update_progress_data_t> data);
    // The update installer (after 升级, or 安装 in the settings) could not be
    // started, or was gone when the update run ended.
    void onInstallerStartFailed(QString path);
    // An update run that ended with an error, of either kind, or an installer
    // that no longer matched its checksum when it was to start.
    void onUpdateFailed();
    void onDownloadFinished(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result);
    void onScreenNumChanged(int oldScreen, int newScreen);
    void onOpenPageEx(QString json);

private:
    void initWindow();
    void initConnections();
    void loadData(bool openLoading);
    void showTrayMenu(QMenu* menu);
    void onGlobalException(int code, std::string message);
    void endSession(int mode);
    void showFromTray();
    void updateWindowButtons();
    void fitScreen(QScreen* screen, bool centre);
    static bool isBuiltinPage(const QString& id);

    Ui::MainWndClass* ui_;
    FramelessHelper* frameless_ = nullptr;
    TrayIconHelper* tray_ = nullptr;
    BroadcastMsgHelper* broadcast_ = nullptr;
    DataHelper* dataHelper_ = nullptr;
    QMap<QString, TabPageWidget*> pages_;
    std::shared_ptr<WebPageSession> webSession_;
    int screenNum_ = 0;
    // The form's own minimum, which a smaller screen cuts.
    QSize formMinimum_;
    bool quit_ = false;
    std::set<std::string> pendingDownloads_;
    // The last built-in descriptor asked for while the window was hidden.
    std::unique_ptr<TabPageInfo> droppedBuiltin_;
};
