#include "orv/ui/setting/setting_pages.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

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
#include "orv/ui/common/widget_utils.h"
#include "orv/utils/app_utils.h"

namespace {

const QString kTitle = QStringLiteral("KavroLumora");

QLabel* plainLabel(const QString& objectName, const QString& text, QWidget* parent) {
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Platform texts are shown as typed, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
    QLabel* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

// ---- PersonSettingPage ------------------------------------------------------

PersonSettingPage::PersonSettingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PersonSettingPage"));
    resize(490, 176);
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(80, 12, 60, 21);
    QLabel* face = new QLabel(this);
    face->setObjectName(QStringLiteral("acountFaceImg"));
    face->setFixedSize(84, 84);
    face->setScaledContents(true);
    face->setPixmap(QPixmap(QStringLiteral(":/images/icon_face.png")));
    layout->addWidget(face, 0, Qt::AlignTop);
    QVBoxLayout* right = new QVBoxLayout();
    layout->addLayout(right, 1);
    QLabel* nick = plainLabel(QStringLiteral("acountNickNameLbl"), QStringLiteral("昵称"), this);
    right->addWidget(nick);
    QGridLayout* grid = new QGridLayout();
    right->addLayout(grid);
    QLabel* user = plainLabel(QStringLiteral("acountUserNameLbl"), QString(), this);
    QLabel* role = plainLabel(QStringLiteral("acountRoleLbl"), QString(), this);
    QLabel* ent = plainLabel(QStringLiteral("acountEntLbl"), QString(), this);
    grid->addWidget(captionLabel(QStringLiteral("帐号："), this), 0, 0);
    grid->addWidget(user, 0, 1);
    grid->addWidget(captionLabel(QStringLiteral("角色："), this), 1, 0);
    grid->addWidget(role, 1, 1);
    grid->addWidget(captionLabel(QStringLiteral("企业："), this), 2, 0);
    grid->addWidget(ent, 2, 1);
    right->addStretch(1);

    const std::string facePath = acount::instance()->get_img_path();
    if (file_exists(facePath.c_str())) {
        const QPixmap pixmap(QString::fromStdString(facePath));
        if (!pixmap.isNull()) face->setPixmap(circlePixmap(pixmap, 0));
    }
    data_config_t* data = data_config_t::instance();
    nick->setText(QString::fromStdString(data->get_current_user_show_name()));
    user->setText(QString::fromStdString(data->get_current_user_name()));
    if (std::shared_ptr<orv_user_data_t> current = data->get_current_user()) {
        if (std::shared_ptr<orv_role_data_t> r = data->get_role(current->role_id))
            role->setText(QString::fromUtf8(r->title));
    }
    if (std::shared_ptr<orv_ent_data_t> e = data->get_current_ent()) ent->setText(QString::fromUtf8(e->name));
}

// ---- CommonSettingPage ------------------------------------------------------

CommonSettingPage::CommonSettingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CommonSettingPage"));
    resize(490, 155);
    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(80, 21, 60, 21);
    grid->setVerticalSpacing(21);

    autoStartEnable_ = new QRadioButton(QStringLiteral("开启"), this);
    autoStartEnable_->setObjectName(QStringLiteral("autoStartEnableRbtn"));
    autoStartDisable_ = new QRadioButton(QStringLiteral("关闭"), this);
    autoStartDisable_->setObjectName(QStringLiteral("autoStartDisableRbtn"));
    QRadioButton* closeBg = new QRadioButton(QStringLiteral("最小化程序"), this);
    closeBg->setObjectName(QStringLiteral("closeOptBgRbtn"));
    QRadioButton* closeExit = new QRadioButton(QStringLiteral("关闭程序"), this);
    closeExit->setObjectName(QStringLiteral("closeOptExitRbtn"));
    storagePath_ = new QLineEdit(this);
    storagePath_->setObjectName(QStringLiteral("storagePathEdt"));
    storagePath_->setMaxLength(256);
    QPushButton* browse = new QPushButton(QStringLiteral("浏览"), this);
    browse->setObjectName(QStringLiteral("storagePathBtn"));

