// The recording timeline under the playback grid: one row per playback
// window (nine rows; the page shows those of the grid's current page), each
// with the window's number, a date picker and a ruler (VideoCh) of one day.
// A fixed line in the middle of the rulers marks every channel's position;
// dragging a ruler moves its channel, and a floating tip shows the time
// under the line while the drag runs.
//
// The timeline holds no recordings and plays nothing: the playback page
// feeds it (segments, play positions, enabled rows, scale) and it reports
// back through timeChanged (a position or day changed; reload = the day
// changed and its segments must be fetched) and selectChanged (the user
// clicked another channel's ruler). Channel index = window index = row.
//
// Colours are Qt properties so the application style sheet can set them.
// GUI thread only; every signal is delivered directly.
#pragma once

#include <QColor>
#include <QDate>
#include <QList>
#include <QScrollArea>

#include <cstdint>
#include <functional>

#include "orv/ui/video/playback/video_ch.h"

class QLabel;
class QVBoxLayout;
class QCustomDateTimeEdit;
class QChannelUserInfo;
class TimeFlowTip;

class VideoTimeLineWidget : public QScrollArea {
    Q_OBJECT
    Q_PROPERTY(int margin READ margin WRITE setMargin)
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing)
    Q_PROPERTY(int labWidth READ labWidth WRITE setLabWidth)
    Q_PROPERTY(int lineWidth READ lineWidth WRITE setLineWidth)
    Q_PROPERTY(QColor lineColor READ lineColor WRITE setLineColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QColor bgColor READ bgColor WRITE setBgColor)
    Q_PROPERTY(QColor videoTextColor READ videoTextColor WRITE setVideoTextColor)
    Q_PROPERTY(QColor videoBgColor READ videoBgColor WRITE setVideoBgColor)
    Q_PROPERTY(QColor videoChColor READ videoChColor WRITE setVideoChColor)
    Q_PROPERTY(QColor videoDataColor READ videoDataColor WRITE setVideoDataColor)
public:
    static constexpr int kRows = 9;
    static constexpr int kRowHeight = 32;
    static constexpr int kMaxShownRows = 4;
    // Label 17 + spacing 5 + date edit 55 + spacing 5: where the rulers begin.
    static constexpr int kRulerLeft = 82;
    static constexpr int kTipWidth = 200;
    static constexpr int kTipHeight = 25;

    explicit VideoTimeLineWidget(QWidget* parent = nullptr);
    ~VideoTimeLineWidget() override;

    // Test seam: today's date (QDate::currentDate by default), used by
    // resets and the date pickers' range.
    void setToday(std::function<QDate()> today);

    // ---- operations for the playback page (invalid channels are ignored) ----
    void setVisibleRows(int rows, int first);
    void setPoint(int channel, int time, bool force);
    void setDatas(int channel, const TimeLineSegmentList& segments, bool emitSignal);
    void setChannelDate(int channel, int dayStart);
    void setChannelEnabled(int channel, bool enabled);
    void setChannelVisible(int channel, bool visible);
    void setTimeScale(int scale);
    void setSelectedChannel(int channel);
    bool syncChannels(int channel);
    void resetChannel(int channel);
    void resetChannels();
    void refreshDateRange();
    QString channelTimeText(int channel) const;

    int visibleRows() const { return visibleRows_; }
    int selectedChannel() const { return selected_; }
    VideoCh* ruler(int channel) const { return rulers_.value(channel, nullptr); }
    QCustomDateTimeEdit* dateEdit(int channel) const { return dateEdits_.value(channel, nullptr); }
    QLabel* numberLabel(int channel) const { return labels_.value(channel, nullptr); }
    QWidget* row(int channel) const { return rows_.value(channel, nullptr); }
    TimeFlowTip* tip() const { return tip_; }
    QLabel* cursorOverlay() const { return overlay_; }
    // x of the cursor line in the widget's coordinates.
    int cursorX() const;

    int margin() const { return margin_; }
    int spacing() const { return spacing_; }
    int labWidth() const { return labWidth_; }
    int lineWidth() const { return lineWidth_; }
    QColor lineColor() const { return lineColor_; }
    QColor textColor() const { return textColor_; }
    QColor bgColor() const { return bgColor_; }
    QColor videoTextColor() const { return videoTextColor_; }
    QColor videoBgColor() const { return videoBgColor_; }
    QColor videoChColor() const { return videoChColor_; }
    QColor videoDataColor() const { return videoDataColor_; }

signals:
    void timeChanged(int channel, uint64_t time, bool reload, bool byUser = false);
    void selectChanged(int channel);

public slots:
    void initControl();
    void setMargin(int margin);
    void setSpacing(int spacing);
    void setLabWidth(int width);
    void setLineWidth(int width);
    void setLineColor(const QColor& color);
    void setTextColor(const QColor& color);
    void setBgColor(const QColor& color);
    void setVideoTextColor(const QColor& color);
    void setVideoBgColor(const QColor& color);
    void setVideoChColor(const QColor& color);
    void setVideoDataColor(const QColor& color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool validChannel(int channel) const { return channel >= 0 && channel < rulers_.size(); }
    void onRulerTimeChanged(int channel, uint64_t time, bool reload, bool moving, bool byUser);
    void onRulerSelectChanged(int channel);
    void onDatePicked(QCustomDateTimeEdit* edit);
    int localMidnight(const QDate& date) const;
    void paintCursor();

    int margin_ = 0;
    int spacing_ = 0;
    int labWidth_ = 16;
    int lineWidth_ = 2;
    QColor lineColor_{33, 119, 255};
    QColor textColor_{230, 230, 231};
    QColor bgColor_{60, 60, 61};
    QColor videoTextColor_{255, 255, 255};
    QColor videoBgColor_{60, 60, 60};
    QColor videoChColor_{240, 240, 240};
    QColor videoDataColor_{77, 206, 247};

    std::function<QDate()> today_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QList<QLabel*> labels_;
    QList<QCustomDateTimeEdit*> dateEdits_;
    QList<VideoCh*> rulers_;
    QList<QWidget*> rows_;
    QList<QChannelUserInfo*> userInfos_;  // owned by their date edits
    int visibleRows_ = 1;
    int selected_ = 0;
    QLabel* overlay_ = nullptr;
    TimeFlowTip* tip_ = nullptr;
};
