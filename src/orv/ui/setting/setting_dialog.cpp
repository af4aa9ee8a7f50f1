#include "orv/ui/setting/setting_dialog.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "orv/config/app_config.h"
#include "orv/ui/common/frameless_helper.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/ui/setting/setting_pages.h"
#include "orv/utils/app_utils.h"

namespace {

QFrame* line(const QString& name, QFrame::Shape shape, QWidget* parent) {
    QFrame* f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(shape);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

}  // namespace

SettingDialog::SettingDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SettingDialog"));
    resize(700, 600);
    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    QHBoxLayout* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(24, 0, 12, 0);
    QLabel* title = new QLabel(QStringLiteral("设置"), this);
    title->setObjectName(QStringLiteral("titleLbl"));
    title->setMinimumHeight(60);
    titleRow->addWidget(title, 1);
    QToolButton* closeBtn = new QToolButton(this);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    closeBtn->setFixedSize(17, 17);
    closeBtn->setIcon(QIcon(QStringLiteral(":/images/icon_close_black.png")));
    titleRow->addWidget(closeBtn);
    outer->addLayout(titleRow);
    connect(closeBtn, &QToolButton::clicked, this, &QWidget::close);

    QHBoxLayout* body = new QHBoxLayout();
    body->setSpacing(0);
    outer->addLayout(body, 1);
    QWidget* navigatorArea = new QWidget(this);
    navigatorArea->setObjectName(QStringLiteral("navigatorArea"));
    navigatorArea->setMinimumWidth(50);
    QVBoxLayout* nav = new QVBoxLayout(navigatorArea);
    const char* navNames[] = {"personBtn", "commonBtn", "aboutBtn", "feedbackBtn"};
    const QString navTexts[] = {QStringLiteral("个人信息"), QStringLiteral("基础配置"), QStringLiteral("关      于"),
                                QStringLiteral("意见反馈")};
    QToolButton* navButtons[4];
    for (int i = 0; i < 4; ++i) {
        navButtons[i] = new QToolButton(navigatorArea);
        navButtons[i]->setObjectName(QString::fromLatin1(navNames[i]));
        navButtons[i]->setText(navTexts[i]);
        navButtons[i]->setCheckable(true);
        nav->addWidget(navButtons[i]);
    }
    nav->addStretch(1);
    body->addWidget(navigatorArea);
    QWidget* lineArea = new QWidget(this);
    lineArea->setObjectName(QStringLiteral("lineArea"));
    QVBoxLayout* lineLayout = new QVBoxLayout(lineArea);
    lineLayout->addWidget(line(QStringLiteral("line1"), QFrame::VLine, lineArea));
    body->addWidget(lineArea);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setWidgetResizable(true);
    QWidget* contents = new QWidget();
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    QVBoxLayout* column = new QVBoxLayout(contents);
    column->setSpacing(0);
    const char* panelNames[] = {"personPanel", "commonPanel", "aboutPanel", "feedbackPanel"};
    const QString panelTexts[] = {QStringLiteral("个人信息"), QStringLiteral("基础配置"), QStringLiteral("关于"),
                                  QStringLiteral("意见反馈")};
    QWidget* pages[] = {new PersonSettingPage(contents), new CommonSettingPage(contents),
                        new AboutSettingPage(contents), new FeedbackSettingPage(contents)};
    const char* pageNames[] = {"personPage", "commonPage", "aboutPage", "feedbackPage"};
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new QLabel(panelTexts[i], contents);
        panels_[i]->setObjectName(QString::fromLatin1(panelNames[i]));
        column->addWidget(panels_[i]);
        pages[i]->setObjectName(QString::fromLatin1(pageNames[i]));
        column->addWidget(pages[i]);
    }
    column->addWidget(line(QStringLiteral("line2"), QFrame::HLine, contents));
    QWidget* linkGroup = new QWidget(contents);
    linkGroup->setObjectName(QStringLiteral("linkGroup"));
    QHBoxLayout* links = new QHBoxLayout(linkGroup);
    links->setSpacing(46);
    links->setContentsMargins(0, 20, 0, 20);
    links->addStretch(1);
    const char* linkNames[] = {"privacyLink", "disclaimerLink", "licenseLink"};
    const QString linkTexts[] = {QStringLiteral("隐私保护"), QStringLiteral("免责声明"), QStringLiteral("用户协议")};
    for (int i = 0; i < 3; ++i) {
        QLabel* link = new QLabel(linkGroup);
        link->setObjectName(QString::fromLatin1(linkNames[i]));
        link->setTextFormat(Qt::RichText);
        link->setText(styledLinkText(QStringLiteral("<a href='link'>%1</a>").arg(linkTexts[i])));
        link->setContextMenuPolicy(Qt::NoContextMenu);
        connect(link, &QLabel::linkActivated, this,
                [i]() { open_in_browser(app_config_t::instance()->get_web_url(i).c_str()); });
        links->addWidget(link);
    }
    links->addStretch(1);
    column->addWidget(linkGroup);
    column->addStretch(1);
    scrollArea_->setWidget(contents);
    body->addWidget(scrollArea_, 1);

    setTabOrder(navButtons[1], navButtons[2]);
    setTabOrder(navButtons[2], navButtons[3]);
    setTabOrder(navButtons[3], scrollArea_);
    setTabOrder(scrollArea_, closeBtn);

    navigator_ = new QButtonGroup();
    navigator_->setExclusive(true);
    for (int i = 0; i < 4; ++i) navigator_->addButton(navButtons[i], i);
    initWindow();
}

SettingDialog::~SettingDialog() {
    delete frameless_;
    delete navigator_;
}

void SettingDialog::initWindow() {
    setWindowTitle(QStringLiteral("KavroLumora"));
    setFixedSize(700, 600);
    if (!parentWidget()) setParent(findMainWindow());
    setWindowFlags(Qt::WindowFlags(0xE80B));
    frameless_ = new FramelessHelper();
    frameless_->addWidget(this);
    frameless_->setTitleHeight(findChild<QLabel*>(QStringLiteral("titleLbl"))->minimumHeight());
    frameless_->setMovable(true);
    frameless_->setResizable(false);

    findChild<QWidget*>(QStringLiteral("lineArea"))->hide();
    findChild<QWidget*>(QStringLiteral("navigatorArea"))->hide();
    navigator_->button(0)->setChecked(true);
    connect(navigator_, QOverload<int>::of(&QButtonGroup::buttonClicked), this, &SettingDialog::onNavigatorBtnClicked);
    panels_[3]->hide();
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SettingDialog::onScrollBarValueChanged);
    centerInParent(this);
}

void SettingDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centerOnParent(this);
}

void SettingDialog::onNavigatorBtnClicked(int id) {
    if (id < 0 || id > 3) return;
    scrollArea_->verticalScrollBar()->setValue(panels_[id]->y() - 3);
}

void SettingDialog::onScrollBarValueChanged(int value) {
    QScrollBar* bar = scrollArea_->verticalScrollBar();
    if (value == bar->maximum()) {
        navigator_->button(3)->setChecked(true);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        if (panels_[i]->y() + 3 >= value) {
            navigator_->button(i)->setChecked(true);
            return;
        }
    }
}
