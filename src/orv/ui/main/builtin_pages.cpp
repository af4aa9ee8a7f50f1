/*
 * Small widgets for a tabbed window: failure and loading pages, a home web page, a tab's label and
 * its close button. Each takes its layout from a generated form, except the home page, which
 * builds on the web page class. They pass user actions on as signals and leave the response to
 * whoever connects.
 */
#include "orv/ui/main/builtin_pages.h"

#include "orv/config/data_config.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/web/bridge/web_page_bridge.h"
#include "ui_failed_page_widget.h"
#include "ui_loading_page_widget.h"
#include "ui_tab_close_button.h"
#include "ui_tab_icon_text_widget.h"

FailedPageWidget::FailedPageWidget(QWidget* parent, const TabPageInfo* info)
    : TabPageWidget(parent, info), ui_(new Ui::FailedPageWidget) {
    ui_->setupUi(this);
    // The href, "retry", is the string linkActivated carries when the link is clicked.
    ui_->failedView->setText(styledLinkText(QStringLiteral("加载失败，请<a href=retry>重试</a>")));
    ui_->failedView->setContextMenuPolicy(Qt::NoContextMenu);
    connect(ui_->failedView, &QLabel::linkActivated, this, &FailedPageWidget::linkActivated);
}

// Frees only the form structure; the widgets it points to are children of this one and are deleted
// by Qt.
FailedPageWidget::~FailedPageWidget() { delete ui_; }

LoadingPageWidget::LoadingPageWidget(QWidget* parent, const TabPageInfo* info)
    : TabPageWidget(parent, info), ui_(new Ui::LoadingPageWidget) {
    ui_->setupUi(this);
}

LoadingPageWidget::~LoadingPageWidget() { delete ui_; }

HomeWebWidget::HomeWebWidget(QWidget* parent, const TabPageInfo* info)
    : WebPageWidget(parent, info, new HomeWebBridge()) {
    // With `this` as context, the connection ends with the page, so no reload reaches a destroyed
    // one.
    connect(data_config_t::instance(), &data_config_t::app_list_changed, this, [this]() { reload(); });
}

TabIconTextWidget::TabIconTextWidget(QWidget* parent, QString text) : QWidget(parent), ui_(new Ui::TabIconTextWidget) {
    ui_->setupUi(this);
    // Page names come from the pages themselves.
    setPlatformText(ui_->text, text);
    connect(ui_->icon, &QToolButton::clicked, this, &TabIconTextWidget::clicked);
}

TabIconTextWidget::~TabIconTextWidget() { delete ui_; }

// Height 0 makes the icon vanish and leaves the mouse nothing to click, so an unselected tab gives
// no clicked signal that way.
void TabIconTextWidget::setSelected(bool selected) { ui_->icon->setFixedHeight(selected ? 14 : 0); }

// Asks for the stored text, since the label itself may show a shortened one.
QString TabIconTextWidget::text() const { return platformText(ui_->text); }

TabCloseButton::TabCloseButton(QWidget* parent, QString id)
    : QWidget(parent), id_(std::move(id)), ui_(new Ui::TabCloseButton) {
    ui_->setupUi(this);
    setFixedSize(26, 14);
    // Sends the id along, so one slot can serve several tabs and know which to close.
    connect(ui_->closeBtn, &QToolButton::clicked, this, [this]() { emit clicked(id_); });
}

TabCloseButton::~TabCloseButton() { delete ui_; }
