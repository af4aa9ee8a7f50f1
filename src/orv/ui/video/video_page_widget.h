// The tab page of video monitoring: a vertical navigation bar (live view,
// playback, events), the department and device tree in a splitter beside a
// stack of the three pages, a loading view while the department tree is not
// yet known and an empty view with a no-permission text when the tree cannot
// be had. A refresh of a tree already in hand that fails keeps the tree and
// the cells and says so in a toast.
//
// The page selects the hub's play type with its navigation buttons, takes a
// jump request to a device from the page info's extend text
// ({"data": {"info": {"id": device id, "did": department id}}}; the
// department id is read as a full 64-bit number), and once after opening
// checks whether the enterprise exceeds the limits of its certification
// tier, showing the reminder when it does.
//
// Start-up (initPages, queued from the constructor) pumps events without
// user input for about a second so that a department tree already under way
// can arrive before the first view is chosen. GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "orv/ui/common/sender_actions.h"
#include "orv/ui/shell/tab_page_widget.h"

class DeviceTreeWidget;
class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;
class VideoDataManager;
class VideoEventPageWidget;
class data_config_t;
namespace Ui {
class VideoPageWidget;
}

class VideoPageWidget : public TabPageWidget {
    Q_OBJECT
public:
    static constexpr int kFirstPumpMs = 50;
    static constexpr int kStartupWaitMs = 1000;
    static constexpr int kTipIntervalMs = 500;
    static constexpr int kTipLatestTicks = 10;
    static constexpr int kTipEarliestTicks = 2;
    static constexpr int kSplitterMinWidth = 1280;
    static constexpr int kRefreshFailedToastMs = 3000;
    enum View { kViewContent, kViewLoading, kViewEmpty };

    // A department and device to jump to, read from a page info's extend text.
    struct JumpRequest {
        bool valid = false;
        int64_t did = -1;
        QString id;
    };
    static JumpRequest parseJumpRequest(const QString& extend);
    // The toast of a tree refresh that failed while a tree is shown.
    static QString refreshFailedText();

    // Null hub: the process's hub (and its data cache).
    VideoPageWidget(QWidget* parent, const TabPageInfo* info, VideoDataManager* hub = nullptr);
    ~VideoPageWidget() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Test seam: runs instead of the modal certification reminder.
    void setLimitTipRunner(std::function<void(QWidget*)> runner) { limitTipRunner_ = std::move(runner); }

    // Read-back for tests.
    View currentView() const { return view_; }
    bool pagesCreated() const;
    DeviceTreeWidget* deviceTree() const { return deviceTree_; }
    QStackedWidget* stack() const { return stackedPage_; }
    QSplitter* splitter() const { return splitter_; }
    QToolButton* navButton(int index) const { return navButtons_.value(index, nullptr); }
    VideoEventPageWidget* eventPage() const { return eventPage_; }
    QTimer* tipTimer() const { return tipTimer_; }
    int tipTicks() const { return tipTicks_; }
    QString emptyText() const;

public slots:
    void buttonClicked();
    void onGroupTreeChanged(int64_t group_id, int flags);
    void onGroupTreeFailed(int64_t ent_id, int err_no, std::string err_msg, void* context);
    void initPages();
    void on_get_ent_info_async_finish(int64_t ent_id, void* context);
    void on_get_other_limit_info_async_finish(int64_t ent_id, void* context);
    void reload() override;
    void checkTip();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildForm();
    void setView(View view);
    void setButtonIcon(int index, bool selected);
    // Navigation button `index` (live, playback, event): its page, the
    // hub's play type and the buttons' checked look.
    void showTab(int index);
    // Runs the event loop without user input until `ms` have passed on `clock`.
    void pumpUntil(const QElapsedTimer& clock, int ms);
    // Reads (and empties) the jump request of the page info.
    JumpRequest takeJumpRequest();

    VideoDataManager* hub_;
    data_config_t* data_;
    Ui::VideoPageWidget* ui_;

    QWidget* navBar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    DeviceTreeWidget* deviceTree_ = nullptr;
    QStackedWidget* stackedPage_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    VideoEventPageWidget* eventPage_ = nullptr;

    QList<QToolButton*> navButtons_;
    SenderActions<> navActions_;
    QStringList icons_;
    QStringList selectedIcons_;
    View view_ = kViewLoading;
    bool treeFailed_ = false;
    QPointer<QTimer> tipTimer_;
    bool limitInfoArrived_ = false;
    bool entInfoArrived_ = false;
    int tipTicks_ = 0;
    std::function<void(QWidget*)> limitTipRunner_;
};
