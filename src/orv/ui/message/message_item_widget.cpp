#include "orv/ui/message/message_item_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "orv/ui/common/widget_utils.h"

namespace {

constexpr int kContentReserve = 420;

QLabel* fixedLabel(QWidget* parent, const char* name, int width) {
    QLabel* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFixedWidth(width);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

MessageItemWidget::MessageItemWidget(int index, QWidget* parent) : QWidget(parent), index_(index) {
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 5, 24, 5);
    layout->setSpacing(3);

    checkSelect_ = new QCheckBox(this);
    checkSelect_->setObjectName(QStringLiteral("checkSelect"));
    checkSelect_->setFixedWidth(40);
    checkSelect_->hide();
    labelIndex_ = fixedLabel(this, "labelTitleIndex", 40);
    labelMsgId_ = fixedLabel(this, "labelTitleMsgId", 120);
    labelMsgId_->setWordWrap(true);
    QHBoxLayout* inner = new QHBoxLayout();
    inner->setSpacing(10);
    labelMain_ = new QLabel(this);
    labelMain_->setObjectName(QStringLiteral("labelTitleMain"));
    labelMain_->setTextFormat(Qt::PlainText);
    btnOpen_ = new QPushButton(QStringLiteral("点击查看"), this);
    btnOpen_->setObjectName(QStringLiteral("btnOpenItem"));
    btnOpen_->setFixedWidth(80);
    btnOpen_->hide();
    inner->addWidget(labelMain_);
    inner->addWidget(btnOpen_);
    inner->addStretch(1);
    labelTime_ = fixedLabel(this, "labelTitleSub", 150);
    labelFrom_ = fixedLabel(this, "labelTitleFrom", 140);
    labelFrom_->setWordWrap(true);
    labelFrom_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    btnDelete_ = new QPushButton(QStringLiteral("删除"), this);
    btnDelete_->setObjectName(QStringLiteral("btnDeleteItem"));
    btnDelete_->setFixedWidth(80);
    btnDelete_->hide();

    layout->addWidget(checkSelect_);
    layout->addWidget(labelIndex_);
    layout->addWidget(labelMsgId_);
    layout->addLayout(inner, 1);
    layout->addWidget(labelTime_);
    layout->addWidget(labelFrom_);
    layout->addWidget(btnDelete_);

    connect(checkSelect_, &QCheckBox::clicked, this, [this](bool checked) { emit selectChanged(index_, checked); });
    connect(btnDelete_, &QPushButton::clicked, this, [this]() { emit deleteItem(index_); });
    connect(btnOpen_, &QPushButton::clicked, this, [this]() { emit openItem(index_); });
}

void MessageItemWidget::setIndexText(const QString& text) { labelIndex_->setText(text); }

void MessageItemWidget::setMessageId(const QString& id) {
    QString shown = id;
    if (shown.length() > 23) shown.insert(shown.length() / 2, QLatin1Char(' '));
    setPlatformText(labelMsgId_, shown);
}

void MessageItemWidget::setContent(const QString& text) {
    content_ = text;
    elideContent();
}

void MessageItemWidget::setTimeText(const QString& text) { labelTime_->setText(text); }

void MessageItemWidget::setSource(const QString& source) {
    QString shown = source;
    if (shown.startsWith(QLatin1Char('/'))) shown.remove(0, 1);
    setPlatformText(labelFrom_, shown);
    labelFrom_->adjustSize();
    adjustSize();
    emit sizeChange(index_);
}

void MessageItemWidget::setChecked(bool checked) { checkSelect_->setChecked(checked); }

bool MessageItemWidget::isChecked() const { return checkSelect_->isChecked(); }

void MessageItemWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideContent();
}

void MessageItemWidget::elideContent() {
    const int room = qMax(0, width() - kContentReserve);
    setPlatformText(labelMain_, content_, Qt::ElideRight, room);
}

MessageEmptyWidget::MessageEmptyWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MessageEmptyWidget"));
    resize(522, 311);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QVBoxLayout* outer = new QVBoxLayout(this);
    outer->setSpacing(6);
    outer->setContentsMargins(11, 11, 11, 11);
    QWidget* box = new QWidget(this);
    box->setObjectName(QStringLiteral("widget"));
    QVBoxLayout* inner = new QVBoxLayout(box);
    inner->setObjectName(QStringLiteral("verticalLayout_2"));
    inner->setSpacing(6);
    inner->setContentsMargins(11, 11, 11, 11);
    QLabel* icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("labelIcon"));
    const QPixmap picture(QStringLiteral(":/images/icon_alarm_no_device.png"));
    if (!picture.isNull())
        icon->setPixmap(
            picture.scaled(picture.width() / 2, picture.height() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignCenter);
    labelInfo_ = new QLabel(QStringLiteral("消息列表为空"), box);
    labelInfo_->setObjectName(QStringLiteral("labelInfo"));
    labelInfo_->setAlignment(Qt::AlignCenter);
    inner->addWidget(icon);
    inner->addWidget(labelInfo_);
    outer->addWidget(box, 0, Qt::AlignCenter);
}

void MessageEmptyWidget::setFailed(bool failed) {
    labelInfo_->setText(failed ? QStringLiteral("加载失败") : QStringLiteral("消息列表为空"));
}

QString MessageEmptyWidget::text() const { return labelInfo_->text(); }
