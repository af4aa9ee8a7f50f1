/*
 * Fills the pages of the settings dialog from the shared account, user data and configuration
 * objects, and turns their buttons into configuration changes, update runs and feedback requests.
 * An option is written to the configuration object first and then saved. The update button has no
 * state of its own: its text and what a click does both come from the progress stored in the
 * update helper, which the page reads again when it needs it. Feedback is asynchronous: a flag
 * marks the request as pending from the click until the worker's signal brings the result, and a
 * generated id links the text to the log sent after it.
 */
#include "orv/ui/setting/setting_pages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>

#include "common/utils/file_utils.h"
#include "common/utils/system_utils.h"
#include "common/utils/text_utils.h"
#include "common/utils/version_utils.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/maint/update_helper.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_worker.h"
#include "orv/ui/common/message_box.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "orv/utils/app_utils.h"
#include "orv/ui/resources/pictures.h"
#include "ui_about_setting_page.h"
#include "ui_common_setting_page.h"
#include "ui_feedback_setting_page.h"
#include "ui_person_setting_page.h"

namespace {

const QString kTitle = QStringLiteral("KavroLumora");

}  // namespace

// ---- PersonSettingPage ------------------------------------------------------

PersonSettingPage::PersonSettingPage(QWidget* parent) : QWidget(parent), ui_(new Ui::PersonSettingPage) {
    ui_->setupUi(this);
    // The stock picture goes in first, so it stays when the account has no picture file or the
    // file can't be decoded.
    ui_->acountFaceImg->setPixmap(loadPicture(QStringLiteral(":/images/icon_face.png")));
    const std::string facePath = acount::instance()->get_img_path();
    if (file_exists(facePath.c_str())) {
        const QPixmap pixmap(QString::fromStdString(facePath));
        if (!pixmap.isNull()) ui_->acountFaceImg->setPixmap(circlePixmap(pixmap, 0));
    }
    data_config_t* data = data_config_t::instance();
    ui_->acountNickNameLbl->setText(QString::fromStdString(data->get_current_user_show_name()));
    ui_->acountUserNameLbl->setText(QString::fromStdString(data->get_current_user_name()));
    // The role is found in two steps, the user and then the user's role_id; if either gives null,
    // the label keeps the text the form gave it.
    if (std::shared_ptr<orv_user_data_t> current = data->get_current_user()) {
        if (std::shared_ptr<orv_role_data_t> r = data->get_role(current->role_id))
            ui_->acountRoleLbl->setText(recordText(r->title));
    }
    if (std::shared_ptr<orv_ent_data_t> e = data->get_current_ent()) ui_->acountEntLbl->setText(recordText(e->name));
}

PersonSettingPage::~PersonSettingPage() { delete ui_; }

// ---- CommonSettingPage ------------------------------------------------------

CommonSettingPage::CommonSettingPage(QWidget* parent) : QWidget(parent), ui_(new Ui::CommonSettingPage) {
    ui_->setupUi(this);
    // The button ids double as the stored option values, 0 and 1, so the handlers can save the id
    // they receive as it is.
    autoStartGroup_ = new QButtonGroup();
    autoStartGroup_->addButton(ui_->autoStartDisableRbtn, 0);
    autoStartGroup_->addButton(ui_->autoStartEnableRbtn, 1);
    closeOptGroup_ = new QButtonGroup();
    closeOptGroup_->addButton(ui_->closeOptExitRbtn, 0);
    closeOptGroup_->addButton(ui_->closeOptBgRbtn, 1);

    app_config_t* cfg = app_config_t::instance();
    // -1 stands for a setting not yet known: the system is asked once and the answer saved, so
    // later openings take the stored value.
    if (cfg->auto_start == -1) {
        cfg->auto_start = is_auto_start(autoStartName().c_str()) ? 1 : 0;
        cfg->save_user_config(true);
    }
    (cfg->auto_start != 0 ? ui_->autoStartEnableRbtn : ui_->autoStartDisableRbtn)->setChecked(true);
    // idClicked comes from clicks and not from setChecked, so showing the stored choice doesn't
    // run the handler.
    connect(autoStartGroup_, &QButtonGroup::idClicked, this,
            &CommonSettingPage::onAutoStartValueChanged);

    (cfg->close_opt != 0 ? ui_->closeOptBgRbtn : ui_->closeOptExitRbtn)->setChecked(true);
    connect(closeOptGroup_, &QButtonGroup::idClicked, this, [](int id) {
        app_config_t::instance()->close_opt = id;
        app_config_t::instance()->save_user_config(true);
    });

    // The folder in use (the default one while none is chosen): a folder path
    // of this system, usable by the folder dialog.
    ui_->storagePathEdt->setText(QDir::toNativeSeparators(QString::fromStdString(cfg->storage_dir())));
    connect(ui_->storagePathBtn, &QPushButton::clicked, this, &CommonSettingPage::onStoragePathBtnClicked);
}

