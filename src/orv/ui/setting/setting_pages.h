// The pages of the settings dialog: who is signed in, the program options
// (auto start, what the close button does, the storage folder), version and
// update, and feedback. Each page does its set-up in its constructor; options
// are saved to the user "config.json" as soon as they change. Each page's
// form is the .ui file of its name (person_setting_page.ui, ...).
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "orv/net/orv_data.h"

struct update_last_version_data_t;
struct update_progress_data_t;

class QButtonGroup;
class QTimer;
class UpdateHelper;

namespace Ui {
class PersonSettingPage;
class CommonSettingPage;
class AboutSettingPage;
class FeedbackSettingPage;
}

class PersonSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit PersonSettingPage(QWidget* parent = nullptr);
    ~PersonSettingPage() override;

private:
    Ui::PersonSettingPage* ui_;
};

class CommonSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit CommonSettingPage(QWidget* parent = nullptr);
    ~CommonSettingPage() override;

    // The auto-start entry's name: the program file's name without extension.
    static std::string autoStartName();

public slots:
    void onAutoStartValueChanged(int autoStart);
    void onStoragePathBtnClicked(bool checked);

private:
    Ui::CommonSettingPage* ui_;
    QButtonGroup* autoStartGroup_;
    QButtonGroup* closeOptGroup_;
};

class AboutSettingPage : public QWidget {
    Q_OBJECT
public:
    // `helper` null means UpdateHelper::instance().
    explicit AboutSettingPage(QWidget* parent = nullptr, UpdateHelper* helper = nullptr);
    ~AboutSettingPage() override;

public slots:
    void onCheckUpdateBtnClicked(bool checked);
    void onCopyDeviceIdBtnClicked(bool checked);
    void onUpdateNewVersionPushed(int source, std::shared_ptr<update_last_version_data_t> result, int errNo);
    void onUpdateProgressChanged(std::shared_ptr<update_progress_data_t> result);

private:
    void showUpdateProgress(const update_progress_data_t& progress);
    void showStoredProgress();
    // After a cancel: the button shows the page without a run at once, and
    // takes clicks again once the run has ended.
    void followCancelledRun();
    void checkCancelledRunEnded();

    Ui::AboutSettingPage* ui_;
    QString deviceId_;
    UpdateHelper* helper_;
    // Runs while a cancelled run is still ending.
    QTimer* cancelWatch_ = nullptr;
};

class FeedbackSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackSettingPage(QWidget* parent = nullptr);
    ~FeedbackSettingPage() override;

    static constexpr int kMaxLength = 200;
    // Which units to remove so that a text of `length` UTF-16 units with the
    // cursor at `cursor` keeps kMaxLength: the units typed last, before the
    // cursor; moved back by one when the cut would keep half of a surrogate
    // pair. Returns false when the text is short enough.
    static bool overflowRange(const QString& text, int cursor, int* start, int* count);

    const QString& feedbackId() const { return feedbackId_; }

public slots:
    void onFeedbackBtnClicked(bool checked);

private:
    void onTextChanged();
    void onFeedbackFinished(std::shared_ptr<orv_data<void*>> result);
    void updateSubmitButton();

    Ui::FeedbackSettingPage* ui_;
    bool submitting_ = false;
    QString feedbackId_;
};
