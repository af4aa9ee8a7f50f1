/*
 * Fills the labels of a message row and turns its button and checkbox clicks into signals carrying
 * the index given at construction, by which the receiver finds the message. The full text stays in
 * content_ and is cut afresh at every resize. A row only announces a new size through sizeChange;
 * the list has to act on it. The second widget shows a picture above one of two fixed texts.
 */
#include "orv/ui/message/message_item_widget.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "orv/ui/common/widget_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_message_empty_widget.h"
#include "ui_message_item_widget.h"

namespace {

constexpr int kContentReserve = 420;

}  // namespace

MessageItemWidget::MessageItemWidget(int index, QWidget* parent)
    : QWidget(parent), index_(index), ui_(new Ui::MessageItemWidget) {
    setAttribute(Qt::WA_StyledBackground);
    ui_->setupUi(this);
    checkSelect_ = ui_->checkSelect;
    labelIndex_ = ui_->labelTitleIndex;
    labelMsgId_ = ui_->labelTitleMsgId;
    labelMain_ = ui_->labelTitleMain;
    btnOpen_ = ui_->btnOpenItem;
    labelTime_ = ui_->labelTitleSub;
    labelFrom_ = ui_->labelTitleFrom;
    btnDelete_ = ui_->btnDeleteItem;
    checkSelect_->hide();
    btnOpen_->hide();
    btnDelete_->hide();

    // clicked comes from the user only, so setChecked() called by the list does not come back as
    // selectChanged.
    connect(checkSelect_, &QCheckBox::clicked, this, [this](bool checked) { emit selectChanged(index_, checked); });
    connect(btnDelete_, &QPushButton::clicked, this, [this]() { emit deleteItem(index_); });
    connect(btnOpen_, &QPushButton::clicked, this, [this]() { emit openItem(index_); });
}

MessageItemWidget::~MessageItemWidget() { delete ui_; }

void MessageItemWidget::setIndexText(const QString& text) { labelIndex_->setText(text); }

void MessageItemWidget::setMessageId(const QString& id) { setPlatformWrappedText(labelMsgId_, id); }

QString MessageItemWidget::messageId() const { return platformText(labelMsgId_); }

void MessageItemWidget::setContent(const QString& text) {
    content_ = text;
    elideContent();
}

void MessageItemWidget::setTimeText(const QString& text) { labelTime_->setText(text); }

void MessageItemWidget::setSource(const QString& source) {
    QString shown = source;
    if (shown.startsWith(QLatin1Char('/'))) shown.remove(0, 1);
    setPlatformText(labelFrom_, shown);
    // The label and then the row take their new sizes before the signal, because its receiver
    // reads the row's size at once.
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
    // A row 1000 pixels wide leaves 580 for the text; at 420 or less the room is 0, not negative.
    const int room = qMax(0, width() - kContentReserve);
    setPlatformText(labelMain_, content_, Qt::ElideRight, room);
}

MessageEmptyWidget::MessageEmptyWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::MessageEmptyWidget) {
    ui_->setupUi(this);
    labelInfo_ = ui_->labelInfo;
    const QPixmap picture = loadPicture(QStringLiteral(":/images/icon_alarm_no_device.png"));
    // Drawn at half the picture's size; a picture that fails to load leaves the label as the form
    // made it.
    if (!picture.isNull()) ui_->labelIcon->setPixmap(scaledPicture(picture, pictureSize(picture) / 2));
}

MessageEmptyWidget::~MessageEmptyWidget() { delete ui_; }

void MessageEmptyWidget::setFailed(bool failed) {
    labelInfo_->setText(failed ? QStringLiteral("加载失败") : QStringLiteral("消息列表为空"));
}

QString MessageEmptyWidget::text() const { return labelInfo_->text(); }
