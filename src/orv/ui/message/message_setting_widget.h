// Page 1 of the message centre: the platform's message categories switched
// on or off for the current enterprise (one request per switch), and the
// do-not-disturb setting (on or off, a daily time range) kept in the
// account's settings file on this computer. The first six categories get a
// row. The quiet times are stored when the page is left with do-not-disturb
// on. GUI thread only.
#pragma once

#include <QList>
#include <QWidget>

#include <memory>
#include <vector>

#include "orv/net/orv_data.h"
#include "orv/ui/common/sender_actions.h"

class QCheckBox;
class QLabel;

namespace Ui {
class MessageSettingWidget;
}

class MessageSettingWidget : public QWidget {
    Q_OBJECT
public:
    explicit MessageSettingWidget(QWidget* parent = nullptr);
    ~MessageSettingWidget() override;

public slots:
    void on_message_category_list_changed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void initControls();
    void refreshCategories();
    void onCheckBoxClicked(bool checked);
    // The switch of category row `row`.
    void enableCategory(int row, bool enable);
    void updateNextDay();

    Ui::MessageSettingWidget* ui_;
    QList<QCheckBox*> switches_;
    SenderActions<bool> switchActions_;
    QList<QLabel*> labels_;
    QList<QWidget*> rows_;
    std::vector<std::shared_ptr<orv_message_category_data_t>> categories_;
};
