// The pages of the settings dialog: who is signed in, the program options
// (auto start, what the close button does, the storage folder), version and
// update, and feedback. Each page does its set-up in its constructor; options
// are saved to the user "config.json" as soon as they change.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "orv/net/orv_data.h"

struct update_last_version_data_t;
struct update_progress_data_t;

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class UpdateHelper;

class PersonSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit PersonSettingPage(QWidget* parent = nullptr);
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
    QButtonGroup* autoStartGroup_;
    QButtonGroup* closeOptGroup_;
    QRadioButton* autoStartEnable_;
    QRadioButton* autoStartDisable_;
    QLineEdit* storagePath_;
};

class AboutSettingPage : public QWidget {
    Q_OBJECT
public:
    // `helper` null means UpdateHelper::instance().
    explicit AboutSettingPage(QWidget* parent = nullptr, UpdateHelper* helper = nullptr);

public slots:
    void onCheckUpdateBtnClicked(bool checked);
    void onCopyDeviceIdBtnClicked(bool checked);
    void onUpdateNewVersionPushed(int source, std::shared_ptr<update_last_version_data_t> result, int errNo);
    void onUpdateProgressChanged(std::shared_ptr<update_progress_data_t> result);

private:
    void showUpdateProgress(const update_progress_data_t& progress);

    QString deviceId_;
    UpdateHelper* helper_;
    QPushButton* checkUpdateBtn_;
};

class FeedbackSettingPage : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackSettingPage(QWidget* parent = nullptr);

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

    bool submitting_ = false;
    QString feedbackId_;
    QPlainTextEdit* edit_;
    QCheckBox* logChk_;
    QPushButton* submitBtn_;
};
