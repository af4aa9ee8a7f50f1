#include "orv/ui/main/main_wnd.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QUrl>

#include "common/json/json_helpers.h"
#include "common/log/xlog.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "common/utils/file_utils.h"
#include "orv/ui/update/update_dialog.h"
#include "orv/maint/update_helper.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/toast_widget.h"
#include "orv/ui/common/tray_icon_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/shell/app_init.h"
#include "orv/ui/shell/broadcast_msg_helper.h"
#include "orv/ui/main/builtin_pages.h"
#include "orv/ui/main/data_helper.h"
#include "orv/ui/video/demo/demo_setting.h"
#include "orv/ui/video/video_page_widget.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/message/message_utils.h"
#include "orv/ui/message/ripl_helper.h"
#include "orv/ui/video/hub/video_data_manager.h"
#include "orv/ui/web/web_page_cookie.h"
#include "orv/ui/web/web_page_session.h"
#include "orv/ui/web/web_page_widget.h"
#include "orv/utils/settings_file.h"
#include "orv/net/orv_data.h"
#include "orv/ui/resources/pictures.h"
#include "ui_main_wnd.h"

namespace {

const QString kTitle = QStringLiteral("KavroLumora");

// Guards the session-end handling against running inside itself while its
// message box or the login dialog runs a nested event loop.
bool g_sessionEnding = false;

// Set while one version record is handled (its boxes and the update dialog
// run nested loops); records that arrive meanwhile are dropped.
bool g_updatePrompting = false;

// Holds the window's content at what its layouts need. A window cut to a
// screen smaller than its form would otherwise lay them out below that,
// drawing parts over one another and cutting texts; the pages scroll
// instead, and the title row's parts scroll sideways with them while the
// window's buttons stay in view. The title row is held at the least its
// parts take, with the names in it (the enterprise's, the account's) cut
// short: held at what the parts would like, a long name widened the pages
// and the window scrolled at any size. The title row has no scroll bar of
// its own: the pages' bar moves both, so both are held at the same
// overshoot.
class ContentScroll : public QObject {
public:
    ContentScroll(QScrollArea* title, QScrollArea* pages, QObject* parent)
        : QObject(parent), title_(title), pages_(pages) {
        setObjectName(QStringLiteral("contentScroll"));
        for (QScrollArea* area : {title, pages}) {
            // The window's background shows through, as before they scrolled.
            area->viewport()->setAutoFillBackground(false);
            area->widget()->setAutoFillBackground(false);
            area->viewport()->installEventFilter(this);
            area->widget()->installEventFilter(this);
        }
        QScrollBar* titleBar = title->horizontalScrollBar();
        QScrollBar* pageBar = pages->horizontalScrollBar();
        connect(pageBar, &QScrollBar::valueChanged, titleBar, &QScrollBar::setValue);
        connect(titleBar, &QScrollBar::valueChanged, pageBar, &QScrollBar::setValue);
        connect(titleBar, &QScrollBar::rangeChanged, pageBar, [titleBar, pageBar] { titleBar->setValue(pageBar->value()); });
        hold();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool viewport = watched == title_->viewport() || watched == pages_->viewport();
        if ((viewport && event->type() == QEvent::Resize) || (!viewport && event->type() == QEvent::LayoutRequest))
            hold();
        return QObject::eventFilter(watched, event);
    }

private:
    void hold() {
        QWidget* title = title_->widget();
        QWidget* pages = pages_->widget();
        const QSize titleLeast = title->minimumSizeHint();
        const QSize pageNeed = pages->minimumSizeHint();
        // The pages' view is wider than the title row's parts by the
        // window's buttons, less a scroll bar beside the pages.
        const int beside = pages_->viewport()->width() - title_->viewport()->width();
        const int width = qMax(pageNeed.width(), titleLeast.width() + beside);
        pages->setMinimumSize(width, pageNeed.height());
        title->setMinimumWidth(width - beside);
        title_->setFixedHeight(title->sizeHint().expandedTo(titleLeast).height());
    }

    QScrollArea* title_;
    QScrollArea* pages_;
};

}  // namespace

