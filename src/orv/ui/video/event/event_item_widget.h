// Two small widgets of the event page's list area:
// - EventEmptyWidget stands in the list's place when there is nothing to
//   list: no device chosen ("请先选择设备"), no event in the range
//   ("选择的时间段无视频"), or a query that failed ("加载失败");
// - EventItemWidget is one event card: thumbnail with the clip's duration in
//   its lower right corner and an optional check box in its upper left,
//   then the event time and the event-type name.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
namespace Ui {
class EventEmptyWidget;
class EventItemWidget;
}  // namespace Ui

class EventEmptyWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNoDevice = 0;
    static constexpr int kNoVideo = 1;

    explicit EventEmptyWidget(QWidget* parent = nullptr);
    ~EventEmptyWidget() override;

    // kNoDevice: no device chosen; any other value: nothing in the range.
    void setType(int type);
    // A query that failed: the failure text, not the empty-range text.
    void showFailure();

    QString text() const;
    bool showsNoDevicePicture() const { return noDevice_; }

private:
    QPixmap noDevicePicture_;
    QPixmap noVideoPicture_;
    Ui::EventEmptyWidget* ui_;
    QLabel* labelIcon = nullptr;
    QLabel* labelInfo = nullptr;
    bool noDevice_ = true;
};

class EventItemWidget : public QWidget {
    Q_OBJECT
public:
    // `index`: the event's index in the page's whole list.
    EventItemWidget(int index, QWidget* parent = nullptr);
    ~EventItemWidget() override;

    int index() const { return index_; }
    // "mm:ss" (minutes not wrapped into hours); empty for 0 or less.
    void setDuration(int seconds);
    void setThumb(const QPixmap& pixmap);
    void setTitleMain(const QString& text);
    void setTitleSub(const QString& text);
    void setChecked(bool checked);
    bool isChecked() const;
    void setSelectable(bool selectable);

    // Read-back for tests.
    QString durationText() const;
    QString titleMain() const;
    QString titleSub() const;
    QPixmap thumb() const;
    bool isSelectable() const;

signals:
    void selectChanged(int index, bool checked);

private:
    int index_;
    Ui::EventItemWidget* ui_;
    QLabel* labelIcon = nullptr;
    QLabel* labelTitleMain = nullptr;
    QLabel* labelTitleSub = nullptr;
    QLabel* labelDuration = nullptr;
    QCheckBox* checkSelect = nullptr;
    QPixmap thumb_;
};