CommonSettingPage::~CommonSettingPage() {
    // The groups were made without a parent, so nothing else deletes them; deleting ui_ frees just
    // the form's structure, while its widgets go with the page as their parent.
    delete autoStartGroup_;
    delete closeOptGroup_;
    delete ui_;
}

// Both the query for the entry and the change to it use this name; if the two differed, the page
// would ask about one entry and write another.
std::string CommonSettingPage::autoStartName() {
    return get_file_name(replace_extension(get_module_name().c_str(), ""));
}

// Changes the system entry first and saves the option only when that worked, so the configuration
// doesn't claim a state the system refused.
void CommonSettingPage::onAutoStartValueChanged(int autoStart) {
    const std::string name = autoStartName();
    char command[1024];
    // The quotes keep a program path with spaces together as one argument, with -auto_start as the
    // next.
    std::snprintf(command, sizeof(command), "\"%s\" -auto_start", get_module_path().c_str());
    app_config_t* cfg = app_config_t::instance();
    if (set_auto_start(name.c_str(), command, autoStart != 0)) {
        cfg->auto_start = autoStart;
        cfg->save_user_config(true);
        return;
    }
    MessageBoxW::showTip(
        nullptr, MessageBoxW::Warning, kTitle,
        autoStart == 1 ? QStringLiteral("开启开机自启动失败！") : QStringLiteral("关闭开机自启动失败！"));
    // The click has already moved the mark, so it is put on the other button: after a failed
    // enable (autoStart 1) the disable button is checked.
    const bool blocked = autoStartGroup_->blockSignals(true);
    (autoStart != 0 ? ui_->autoStartDisableRbtn : ui_->autoStartEnableRbtn)->setChecked(true);
    autoStartGroup_->blockSignals(blocked);
}

void CommonSettingPage::onStoragePathBtnClicked(bool) {
    const QString folder =
        QFileDialog::getExistingDirectory(nullptr, QString(), ui_->storagePathEdt->text(), QFileDialog::ShowDirsOnly);
    // An empty path means the folder dialog was cancelled; the folder in use stays.
    if (folder.isEmpty()) return;
    // Only the displayed text gets the system's separators; the configuration keeps the path as
    // the dialog returned it.
    ui_->storagePathEdt->setText(QDir::toNativeSeparators(folder));
    app_config_t::instance()->storage_path = folder.toStdString();
    app_config_t::instance()->save_user_config(true);
}

// ---- AboutSettingPage -------------------------------------------------------

AboutSettingPage::AboutSettingPage(QWidget* parent, UpdateHelper* helper)
    : QWidget(parent), ui_(new Ui::AboutSettingPage), helper_(helper ? helper : UpdateHelper::instance()) {
    ui_->setupUi(this);
    deviceId_ = QString::fromStdString(get_machine_id());
    ui_->hotlineLbl->setText(QString::fromStdString(app_config_t::instance()->hotline));
    ui_->versionLbl->setText(QStringLiteral("V%1").arg(QString::fromStdString(get_app_version())));
    ui_->deviceIdLbl->setText(deviceId_);
    connect(ui_->checkUpdateBtn, &QPushButton::clicked, this, &AboutSettingPage::onCheckUpdateBtnClicked);
    connect(ui_->copyDeviceIdBtn, &QPushButton::clicked, this, &AboutSettingPage::onCopyDeviceIdBtnClicked);
    connect(helper_, &UpdateHelper::updateNewVersionPushed, this, &AboutSettingPage::onUpdateNewVersionPushed);
    connect(helper_, &UpdateHelper::updateProgressChanged, this, &AboutSettingPage::onUpdateProgressChanged);
    // An installer that failed its check before 安装 has been removed: the
    // button goes back to checking.
    connect(helper_, &UpdateHelper::installerCheckFailed, this, &AboutSettingPage::showStoredProgress);
    // The page can be opened while a run is under way or after it has finished, so the button
    // starts from the stored progress and doesn't wait for the next signal.
    showStoredProgress();
}

void AboutSettingPage::showStoredProgress() {
    update_progress_data_t progress = {};
    helper_->getUpdateProgress(&progress);
    showUpdateProgress(progress);
}

AboutSettingPage::~AboutSettingPage() { delete ui_; }