    grid->addWidget(captionLabel(QStringLiteral("开机自启动："), this), 0, 0);
    QHBoxLayout* row0 = new QHBoxLayout();
    row0->addWidget(autoStartEnable_);
    row0->addWidget(autoStartDisable_);
    row0->addStretch(1);
    grid->addLayout(row0, 0, 1);
    grid->addWidget(captionLabel(QStringLiteral("关闭主面板："), this), 1, 0);
    QHBoxLayout* row1 = new QHBoxLayout();
    row1->addWidget(closeBg);
    row1->addWidget(closeExit);
    row1->addStretch(1);
    grid->addLayout(row1, 1, 1);
    grid->addWidget(captionLabel(QStringLiteral("存储路径："), this), 2, 0);
    QHBoxLayout* row2 = new QHBoxLayout();
    row2->addWidget(storagePath_, 1);
    row2->addWidget(browse);
    grid->addLayout(row2, 2, 1);

    autoStartGroup_ = new QButtonGroup();
    autoStartGroup_->addButton(autoStartDisable_, 0);
    autoStartGroup_->addButton(autoStartEnable_, 1);
    closeOptGroup_ = new QButtonGroup();
    closeOptGroup_->addButton(closeExit, 0);
    closeOptGroup_->addButton(closeBg, 1);

    app_config_t* cfg = app_config_t::instance();
    if (cfg->auto_start == -1) {
        cfg->auto_start = is_auto_start(autoStartName().c_str()) ? 1 : 0;
        cfg->save_user_config(true);
    }
    (cfg->auto_start != 0 ? autoStartEnable_ : autoStartDisable_)->setChecked(true);
    connect(autoStartGroup_, QOverload<int>::of(&QButtonGroup::buttonClicked), this,
            &CommonSettingPage::onAutoStartValueChanged);

    (cfg->close_opt != 0 ? closeBg : closeExit)->setChecked(true);
    connect(closeOptGroup_, QOverload<int>::of(&QButtonGroup::buttonClicked), this, [](int id) {
        app_config_t::instance()->close_opt = id;
        app_config_t::instance()->save_user_config(true);
    });

    // Shown as stored: a folder path of this system, usable by the folder dialog.
    storagePath_->setText(QDir::toNativeSeparators(QString::fromStdString(cfg->storage_path)));
    connect(browse, &QPushButton::clicked, this, &CommonSettingPage::onStoragePathBtnClicked);
}

CommonSettingPage::~CommonSettingPage() {
    delete autoStartGroup_;
    delete closeOptGroup_;
}

std::string CommonSettingPage::autoStartName() {
    return get_file_name(replace_extension(get_module_name().c_str(), ""));
}

void CommonSettingPage::onAutoStartValueChanged(int autoStart) {
    const std::string name = autoStartName();
    char command[1024];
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
    const bool blocked = autoStartGroup_->blockSignals(true);
    (autoStart != 0 ? autoStartDisable_ : autoStartEnable_)->setChecked(true);
    autoStartGroup_->blockSignals(blocked);
}