MainWnd::MainWnd(QWidget* parent) : QMainWindow(parent), ui_(new Ui::MainWndClass) {
    ui_->setupUi(this);
    ui_->logoImg->setPixmap(loadPicture(QStringLiteral(":/images/icon_logo.png")));
    ui_->appLbl->setPixmap(loadPicture(QStringLiteral(":/images/icon_app.png")));
    initWindow();
    initConnections();
    loadData(true);
}

MainWnd::~MainWnd() {
    // The pages may run events as they go (a player closing): nothing may
    // lay out the scroll areas being taken down around them.
    delete findChild<QObject*>(QStringLiteral("contentScroll"), Qt::FindDirectChildrenOnly);
    onClosePage();
    RiplHelper::instance()->disconnect();
    RiplHelper::instance()->uninit();
    message_utils::instance()->uninit();
    delete dataHelper_;
    delete frameless_;
    delete tray_;
    delete broadcast_;
    delete ui_;
    user_config_t::instance()->clear();
    pendingDownloads_.clear();
    webSession_.reset();
    pages_.clear();
}

bool MainWnd::isSessionEnding() { return g_sessionEnding; }

QString MainWnd::currentPageId() const {
    QWidget* w = ui_->tabPageWidget->currentWidget();
    TabPageWidget* p = qobject_cast<TabPageWidget*>(w);
    return p ? p->pageInfo().id : QString();
}