// Sets the button's text only, not whether it is enabled. Downloading at 42 shows "42%"; a
// finished run without error offers the installation only while the installer file still exists,
// and otherwise the text goes back to checking.
void AboutSettingPage::showUpdateProgress(const update_progress_data_t& progress) {
    if (progress.stage == UPDATE_STAGE_PREPARING || progress.stage == UPDATE_STAGE_DOWNLOADING) {
        ui_->checkUpdateBtn->setText(QString::asprintf("%d%%", progress.progress));
    } else if (progress.stage == UPDATE_STAGE_FINISHED && progress.err_no == 0 &&
               file_exists(helper_->getDownloadFile().c_str())) {
        ui_->checkUpdateBtn->setText(QStringLiteral("安装"));
    } else {
        ui_->checkUpdateBtn->setText(QStringLiteral("检查升级"));
    }
}

void AboutSettingPage::onUpdateProgressChanged(std::shared_ptr<update_progress_data_t> result) {
    // One sent just before the cancel may still arrive: the cancelled run is over for the page.
    if (cancelWatch_ && cancelWatch_->isActive()) return;
    if (result) showUpdateProgress(*result);
}

// A cancelled run reports nothing more: the button would keep its last
// percentage. The run ends within moments (its download stops at the next
// progress tick), which only its stored progress tells.
void AboutSettingPage::followCancelledRun() {
    ui_->checkUpdateBtn->setText(QStringLiteral("检查升级"));
    ui_->checkUpdateBtn->setEnabled(false);
    // The timer is made at the first cancel and used again for later ones; the page owns it as its
    // parent. While it is active, progress signals are ignored.
    if (!cancelWatch_) {
        cancelWatch_ = new QTimer(this);
        cancelWatch_->setInterval(100);
        connect(cancelWatch_, &QTimer::timeout, this, &AboutSettingPage::checkCancelledRunEnded);
    }
    cancelWatch_->start();
}

void AboutSettingPage::checkCancelledRunEnded() {
    update_progress_data_t progress = {};
    helper_->getUpdateProgress(&progress);
    if (progress.stage == UPDATE_STAGE_PREPARING || progress.stage == UPDATE_STAGE_DOWNLOADING) return;
    // Stopping the timer also lets onUpdateProgressChanged take signals again, so a later run
    // shows its percentage.
    cancelWatch_->stop();
    ui_->checkUpdateBtn->setEnabled(true);
    showUpdateProgress(progress);
}

// The stored stage decides what the click means, not the button's text. A finished run whose
// installer file is gone falls through to a new version request, as does a failed run or none at
// all.
void AboutSettingPage::onCheckUpdateBtnClicked(bool) {
    update_progress_data_t progress = {};
    helper_->getUpdateProgress(&progress);
    if (progress.stage == UPDATE_STAGE_FINISHED && progress.err_no == 0) {
        const std::string path = helper_->getDownloadFile();
        if (file_exists(path.c_str())) {
            helper_->runInstaller(path.c_str(), true);
            return;
        }
    } else if (progress.stage == UPDATE_STAGE_PREPARING || progress.stage == UPDATE_STAGE_DOWNLOADING) {
        const int answer = MessageBoxW::showMessage(nullptr, MessageBoxW::Question, kTitle,
                                                    QStringLiteral("正在升级，确定要取消升级？"),
                                                    MessageBoxW::Ok | MessageBoxW::Cancel, MessageBoxW::Cancel);
        // The button is left alone unless the user agrees and stopUpdate returns 0; otherwise
        // there would be no cancelled run to wait for.
        if (answer == MessageBoxW::Ok && helper_->stopUpdate() == 0) followCancelledRun();
        return;
    }
    // A request that was started keeps the button disabled, which prevents a second one, until
    // onUpdateNewVersionPushed reports a requested check.
    if (helper_->requestLastVersion() == 0) ui_->checkUpdateBtn->setEnabled(false);
}

void AboutSettingPage::onCopyDeviceIdBtnClicked(bool) { QApplication::clipboard()->setText(deviceId_); }

// Answers from other sources leave the button as it is. The error number is not looked at, so a
// failed check gives the button back too.
void AboutSettingPage::onUpdateNewVersionPushed(int source, std::shared_ptr<update_last_version_data_t>, int) {
    if (source == UpdateHelper::kCheckRequested) ui_->checkUpdateBtn->setEnabled(true);
}

// ---- FeedbackSettingPage ----------------------------------------------------

FeedbackSettingPage::FeedbackSettingPage(QWidget* parent) : QWidget(parent), ui_(new Ui::FeedbackSettingPage) {
    ui_->setupUi(this);
    ui_->submitBtn->setEnabled(false);
    connect(ui_->feedbackEdt, &QPlainTextEdit::textChanged, this, &FeedbackSettingPage::onTextChanged);
    connect(ui_->submitBtn, &QPushButton::clicked, this, &FeedbackSettingPage::onFeedbackBtnClicked);
    // The worker is shared, so its signal can also arrive when this page has sent nothing;
    // submitting_ tells the handler whether to act.
    connect(orv_api::instance()->worker(), &orv_worker::feedback_finished, this,
            &FeedbackSettingPage::onFeedbackFinished);
}