void CommonSettingPage::onStoragePathBtnClicked(bool) {
    const QString folder =
        QFileDialog::getExistingDirectory(nullptr, QString(), storagePath_->text(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    storagePath_->setText(QDir::toNativeSeparators(folder));
    app_config_t::instance()->storage_path = folder.toStdString();
    app_config_t::instance()->save_user_config(true);
}

// ---- AboutSettingPage -------------------------------------------------------

AboutSettingPage::AboutSettingPage(QWidget* parent, UpdateHelper* helper)
    : QWidget(parent), helper_(helper ? helper : UpdateHelper::instance()) {
    setObjectName(QStringLiteral("AboutSettingPage"));
    resize(489, 148);
    deviceId_ = QString::fromStdString(get_machine_id());
    QGridLayout* grid = new QGridLayout(this);
    grid->setContentsMargins(80, 21, 80, 21);
    QLabel* version = new QLabel(QStringLiteral("V1.0.0"), this);
    version->setObjectName(QStringLiteral("versionLbl"));
    checkUpdateBtn_ = new QPushButton(QStringLiteral("检查升级"), this);
    checkUpdateBtn_->setObjectName(QStringLiteral("checkUpdateBtn"));
    QLabel* hotline =
        plainLabel(QStringLiteral("hotlineLbl"), QString::fromStdString(app_config_t::instance()->hotline), this);
    QLabel* deviceId = plainLabel(QStringLiteral("deviceIdLbl"), QString(), this);
    QPushButton* copy = new QPushButton(QStringLiteral("复制"), this);
    copy->setObjectName(QStringLiteral("copyDeviceIdBtn"));
    grid->addWidget(captionLabel(QStringLiteral("当前版本："), this), 0, 0);
    grid->addWidget(version, 0, 1);
    grid->addWidget(checkUpdateBtn_, 0, 2);
    grid->addWidget(captionLabel(QStringLiteral("热线电话："), this), 1, 0);
    grid->addWidget(hotline, 1, 1);
    grid->addWidget(captionLabel(QStringLiteral("设备ID："), this), 2, 0);
    grid->addWidget(deviceId, 2, 1);
    grid->addWidget(copy, 2, 2);

    version->setText(QStringLiteral("V%1").arg(QString::fromStdString(get_app_version())));
    deviceId->setText(deviceId_);
    connect(checkUpdateBtn_, &QPushButton::clicked, this, &AboutSettingPage::onCheckUpdateBtnClicked);
    connect(copy, &QPushButton::clicked, this, &AboutSettingPage::onCopyDeviceIdBtnClicked);
    connect(helper_, &UpdateHelper::updateNewVersionPushed, this, &AboutSettingPage::onUpdateNewVersionPushed);
    connect(helper_, &UpdateHelper::updateProgressChanged, this, &AboutSettingPage::onUpdateProgressChanged);
    update_progress_data_t progress = {};
    helper_->getUpdateProgress(&progress);
    showUpdateProgress(progress);
}

void AboutSettingPage::showUpdateProgress(const update_progress_data_t& progress) {
    if (progress.stage == UPDATE_STAGE_PREPARING || progress.stage == UPDATE_STAGE_DOWNLOADING) {
        checkUpdateBtn_->setText(QString::asprintf("%d%%", progress.progress));
    } else if (progress.stage == UPDATE_STAGE_FINISHED && progress.err_no == 0 &&
               file_exists(helper_->getDownloadFile().c_str())) {
        checkUpdateBtn_->setText(QStringLiteral("安装"));
    } else {
        checkUpdateBtn_->setText(QStringLiteral("检查升级"));
    }
}

void AboutSettingPage::onUpdateProgressChanged(std::shared_ptr<update_progress_data_t> result) {
    if (result) showUpdateProgress(*result);
}

void AboutSettingPage::onCheckUpdateBtnClicked(bool) {
    update_progress_data_t progress = {};
    helper_->getUpdateProgress(&progress);
    if (progress.stage == UPDATE_STAGE_FINISHED && progress.err_no == 0) {
        const std::string path = helper_->getDownloadFile();
        if (file_exists(path.c_str())) {
            UpdateHelper::runInstaller(path.c_str(), true);
            return;
        }
    } else if (progress.stage == UPDATE_STAGE_PREPARING || progress.stage == UPDATE_STAGE_DOWNLOADING) {
        const int answer = MessageBoxW::showMessage(nullptr, MessageBoxW::Question, kTitle,
                                                    QStringLiteral("正在升级，确定要取消升级？"),
                                                    MessageBoxW::Ok | MessageBoxW::Cancel, MessageBoxW::Cancel);
        if (answer == MessageBoxW::Ok) helper_->stopUpdate();
        return;
    }
    if (helper_->requestLastVersion() == 0) checkUpdateBtn_->setEnabled(false);
}

void AboutSettingPage::onCopyDeviceIdBtnClicked(bool) { QApplication::clipboard()->setText(deviceId_); }

void AboutSettingPage::onUpdateNewVersionPushed(int source, std::shared_ptr<update_last_version_data_t>, int) {
    if (source == UpdateHelper::kCheckRequested) checkUpdateBtn_->setEnabled(true);
}

// ---- FeedbackSettingPage ----------------------------------------------------

FeedbackSettingPage::FeedbackSettingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FeedbackSettingPage"));
    resize(490, 94);
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(80, 0, 60, 21);
    QLabel* caption = new QLabel(QStringLiteral("意见反馈："), this);
    caption->setMinimumWidth(84);
    layout->addWidget(caption, 0, Qt::AlignTop | Qt::AlignLeft);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("feedbackEdt"));
    edit_->setPlaceholderText(QStringLiteral("请输入200字以内意见或反馈"));
    layout->addWidget(edit_, 1);
    QVBoxLayout* side = new QVBoxLayout();
    side->addStretch(1);
    logChk_ = new QCheckBox(QStringLiteral("上传日志"), this);
    logChk_->setObjectName(QStringLiteral("logChk"));
    side->addWidget(logChk_);
    submitBtn_ = new QPushButton(QStringLiteral("提交"), this);
    submitBtn_->setObjectName(QStringLiteral("submitBtn"));
    side->addWidget(submitBtn_);
    layout->addLayout(side);

    submitBtn_->setEnabled(false);
    connect(edit_, &QPlainTextEdit::textChanged, this, &FeedbackSettingPage::onTextChanged);
    connect(submitBtn_, &QPushButton::clicked, this, &FeedbackSettingPage::onFeedbackBtnClicked);
    connect(orv_api::instance()->worker(), &orv_worker::feedback_finished, this,
            &FeedbackSettingPage::onFeedbackFinished);
}

