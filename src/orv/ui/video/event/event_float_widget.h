// The overlay window of the clip player: title and close button at the top,
// previous and next at the sides, a centred loading indicator, big play
// button, replay button and message line, and along the bottom the tool bar
// (pause, begin time, progress slider, end time, volume, full screen,
// download).
//
// It is a frameless, translucent tool window that the clip player keeps on
// top of its video area and shows once the player is on the screen (so a
// window manager keeps it above the player). Its controls take clicks; where
// it is cut to them (below) the rest of it lets clicks through to the player. It decides nothing: the clip player connects the
// public controls and tells it what to show. In full-screen mode it shades
// a 48-pixel band at the top and at the bottom.
//
// Without a compositing manager (plain X11) the clear parts of a
// translucent window are black and would hide the video, so the overlay
// then cuts itself to what its controls paint (SeeThroughWindow) and leaves
// out the shaded bands. GUI thread only.
#pragma once

#include <QRegion>
#include <QWidget>

class LoadingWidget;
class QLabel;
class QPushButton;
class QSlider;
class SeeThroughWindow;
class VideoPlayWidget;

namespace Ui {
class EventFloatWidget;
}

class EventFloatWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBandHeight = 48;

    explicit EventFloatWidget(VideoPlayWidget* parent);
    ~EventFloatWidget() override;

    void setTitle(const QString& text);
    void setBeginText(const QString& text);
    void setEndText(const QString& text);
    void setFullScreenMode(bool on);
    bool isFullScreenMode() const { return fullScreen_; }
    void showLoading(bool on);
    void showPauseButton(bool on);
    void showNavigation(bool on);
    void showMessage(bool on, const QString& text);
    void setVideoMode(bool on);

    // Whether the overlay cuts itself to its controls (no compositing
    // manager); decided at construction. Test seam: force either way.
    bool isMasking() const;
    void setMasking(bool masking);
    // The region the overlay is masked to now (empty while not masking).
    QRegion currentMask() const { return mask(); }

    // The controls, in this order, for the clip player to connect.
    QPushButton* btnVideoClose = nullptr;
    QPushButton* btnVideoPre = nullptr;
    QPushButton* btnVideoNext = nullptr;
    QPushButton* btnVideoPauseBig = nullptr;
    QPushButton* btnVideoReplay = nullptr;
    QPushButton* btnVideoPause = nullptr;
    QPushButton* btnVideoVolume = nullptr;
    QPushButton* btnVideoFullScreen = nullptr;
    QPushButton* btnVideoDownload = nullptr;
    QSlider* sliderProgress = nullptr;

    // Read-back for the clip player's tests.
    QLabel* titleLabel() const;
    QLabel* infoLabel() const;
    QLabel* beginLabel() const;
    QLabel* endLabel() const;
    LoadingWidget* loadingWidget() const;
    QWidget* toolBar() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // With a compositing manager the overlay is not cut to its controls and
    // takes every click over the picture: what lands on none of its controls
    // goes on to the player (double-click for full screen, its menu).
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void changed();

    Ui::EventFloatWidget* ui_;
    SeeThroughWindow* shape_ = nullptr;
    bool fullScreen_ = false;
};
