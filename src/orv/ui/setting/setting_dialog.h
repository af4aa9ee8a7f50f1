// The settings dialog: the four pages one below the other in one scrolling
// column, with links to the platform's privacy policy, disclaimer and user
// agreement. Runs modally and is destroyed when it closes. Its form, with
// the pages in place, is setting_dialog.ui.
#pragma once

#include <QDialog>

class FramelessHelper;
class QButtonGroup;
class QLabel;

namespace Ui {
class SettingDialog;
}

class SettingDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingDialog(QWidget* parent = nullptr);
    ~SettingDialog() override;

public slots:
    void onNavigatorBtnClicked(int id);
    void onScrollBarValueChanged(int value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void initWindow();

    Ui::SettingDialog* ui_;
    FramelessHelper* frameless_ = nullptr;
    QButtonGroup* navigator_ = nullptr;
    // The section titles, in the order of the navigator button ids.
    QLabel* panels_[4] = {};
};