FeedbackSettingPage::~FeedbackSettingPage() { delete ui_; }

bool FeedbackSettingPage::overflowRange(const QString& text, int cursor, int* start, int* count) {
    const int n = text.size();
    // start and count are not written here, so the caller must use them only after a true result.
    if (n <= kMaxLength) return false;
    // Counts the excess back from the cursor: with 205 units and the cursor at 50, from is 45 and
    // count 5, so units 45 to 49 go. If a pair fills units 199 and 200 of 201 and the cursor is at
    // the end, from moves from 200 to 199 and both halves go.
    int from = qMax(0, cursor - (n - kMaxLength));
    // Never keep half of a surrogate pair: cut before its first unit.
    if (from > 0 && from < n && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) --from;
    *start = from;
    *count = cursor - from;
    // With 205 units and the cursor at 0, from and count are both 0, so start becomes 200 and
    // count 5.
    if (*count <= 0) {
        // The cursor sits before the overflow: remove the tail instead.
        *start = kMaxLength;
        if (text.at(kMaxLength).isLowSurrogate() && text.at(kMaxLength - 1).isHighSurrogate()) --*start;
        *count = n - *start;
    }
    return true;
}

void FeedbackSettingPage::onTextChanged() {
    const QString text = ui_->feedbackEdt->toPlainText();
    int start = 0;
    int count = 0;
    if (overflowRange(text, ui_->feedbackEdt->textCursor().position(), &start, &count)) {
        QString kept = text;
        kept.remove(start, count);
        // setPlainText would emit textChanged and enter this handler again, so the signals are
        // held back until text and cursor are both in place.
        const bool blocked = ui_->feedbackEdt->blockSignals(true);
        ui_->feedbackEdt->setPlainText(kept);
        QTextCursor cursor = ui_->feedbackEdt->textCursor();
        // setPlainText puts the cursor at the beginning; it returns to where the units were taken
        // out, so typing goes on from there.
        cursor.setPosition(start);
        ui_->feedbackEdt->setTextCursor(cursor);
        ui_->feedbackEdt->blockSignals(blocked);
    }
    updateSubmitButton();
}

void FeedbackSettingPage::updateSubmitButton() {
    // Spaces and line breaks alone don't count as feedback, and a pending request keeps the button
    // disabled even while the text is edited.
    ui_->submitBtn->setEnabled(!submitting_ && !ui_->feedbackEdt->toPlainText().trimmed().isEmpty());
}

void FeedbackSettingPage::onFeedbackBtnClicked(bool) {
    QString text = ui_->feedbackEdt->toPlainText().trimmed();
    if (text.isEmpty()) return;
    // Set before the request goes out, because onFeedbackFinished drops a result that arrives
    // while the flag is false.
    submitting_ = true;
    ui_->submitBtn->setEnabled(false);
    // Each submission gets a new id, kept in the member because the log upload needs the same one
    // once the result is in.
    feedbackId_ = QString::fromStdString(new_guid_text());
    text += QStringLiteral(" [%1]").arg(feedbackId_);
    orv_api::instance()->feedback(acount::instance()->get_username(), "feedback", text.toStdString(), nullptr);
}

void FeedbackSettingPage::onFeedbackFinished(std::shared_ptr<orv_data<void*>> result) {
    if (!submitting_) return;
    // A missing result counts as error -1 and so ends in the general failure message.
    const int err = result ? result->err_no : -1;
    submitting_ = false;
    if (err == 0) {
        // The log follows only after the feedback was accepted, and only if the box is checked at
        // that moment.
        if (ui_->logChk->isChecked())
            orv_api::instance()->upload_log(app_config_t::instance()->platform.app_data_path + "/log",
                                            feedbackId_.toStdString(), nullptr);
        MessageBoxW::showTip(nullptr, MessageBoxW::Information, kTitle, QStringLiteral("意见反馈提交成功。"));
    } else if (err == 14) {
        MessageBoxW::showTip(nullptr, MessageBoxW::Critical, kTitle,
                             QStringLiteral("意见反馈提交失败，请不要提交重复内容。"));
    } else {
        MessageBoxW::showTip(nullptr, MessageBoxW::Critical, kTitle, QStringLiteral("意见反馈提交失败，请稍后重试。"));
    }
    // The flag is already cleared here, so the button depends on the text alone, which is still in
    // the box after success as well as failure.
    updateSubmitButton();
}