bool FeedbackSettingPage::overflowRange(const QString& text, int cursor, int* start, int* count) {
    const int n = text.size();
    if (n <= kMaxLength) return false;
    int from = qMax(0, cursor - (n - kMaxLength));
    // Never keep half of a surrogate pair: cut before its first unit.
    if (from > 0 && from < n && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) --from;
    *start = from;
    *count = cursor - from;
    if (*count <= 0) {
        // The cursor sits before the overflow: remove the tail instead.
        *start = kMaxLength;
        if (text.at(kMaxLength).isLowSurrogate() && text.at(kMaxLength - 1).isHighSurrogate()) --*start;
        *count = n - *start;
    }
    return true;
}

void FeedbackSettingPage::onTextChanged() {
    const QString text = edit_->toPlainText();
    int start = 0;
    int count = 0;
    if (overflowRange(text, edit_->textCursor().position(), &start, &count)) {
        QString kept = text;
        kept.remove(start, count);
        const bool blocked = edit_->blockSignals(true);
        edit_->setPlainText(kept);
        QTextCursor cursor = edit_->textCursor();
        cursor.setPosition(start);
        edit_->setTextCursor(cursor);
        edit_->blockSignals(blocked);
    }
    updateSubmitButton();
}

void FeedbackSettingPage::updateSubmitButton() {
    submitBtn_->setEnabled(!submitting_ && !edit_->toPlainText().trimmed().isEmpty());
}

void FeedbackSettingPage::onFeedbackBtnClicked(bool) {
    QString text = edit_->toPlainText().trimmed();
    if (text.isEmpty()) return;
    submitting_ = true;
    submitBtn_->setEnabled(false);
    feedbackId_ = QString::fromStdString(new_guid_text());
    text += QStringLiteral(" [%1]").arg(feedbackId_);
    orv_api::instance()->feedback(acount::instance()->get_username(), "feedback", text.toStdString(), nullptr);
}

void FeedbackSettingPage::onFeedbackFinished(std::shared_ptr<orv_data<void*>> result) {
    if (!submitting_) return;
    const int err = result ? result->err_no : -1;
    submitting_ = false;
    if (err == 0) {
        if (logChk_->isChecked())
            orv_api::instance()->upload_log(app_config_t::instance()->platform.app_data_path + "/log",
                                            feedbackId_.toStdString(), nullptr);
        MessageBoxW::showTip(nullptr, MessageBoxW::Information, kTitle, QStringLiteral("意见反馈提交成功。"));
    } else if (err == 14) {
        MessageBoxW::showTip(nullptr, MessageBoxW::Critical, kTitle,
                             QStringLiteral("意见反馈提交失败，请不要提交重复内容。"));
    } else {
        MessageBoxW::showTip(nullptr, MessageBoxW::Critical, kTitle, QStringLiteral("意见反馈提交失败，请稍后重试。"));
    }
    updateSubmitButton();
}