void MainWnd::initWindow() {
    setWindowTitle(kTitle);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    formMinimum_ = minimumSize();
    new ContentScroll(ui_->titleScrollArea, ui_->pageScrollArea, this);
    fitScreen(screen(), true);

    frameless_ = new FramelessHelper();
    frameless_->addWidget(this);
    frameless_->setTitleHeight(qMax(ui_->topBarWidget->height(), ui_->topBarWidget->minimumHeight()));
    frameless_->setMovable(true);
    frameless_->setResizable(true);
    connect(frameless_, &FramelessHelper::onScreenNumChanged, this, &MainWnd::onScreenNumChanged);

    ui_->titleBarLayout->setAlignment(ui_->horizontalLayout_4, Qt::AlignTop);
    ui_->centralWidget->setMouseTracking(true);
    updateWindowButtons();
    connect(ui_->minBtn, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(ui_->maxBtn, &QToolButton::clicked, this, &QWidget::showMaximized);
    connect(ui_->restoreBtn, &QToolButton::clicked, this, &QWidget::showNormal);
    connect(ui_->closeBtn, &QToolButton::clicked, this, &QWidget::close);

    tray_ = new TrayIconHelper();
    tray_->trayIcon->setIcon(QIcon(QStringLiteral(":/images/app.ico")));
    tray_->trayIcon->setToolTip(kTitle);
    tray_->trayIcon->show();
    connect(tray_, &TrayIconHelper::showWindow, this, &MainWnd::showFromTray);
    connect(tray_, &TrayIconHelper::showContextMenu, this, &MainWnd::showTrayMenu);
    // Filled now, not on the first context click: on X11 Qt places and shows
    // the menu before it reports the click, and an empty menu is placed (and
    // takes the pointer) as a speck that then grows off the screen.
    showTrayMenu(tray_->menu);

    broadcast_ = new BroadcastMsgHelper();
    connect(broadcast_, &BroadcastMsgHelper::exit, this, &QWidget::close);

    connect(ui_->topBarWidget, &TopBarWidget::onLogout, this, &MainWnd::onLogout);
    connect(ui_->topBarWidget, &TopBarWidget::openPage, this, &MainWnd::onOpenPage);

    QTabWidget* tabs = ui_->tabPageWidget;
    connect(tabs, &QTabWidget::currentChanged, this, [tabs](int index) {
        for (int i = 0; i < tabs->count(); ++i) {
            TabIconTextWidget* caption =
                qobject_cast<TabIconTextWidget*>(tabs->tabBar()->tabButton(i, QTabBar::LeftSide));
            if (caption) caption->setSelected(i == index);
        }
    });
    connect(tabs, &QTabWidget::tabCloseRequested, this, static_cast<void (MainWnd::*)(int)>(&MainWnd::onClosePage));

    connect(orv_api::instance()->worker(), &orv_worker::download_file_finished, this, &MainWnd::onDownloadFinished);
    connect(VideoDataManager::instance(), &VideoDataManager::onOpenPageEx, this, &MainWnd::onOpenPageEx);
}

void MainWnd::initConnections() {
    UpdateHelper* update = UpdateHelper::instance();
    connect(update, &UpdateHelper::updateNewVersionPushed, this, &MainWnd::onUpdateNewVersionPushed);
    connect(update, &UpdateHelper::updateProgressChanged, this, &MainWnd::onUpdateProgressChanged);
    connect(update, &UpdateHelper::installerStartFailed, this, &MainWnd::onInstallerStartFailed);
    connect(update, &UpdateHelper::installerCheckFailed, this, &MainWnd::onUpdateFailed);
    update->addDelayCheckTask(5);
    update->addPeriodicCheckTask(7200);

    // The push service knows a client by the session's access token, here and
    // after every new sign-in.
    RiplHelper::instance()->init();
    RiplHelper::instance()->connect(acount::instance()->get_access_token().c_str());
    message_utils::instance()->init();

    connect(orv_api::instance()->worker(), &orv_worker::global_exception, this, &MainWnd::onGlobalException,
            Qt::QueuedConnection);

    dataHelper_ = new DataHelper();
    connect(dataHelper_, &DataHelper::loadFinished, this,
            [this](bool ok) { onOpenPage(ok ? TabPageInfo::homePage() : TabPageInfo::failedPage()); });

    data_config_t* data = data_config_t::instance();
    connect(data, &data_config_t::ent_list_changed, this, &MainWnd::onEntListChanged);
    connect(data, &data_config_t::ent_changed, this, &MainWnd::onEntChanged);
}

void MainWnd::loadData(bool openLoading) {
    if (openLoading) onOpenPage(TabPageInfo::loadingPage());
    data_config_t* data = data_config_t::instance();
    const int64_t ent = data->get_current_ent_id();
    if (ent <= 0) {
        dataHelper_->loadedMask = 0;
        data->ent_get_list_async(nullptr);
        return;
    }
    const int loaded = dataHelper_->loadedMask;
    if (!(loaded & DataHelper::kUserInfo)) data->user_get_info_async(ent, acount::instance()->get_qid().c_str());
    if (!(loaded & DataHelper::kGroupTree)) data->group_get_tree_async(ent);
    if (!(loaded & DataHelper::kRoleList)) data->role_get_list_async(ent);
    if (!(loaded & DataHelper::kProductList)) data->product_get_support_list_async();
    if (!(loaded & DataHelper::kMessageCategories)) data->message_get_message_category_list_async(ent);
}

bool MainWnd::isBuiltinPage(const QString& id) {
    return id == TabPageInfo::loadingPage()->id || id == TabPageInfo::failedPage()->id ||
           id == TabPageInfo::homePage()->id || id == QLatin1String("enterprise_create");
}

void MainWnd::onLogin() {}

void MainWnd::onOpenPage(TabPageInfo* info) {
    if (!info) return;
    if (!isVisible()) {
        if (isBuiltinPage(info->id)) droppedBuiltin_.reset(new TabPageInfo(*info));
        return;
    }
    TabPageWidget* existing = pages_.value(info->id, nullptr);
    if (existing) {
        if (existing->updatePageInfo(info)) existing->reload();
        onOpenPageExist(existing);
        return;
    }
    onOpenPageNew(info);
}

void MainWnd::onOpenPageExist(TabPageWidget* page) {
    QTabWidget* tabs = ui_->tabPageWidget;
    if (tabs->currentWidget() != page) tabs->setCurrentWidget(page);
}

void MainWnd::onOpenPageNew(TabPageInfo* info) {
    TabPageWidget* page = nullptr;
    const QString& id = info->id;
    if (id == QLatin1String("loading")) {
        page = new LoadingPageWidget(this, info);
    } else if (id == QLatin1String("failed")) {
        FailedPageWidget* failed = new FailedPageWidget(this, info);
        connect(failed, &FailedPageWidget::linkActivated, this, [this]() { loadData(true); });
        page = failed;
    } else if (id == QLatin1String("home")) {
        page = new HomeWebWidget(this, info);
    } else if (id == QLatin1String("video")) {
        if (app_config_t::instance()->mode.is_demo)
            page = new DemoSetting(nullptr, info);
        else
            page = new VideoPageWidget(nullptr, info);
    } else if (id == QLatin1String("message")) {
        page = new MessagePageWidget(nullptr, info);
    } else {
        page = new WebPageWidget(nullptr, info, nullptr);
    }
    page->setObjectName(id);
    connect(page, &TabPageWidget::openPage, this, &MainWnd::onOpenPage);
    connect(page, &TabPageWidget::downloadUrl, this, &MainWnd::onDownloadUrl);

    if (info->exclusive) {
        onClosePage();
    } else {
        const QList<TabPageWidget*> open = pages_.values();
        for (TabPageWidget* p : open) {
            if (p->pageInfo().exclusive) onClosePage(p->pageInfo().id);
        }
    }
    QTabWidget* tabs = ui_->tabPageWidget;
    tabs->tabBar()->setAutoHide(info->exclusive);

    const int index = tabs->addTab(page, QString());
    TabIconTextWidget* caption = new TabIconTextWidget(nullptr, info->name);
    connect(caption, &TabIconTextWidget::clicked, page, &TabPageWidget::reload);
    tabs->tabBar()->setTabButton(index, QTabBar::LeftSide, caption);
    if (info->closable) {
        TabCloseButton* close = new TabCloseButton(page, info->id);
        connect(close, &TabCloseButton::clicked, this, static_cast<void (MainWnd::*)(QString)>(&MainWnd::onClosePage));
        tabs->tabBar()->setTabButton(index, QTabBar::RightSide, close);
    } else {
        tabs->tabBar()->setTabButton(index, QTabBar::RightSide, nullptr);
    }
    tabs->setCurrentIndex(index);
    caption->setSelected(true);
    pages_.insert(info->id, page);
}

void MainWnd::onClosePage(int index) {
    QTabWidget* tabs = ui_->tabPageWidget;
    if (index < 0 || index >= tabs->count()) return;
    TabPageWidget* page = qobject_cast<TabPageWidget*>(tabs->widget(index));
    tabs->removeTab(index);
    if (!page) return;
    pages_.remove(page->pageInfo().id);
    page->deleteLater();
}

void MainWnd::onClosePage(QString id) {
    TabPageWidget* page = pages_.value(id, nullptr);
    if (page) onClosePage(ui_->tabPageWidget->indexOf(page));
}

void MainWnd::onClosePage() {
    while (ui_->tabPageWidget->count() > 0) onClosePage(0);
}

QString MainWnd::proposedDownloadPath(const QString& folder, const QString& url, const QString& fileName) {
    QString name = fileName;
    if (name.isEmpty()) name = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the last path element, made safe: a page's "../../x" must not
    // point the dialog at a file outside the storage folder.
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = QString::fromStdString(safe_file_name_part(name.mid(cut + 1).toStdString()));
    QString base;
    QString ext;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (!name.isEmpty() && dot >= 0) {
        ext = name.mid(dot + 1);
        base = name.left(dot);
    }
    if (ext.isEmpty() || base.isEmpty()) return QStringLiteral("%1/%2").arg(folder, name);
    QString path;
    for (int n = 0; n <= 99; ++n) {
        path = n == 0 ? QStringLiteral("%1/%2").arg(folder, name)
                      : QStringLiteral("%1/%2(%3).%4").arg(folder, base).arg(n).arg(ext);
        if (!file_exists(path.toUtf8().constData())) break;
    }
    return path;
}

void MainWnd::onDownloadUrl(QString url, QString fileName) {
    const QString folder = QString::fromStdString(app_config_t::instance()->storage_dir());
    const QString proposed = proposedDownloadPath(folder, url, fileName);
    const QString name = proposed.mid(folder.size() + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot + 1) : QString();
    const QString filter = ext.isEmpty() ? QString() : QStringLiteral("%1(*%2)").arg(ext, ext);
    const QString answer = QFileDialog::getSaveFileName(this, QStringLiteral("保存文件"), proposed, filter);
    const std::string path = answer.toStdString();
    const std::string dir = get_parent_dir(path);
    const std::string file = get_file_name(path);
    if (dir.empty() || file.empty()) return;
    pendingDownloads_.insert(path);
    orv_api::instance()->download_file(url.toStdString(), dir, file, false);
    ToastWidget::showToast(this, QStringLiteral("文件下载开始"), 2000, false);
}

void MainWnd::onDownloadFinished(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result) {
    if (!result) return;
    const std::string& path = result->data.second;
    auto it = pendingDownloads_.find(path);
    if (it == pendingDownloads_.end()) return;
    pendingDownloads_.erase(it);
    const QString text = result->err_no == 0 ? QStringLiteral("文件下载成功：%1") : QStringLiteral("文件下载失败：%1");
    ToastWidget::showToast(this, text.arg(QString::fromStdString(path)), 3000, false);
}

void MainWnd::onOpenPageEx(QString json) {
    const QByteArray text = json.toUtf8();
    const Json::Value root = json_parse(text.constData());
    if (root.isNull()) return;
    TabPageInfo info;
    info.id = QString::fromStdString(json_get_string(root, "id", ""));
    info.icon = QString::fromStdString(json_get_string(root, "icon", ""));
    info.name = QString::fromStdString(json_get_string(root, "name", ""));
    info.url = QString::fromStdString(json_get_string(root, "url", ""));
    info.closable = json_get_int(root, "closable", 1) != 0;
    if (info.isValid()) onOpenPage(&info);
}

void MainWnd::onEntListChanged(int64_t, int) {
    if (data_config_t::instance()->get_ent_count() <= 0 && acount::instance()->is_login())
        onOpenPage(TabPageInfo::enterprisePage(true, false, true));
}

void MainWnd::onEntChanged(bool changed) {
    data_config_t* data = data_config_t::instance();
    if (!changed) {
        if (data->get_current_ent_id() != 0)
            loadData(ui_->tabPageWidget->count() == 0);
        else
            onOpenPage(TabPageInfo::enterprisePage(true, false, true));
        return;
    }
    onClosePage();
    onOpenPage(TabPageInfo::loadingPage());
    dataHelper_->loadedMask &= DataHelper::kEntList;
    data->clear(false, false);
    if (!webSession_) {
        webSession_ = std::make_shared<WebPageSession>(
            nullptr, QUrl(QString::fromStdString(app_config_t::instance()->platform.web_host)));
        WebPageSession* session = webSession_.get();
        connect(session, &WebPageSession::sessionRemoved, this, [this, session]() {
            session->stop();
            onEntChanged(false);
        });
    }
    webSession_->start();
}

void MainWnd::onUpdateNewVersionPushed(int kind, std::shared_ptr<update_last_version_data_t> data, int errNo) {
    if (!data || g_updatePrompting) return;
    g_updatePrompting = true;
    struct PromptingReset {
        ~PromptingReset() { g_updatePrompting = false; }
    } promptingReset;
    UpdateHelper* update = UpdateHelper::instance();
    app_config_t* cfg = app_config_t::instance();
    if (kind == UpdateHelper::kCheckRequested && errNo != 0) {
        // The record of a failed check is the last stored one: say that the
        // check failed rather than "up to date" or an old offer.
        MessageBoxW::showTip(nullptr, MessageBoxW::Critical, kTitle, QStringLiteral("检查升级失败，请稍后重试。"));
        return;
    }
    const bool hasNew = data->has_new != 0;
    const bool forced = data->is_force == 0;
    if (hasNew) update->clearOldCache();
    const bool prompt = kind == UpdateHelper::kCheckRequested ||
                        (hasNew && (forced || data->version_code > cfg->ignore_version));
    if (!prompt) return;
    bool checked = false;
    if (!hasNew) {
        MessageBoxW::showTip(nullptr, MessageBoxW::Information, kTitle, QStringLiteral("当前已是最新版本。"));
    } else {
        const QString version = QString::fromUtf8(data->version);
        const QString notes = QString::fromUtf8(data->description);
        int answer = 0;
        if (!forced) {
            answer = MessageBoxW::showMessageEx(
                nullptr, MessageBoxW::Question, kTitle,
                QStringLiteral("V%1，修改点：\r\n%2\r\n\r\n是否立即升级？").arg(version, notes),
                MessageBoxW::Ok | MessageBoxW::Cancel, QStringLiteral("升级"), QStringLiteral("取消"), QString(),
                MessageBoxW::Ok, QStringLiteral("下次不再提醒"), &checked);
        } else {
            answer = MessageBoxW::showMessageEx(
                nullptr, MessageBoxW::Question, kTitle,
                QStringLiteral("V%1，修改点：\r\n%2\r\n\r\n需升级到最新版本才能继续使用。").arg(version, notes),
                MessageBoxW::Ok, QStringLiteral("升级"), QString(), QString(), 0);
        }
        if (answer == MessageBoxW::Ok) {
            update->startUpdate();
            if (forced) {
                UpdateDialog* dialog = new UpdateDialog(this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                if (dialog->exec() != QDialog::Accepted) update->stopUpdate();
            }
            return;
        }
    }
    if (hasNew && checked) {
        cfg->ignore_version = data->version_code;
        cfg->save_user_config(true);
    }
}

void MainWnd::onUpdateProgressChanged(std::shared_ptr<update_progress_data_t> data) {
    if (!data || data->stage != UPDATE_STAGE_FINISHED) return;
    UpdateHelper* update = UpdateHelper::instance();
    const bool forced = update->isForceUpdate();
    if (data->err_no == 0) {
        const std::string path = update->getDownloadFile();
        // A failed start or check is told by onInstallerStartFailed or
        // onUpdateFailed, before a forced update closes the window.
        if (!path.empty() && file_exists(path.c_str())) {
            update->runInstaller(path.c_str(), !forced);
        } else {
            // Gone since the download ended (a scanner may quarantine a new
            // executable): nothing can start, which the user is told as for
            // an installer that failed to start.
            LOG_ERROR("[update] the installer %s is gone: not started", path.c_str());
            onInstallerStartFailed(QString::fromStdString(path));
        }
        if (forced) close();
    } else {
        // The user accepted the update, optional or not: a run that fails
        // (a package that fails its check, a broken download) is no silence.
        onUpdateFailed();
    }
}

void MainWnd::onUpdateFailed() {
    MessageBoxW::showTip(this, MessageBoxW::Critical, kTitle, QStringLiteral("升级失败，请稍后重试。"));
}

void MainWnd::onInstallerStartFailed(QString) {
    // The helper has logged the path; the user learns that nothing was installed.
    MessageBoxW::showTip(this, MessageBoxW::Critical, kTitle, QStringLiteral("安装程序启动失败，请稍后重试。"));
}

void MainWnd::onScreenNumChanged(int, int newScreen) {
    screenNum_ = newScreen;
    if (QScreen* s = QGuiApplication::screens().value(newScreen)) fitScreen(s, false);
}

// At most as large as the screen, and at least as large as the form unless
// the screen is smaller: a window taller than its screen has its bottom
// edge and its border below the screen, out of the user's reach. On a
// smaller screen the content scrolls (ContentScroll) rather than being laid
// out below its layouts' minimum. The bounds are those the window system
// shows, not Qt's rounded ones.
void MainWnd::fitScreen(QScreen* screen, bool centre) {
    if (!screen) return;
    const QRect area = fitOnScreen(screen->availableGeometry(), screen);
    setMaximumSize(fitOnScreen(screen->geometry(), screen, true).size());
    setMinimumSize(formMinimum_.boundedTo(area.size()));
    // A window carried to another screen stays where the user put it.
    if (!centre) return;
    QRect r(QPoint(), size().boundedTo(area.size()));
    r.moveTo(area.x() + (area.width() - r.width()) / 2, area.y() + (area.height() - r.height()) / 2);
    r = fitOnScreen(r, screen);
    resize(r.size());
    move(r.topLeft());
}

void MainWnd::onLogout(int mode) {
    if (g_sessionEnding) return;
    g_sessionEnding = true;
    int buttons = MessageBoxW::Ok;
    int defaultButton = 0;
    int icon = MessageBoxW::Information;
    QString text;
    if (mode == ACOUNT_LOGIN_LOGOUT) {
        text = QStringLiteral("确认退出KavroLumora？");
        icon = MessageBoxW::Question;
        buttons = MessageBoxW::Ok | MessageBoxW::Cancel;
        defaultButton = MessageBoxW::Cancel;
    } else if (mode == ACOUNT_LOGIN_EXPIRED) {
        text = QStringLiteral("登录信息失效，请重新登录。");
    } else {
        text = QStringLiteral("该账号在其他地方登录，若需继续使用，请重新登录。");
    }
    const int result = MessageBoxW::showMessage(nullptr, icon, kTitle, text, buttons, defaultButton);
    if (mode != ACOUNT_LOGIN_LOGOUT || result == MessageBoxW::Ok) endSession(mode);
    g_sessionEnding = false;
}

void MainWnd::onGlobalException(int code, std::string) {
    if (code == ORV_KAVRO_ACCOUNT_EXPIRED || code == ORV_ACCOUNT_EXPIRED)
        onLogout(ACOUNT_LOGIN_EXPIRED);
    else if (code == ORV_MULTI_TERMINAL_LOGIN)
        onLogout(ACOUNT_LOGIN_ELSEWHERE);
}

void MainWnd::endSession(int mode) {
    VideoDataManager::instance()->requestExitFullScreen();
    onClosePage();
    onOpenPage(TabPageInfo::loadingPage());
    tray_->trayIcon->hide();
    if (webSession_) {
        webSession_->stop();
        webSession_.reset();
    }
    WebPageCookie::clearAll();
    RiplHelper::instance()->disconnect();
    hide();
    if (acount::instance()->relogin(this, mode)) {
        show();
        tray_->trayIcon->show();
        RiplHelper::instance()->connect(acount::instance()->get_access_token().c_str());
        loadData(true);
        return;
    }
    // Nobody is signed in and the tray icon is gone: the program ends even
    // when closing would only hide the window.
    quitProgram();
}

void MainWnd::quitProgram() {
    quit_ = true;
    close();
}

void MainWnd::showFromTray() {
    if (windowState() & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
}

void MainWnd::showTrayMenu(QMenu* menu) {
    if (!menu || !menu->isEmpty()) return;
    QAction* show = menu->addAction(QStringLiteral("显示主窗口"));
    show->setShortcut(QKeySequence());
    connect(show, &QAction::triggered, this, &MainWnd::showFromTray);
    QAction* quit = menu->addAction(QStringLiteral("退出"));
    quit->setShortcut(QKeySequence());
    connect(quit, &QAction::triggered, this, &MainWnd::quitProgram);
}

void MainWnd::closeEvent(QCloseEvent* event) {
    if (app_config_t::instance()->close_opt != 0 && !quit_) {
        event->ignore();
        // Without a tray to come back from, the window only goes to the task bar.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            hide();
        else
            showMinimized();
        return;
    }
    event->accept();
    emit exitRequested();
}

void MainWnd::updateWindowButtons() {
    const bool maximized = windowState() & Qt::WindowMaximized;
    ui_->restoreBtn->setVisible(maximized);
    ui_->maxBtn->setVisible(!maximized);
    if (frameless_) {
        frameless_->setMovable(!maximized);
        frameless_->setResizable(!maximized);
    }
}

void MainWnd::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        updateWindowButtons();
        return;
    }
    QMainWindow::changeEvent(event);
}

void MainWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (!QRect(0, 0, width(), ui_->topBarWidget->height()).contains(event->pos())) return;
    if (windowState() & Qt::WindowMaximized)
        showNormal();
    else
        showMaximized();
}

void MainWnd::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    emit AppInit::instance()->mainWndMoved();
}

void MainWnd::showEvent(QShowEvent* event) {
    LOG_INFO("[MainWnd]%s begin", "MainWnd::showEvent");
    setAttribute(Qt::WA_Mapped);
    QMainWindow::showEvent(event);
    if (droppedBuiltin_ && isVisible()) {
        std::unique_ptr<TabPageInfo> info = std::move(droppedBuiltin_);
        onOpenPage(info.get());
    }
}
