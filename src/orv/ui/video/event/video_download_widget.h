// VideoDownloadWidget: the developer's download dialog, opened from the top
// bar instead of the settings when the developer folder exists. It fetches
// one URL with a password, either as a clip (remuxed into an MP4 file in the
// developer output folder) or as a picture (through ThumbManager, name
// "test", 200 pixels).
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

#include "orv/ui/common/sender_actions.h"

class FramelessHelper;

namespace Ui {
class VideoDownloadWidget;
}

class VideoDownloadWidget : public QDialog {
    Q_OBJECT
public:
    // Creates the dialog, runs it modally and deletes it.
    static void showDialog(QWidget* parent);

    explicit VideoDownloadWidget(QWidget* parent = nullptr);
    ~VideoDownloadWidget() override;

    // Folder of the clips this dialog saves: the environment variable
    // ORV_DEBUG_DOWNLOAD_DIR, else the home folder.
    static QString outputFolder();
    // The file the last clip download writes (empty before the first).
    QString lastOutputPath() const { return lastOutputPath_; }
    // True once the last clip download ended (either way).
    bool downloadDone() const { return done_ && done_->load(); }

    static const int kWaitMs = 120000;

public slots:
    void btnClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:

    void download();

    Ui::VideoDownloadWidget* ui_;
    // What each button does, for btnClicked.
    SenderActions<> handlers_;
    FramelessHelper* frameless_ = nullptr;
    std::string url_;
    std::string password_;
    bool isVideo_ = false;
    QString lastOutputPath_;
    std::shared_ptr<std::atomic<bool>> done_;
};
