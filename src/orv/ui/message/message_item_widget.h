// The rows of the message list: one message (MessageItemWidget) and the
// picture shown instead of the list when there is nothing to show, or the
// list could not be loaded (MessageEmptyWidget).
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
namespace Ui {
class MessageEmptyWidget;
class MessageItemWidget;
}  // namespace Ui

class MessageItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit MessageItemWidget(int index, QWidget* parent = nullptr);
    ~MessageItemWidget() override;

    int index() const { return index_; }
    void setIndexText(const QString& text);
    // Shown whole: an id wider than its column is broken into even lines
    // that each fit it (a count of characters cannot tell, glyphs differ in
    // width).
    void setMessageId(const QString& id);
    QString messageId() const;
    // Kept whole; shown elided to the row's width minus 420 pixels.
    void setContent(const QString& text);
    void setTimeText(const QString& text);
    // One leading "/" dropped; emits sizeChange.
    void setSource(const QString& source);
    void setChecked(bool checked);
    bool isChecked() const;

    QString content() const { return content_; }

signals:
    void selectChanged(int index, bool checked);
    void deleteItem(int index);
    void openItem(int index);
    void sizeChange(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideContent();

    int index_;
    QString content_;
    Ui::MessageItemWidget* ui_;
    QCheckBox* checkSelect_;
    QLabel* labelIndex_;
    QLabel* labelMsgId_;
    QLabel* labelMain_;
    QPushButton* btnOpen_;
    QLabel* labelTime_;
    QLabel* labelFrom_;
    QPushButton* btnDelete_;
};

class MessageEmptyWidget : public QWidget {
    Q_OBJECT
public:
    explicit MessageEmptyWidget(QWidget* parent = nullptr);
    ~MessageEmptyWidget() override;
    // "消息列表为空", or the failure text after a failed request.
    void setFailed(bool failed);
    QString text() const;

private:
    Ui::MessageEmptyWidget* ui_;
    QLabel* labelInfo_;
};
