// The settings dialog: the four pages one below the other in one scrolling
// column, with links to the platform's privacy policy, disclaimer and user
// agreement. Runs modally and is destroyed when it closes.
#pragma once

#include <QDialog>

class FramelessHelper;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QToolButton;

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

    FramelessHelper* frameless_ = nullptr;
    QButtonGroup* navigator_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QLabel* panels_[4] = {};
};
