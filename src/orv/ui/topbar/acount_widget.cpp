#include "orv/ui/topbar/acount_widget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QWidgetAction>

#include <functional>

#include "common/utils/file_utils.h"
#include "common/utils/text_utils.h"
#include "common/utils/time_utils.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/common/menu_widget.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/utils/app_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_acount_widget.h"

namespace {

const char kHover[] = "hover";
const char kOn[] = "on";
const char kFacePicture[] = ":/images/icon_face.png";
// Index of the console's transfer page among the web addresses.
constexpr int kTransferPage = 5;

// When the account menu last closed (now_ms); shared by every account widget.
int64_t g_menuClosedMs = 0;

}  // namespace

AcountNameLabel::AcountNameLabel(QWidget* parent) : QLabel(parent) {}

void AcountNameLabel::setName(const QString& name) {
    setPlatformText(this, name, Qt::ElideRight);
    // A new name cut to the text shown before leaves the label's text as it
    // was, and the label would not tell its layout of the new name's width.
    updateGeometry();
}

QString AcountNameLabel::name() const { return platformText(this); }

QSize AcountNameLabel::hintFor(const QString& shown) const {
    QSize hint = QLabel::sizeHint();
    const QFontMetrics metrics = fontMetrics();
    hint.rwidth() += metrics.horizontalAdvance(shown) - metrics.horizontalAdvance(text());
    return hint;
}

QSize AcountNameLabel::sizeHint() const { return hintFor(name()); }

QSize AcountNameLabel::minimumSizeHint() const {
    const QString whole = name();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, whole);
    int kept = 0;
    for (int i = 0; i < kLeastChars && kept < whole.size(); ++i) kept = clusters.toNextBoundary();
    if (kept < 0 || kept >= whole.size()) return sizeHint();
    const QSize least = hintFor(whole.left(kept) + QChar(0x2026));
    return least.width() < sizeHint().width() ? least : sizeHint();
}

AcountWidget::AcountWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::AcountWidget) {
    ui_->setupUi(this);
    acountImg_ = ui_->acountImg;
    acountImg_->setPixmap(loadPicture(QString::fromLatin1(kFacePicture)));
    acountLbl_ = ui_->acountLbl;
    acountBtn_ = ui_->acountBtn;

    styled_[0] = this;
    styled_[1] = acountImg_;
    styled_[2] = acountLbl_;
    styled_[3] = acountBtn_;
    for (QWidget* w : styled_) {
        w->setProperty(kHover, false);
        w->setProperty(kOn, false);
    }
    setMouseTracking(true);

    connect(acountBtn_, &QToolButton::clicked, this, &AcountWidget::onMenu, Qt::QueuedConnection);
    connect(this, &AcountWidget::clicked, this, &AcountWidget::onMenu, Qt::QueuedConnection);
    acount* session = acount::instance();
    connect(session, &acount::login, this, &AcountWidget::refresh, Qt::QueuedConnection);
    connect(session, &acount::logout, this, &AcountWidget::onLoggedOut, Qt::QueuedConnection);
    connect(orv_api::instance()->worker(), &orv_worker::download_file_finished, this, &AcountWidget::onFaceDownloaded);
    connect(data_config_t::instance(), &data_config_t::user_list_changed, this, &AcountWidget::onUserListChanged);
    refresh();
}

AcountWidget::~AcountWidget() { delete ui_; }

void AcountWidget::refresh() {
    acountLbl_->setName(QString::fromStdString(data_config_t::instance()->get_current_user_show_name()));
    // The face goes where the settings page reads it; an address without a
    // usable last element ("", "." or "..") gives a folder, not a file.
    acount* session = acount::instance();
    const std::string path = session->get_img_path();
    if (path.empty() || path.back() == '/') return;
    orv_api::instance()->download_file(session->get_img_url(), get_parent_dir(path), get_file_name(path), true);
}

bool AcountWidget::isOn() const { return property(kOn).toBool(); }

void AcountWidget::onLoggedOut() {
    acountLbl_->setName(QString());
    acountImg_->setPixmap(loadPicture(QString::fromLatin1(kFacePicture)));
}

void AcountWidget::onFaceDownloaded(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result) {
    if (!result || result->err_no != 0) return;
    if (result->data.first != acount::instance()->get_img_url()) return;
    const QPixmap picture(QString::fromStdString(result->data.second));
    if (picture.isNull()) return;
    acountImg_->setPixmap(circlePixmap(picture, 0));
}

void AcountWidget::onUserListChanged(std::string qid, int flags) {
    if (qid != acount::instance()->get_qid() || !(flags & kChangeReset)) return;
    acountLbl_->setName(QString::fromStdString(data_config_t::instance()->get_current_user_show_name()));
}

void AcountWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked(true);
    QWidget::mouseReleaseEvent(event);
}

void AcountWidget::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void AcountWidget::setOn(bool on) {
    if (isOn() == on) return;
    for (QWidget* w : styled_) {
        w->setProperty(kOn, on);
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
    }
    acountBtn_->setChecked(on);
}

QString AcountWidget::acountPageUrl(const QString& path) {
    const std::string target = app_config_t::instance()->platform.account_web_host + path.toStdString();
    const std::string url = app_config_t::instance()->get_web_url(kTransferPage) + "?url=" + url_encode(target.c_str());
    return QString::fromStdString(url);
}

void AcountWidget::onMenu() {
    // The click that closed the open menu lands here too: it must not reopen it.
    if (now_ms() - g_menuClosedMs < kReopenGuardMs) {
        acountBtn_->setChecked(false);
        return;
    }
    setOn(true);
    MenuWidget* menu = new MenuWidget(this);
    menu->setObjectName(QStringLiteral("acountMenu"));
    auto addRow = [menu](const QString& text, const std::function<void()>& action) {
        QWidgetAction* row = new QWidgetAction(menu);
        row->setText(text);
        row->setDefaultWidget(new MenuItemWidget(text, false));
        menu->addAction(row);
        QObject::connect(row, &QAction::triggered, menu, action);
    };
    auto openPage = [](const char* path) {
        return [path]() { open_in_browser(acountPageUrl(QString::fromLatin1(path)).toUtf8().constData()); };
    };
    addRow(QStringLiteral("个人信息"), openPage(""));
    addRow(QStringLiteral("修改密码"), openPage("/profile/chuserpwd"));
    menu->addSeparator();
    addRow(QStringLiteral("注销帐号"), openPage("/profile/accountlock"));
    menu->addSeparator();
    addRow(QStringLiteral("安全退出"), [this]() { emit lougout(1); });
    // As wide as the account button, but never narrower than its rows need:
    // a row wider than the menu has its text cut at the menu's edge.
    menu->setFixedWidth(qMax(width(), menu->sizeHint().width()));
    const QPoint at = parentWidget() ? parentWidget()->mapToGlobal(geometry().bottomLeft()) : mapToGlobal(QPoint(0, 0));
    // The menu runs a nested loop: the window may go meanwhile (and the
    // menu with it, as its child).
    QPointer<AcountWidget> self(this);
    QPointer<MenuWidget> guard(menu);
    menu->exec(at);
    delete guard.data();
    if (self) setOn(false);
    g_menuClosedMs = now_ms();
}
