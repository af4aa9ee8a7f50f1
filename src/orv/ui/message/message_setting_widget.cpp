/*
 * Shows the settings from two sources: the category switches come from the data cache, the quiet
 * times from the user settings. Both are read again each time the page is shown, and the
 * categories also when the cache reports a change. A click on a box goes through
 * onCheckBoxClicked() to the action registered for it in initControls(), which sends a request or
 * changes the mute flag. The times follow another path: they are written back only in hideEvent().
 */
#include "orv/ui/message/message_setting_widget.h"

#include <QCheckBox>
#include <QLabel>
#include <QTime>

#include <cstring>

#include "orv/config/data_config.h"
#include "orv/config/user_config.h"
#include "orv/ui/common/record_text.h"
#include "orv/ui/common/widget_utils.h"
#include "ui_message_setting_widget.h"

namespace {

// Number of rows in the form. The three lists filled in initControls() must have this many
// entries, since refreshCategories() uses it as their bound.
constexpr int kCategoryRows = 6;

// Minutes since midnight to a time: 510 gives 8:30. The remainder by 24 turns 1440, the end of the
// day, into 0:00, where QTime(24, 0) would be invalid.
QTime fromMinutes(int minutes) { return QTime(minutes / 60 % 24, minutes % 60); }

// The reverse of fromMinutes(): 8:30 gives 8 * 60 + 30 = 510. Seconds are dropped.
int toMinutes(const QTime& t) { return t.hour() * 60 + t.minute(); }

}  // namespace

MessageSettingWidget::MessageSettingWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::MessageSettingWidget) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    initControls();
    connect(data_config_t::instance(), &data_config_t::message_category_list_changed, this,
            &MessageSettingWidget::on_message_category_list_changed);
}

MessageSettingWidget::~MessageSettingWidget() { delete ui_; }

void MessageSettingWidget::initControls() {
    // Index i means the same row in all three lists and the same entry in categories_, so their
    // order must agree.
    switches_ = {ui_->checkBoxCate1, ui_->checkBoxCate2, ui_->checkBoxCate3,
                 ui_->checkBoxCate4, ui_->checkBoxCate5, ui_->checkBoxCate6};
    labels_ = {ui_->labelCate1, ui_->labelCate2, ui_->labelCate3, ui_->labelCate4, ui_->labelCate5, ui_->labelCate6};
    rows_ = {ui_->widgetCate1, ui_->widgetCate2, ui_->widgetCate3,
             ui_->widgetCate4, ui_->widgetCate5, ui_->widgetCate6};
    for (QWidget* row : rows_) row->hide();
    QList<QCheckBox*> boxes = switches_;
    boxes.append(ui_->checkBoxMute);
    for (QCheckBox* box : boxes) {
        box->setText(QString());
        // clicked comes from the user's action and not from setChecked(), so filling the boxes in
        // refreshCategories() and showEvent() sends no requests.
        connect(box, &QCheckBox::clicked, this, &MessageSettingWidget::onCheckBoxClicked);
    }
    // Each action keeps its row number, not a category: enableCategory() looks the category up at
    // the time of the click, so a refreshed list needs no new actions.
    for (int i = 0; i < switches_.size(); ++i)
        switchActions_.add(switches_.at(i), [this, i](bool checked) { enableCategory(i, checked); });
    switchActions_.add(ui_->checkBoxMute, [this](bool checked) {
        ui_->widgetTimeRange->setVisible(checked);
        ui_->labelTimeRange->setVisible(checked);
        user_config_t::instance()->message.mute = checked;
    });
    ui_->timeEditBegin->setDisplayFormat(QStringLiteral("HH:mm"));
    ui_->timeEditEnd->setDisplayFormat(QStringLiteral("HH:mm"));
    ui_->timeEditBegin->setTime(QTime(0, 0));
    ui_->timeEditEnd->setTime(QTime(8, 0));
}

void MessageSettingWidget::on_message_category_list_changed() { refreshCategories(); }

void MessageSettingWidget::refreshCategories() {
    categories_ = data_config_t::instance()->get_message_category_list();
    // Stops at the shorter of list and form: of eight categories, entries 0 to 5 get a row. A null
    // entry is skipped without moving the later ones up, which keeps row i paired with
    // categories_[i].
    for (int i = 0; i < static_cast<int>(categories_.size()) && i < kCategoryRows; ++i) {
        const auto& c = categories_[i];
        if (!c) continue;
        rows_[i]->show();
        setPlatformText(labels_[i], recordText(c->name));
        switches_[i]->setChecked(c->enable);
    }
}

void MessageSettingWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCategories();
    const MessageSettings& s = user_config_t::instance()->message;
    ui_->checkBoxMute->setChecked(s.mute);
    ui_->widgetTimeRange->setVisible(s.mute);
    ui_->labelTimeRange->setVisible(s.mute);
    ui_->timeEditBegin->setTime(fromMinutes(s.mute_begin));
    ui_->timeEditEnd->setTime(fromMinutes(s.mute_end));
    // This runs at every show; without UniqueConnection each one would add another connection to
    // the same slot.
    connect(ui_->timeEditBegin, &QTimeEdit::userTimeChanged, this, &MessageSettingWidget::updateNextDay,
            Qt::UniqueConnection);
    connect(ui_->timeEditEnd, &QTimeEdit::userTimeChanged, this, &MessageSettingWidget::updateNextDay,
            Qt::UniqueConnection);
    // Called directly because setting a time that the editor already holds emits no signal.
    updateNextDay();
}

void MessageSettingWidget::updateNextDay() {
    // An end before the begin means the range runs past midnight: 22:00 to 08:00 shows the label,
    // 08:00 to 22:00 and two equal times do not.
    ui_->labelNextDay->setVisible(ui_->timeEditEnd->time() < ui_->timeEditBegin->time());
}

void MessageSettingWidget::onCheckBoxClicked(bool checked) {
    // The action runs before the save, so a changed mute flag is in the settings when they are
    // written. A false result skips the save.
    if (!switchActions_.run(sender(), checked)) return;
    user_config_t::instance()->save(true);
}

void MessageSettingWidget::enableCategory(int row, bool enable) {
    if (row >= static_cast<int>(categories_.size()) || !categories_[row]) return;
    data_config_t* data = data_config_t::instance();
    data->message_set_category_enable_async(data->get_current_ent_id(), categories_[row]->id, enable, this);
}

void MessageSettingWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!ui_->checkBoxMute->isChecked()) return;
    MessageSettings& s = user_config_t::instance()->message;
    // Stored as minutes since midnight, the form showEvent() reads back: 22:00 becomes 1320. With
    // the box unchecked, the earlier stored times stay as they are.
    s.mute_begin = toMinutes(ui_->timeEditBegin->time());
    s.mute_end = toMinutes(ui_->timeEditEnd->time());
    user_config_t::instance()->save(true);
}
