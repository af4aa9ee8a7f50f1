// The strip across the top of the main window: the enterprise switcher (a
// combo of the user's enterprises plus "创建企业"), the notices button whose
// icon tells whether unread messages exist, the settings button and the
// account widget with its menu.
//
// The combo is disconnected from its own index signal while the program
// changes its rows or its selection, so only the user's choices reach
// onEntCmbIndexChanged. Switching to another enterprise asks first; the data
// layer then announces the change and the main window reloads. GUI thread
// only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>

class AcountWidget;
class ListComboBox;
class QListWidget;
class QListWidgetItem;
class QToolButton;
class TabPageInfo;
namespace Ui {
class ComboBoxItemWidget;
class TopBarWidget;
}  // namespace Ui

// One row of the enterprise list: the name (elided to the row's width) and
// a check mark on the current enterprise.
class ComboBoxItemWidget : public QWidget {
    Q_OBJECT
public:
    ComboBoxItemWidget(const QString& text, bool checked, bool showLine);
    ~ComboBoxItemWidget() override;

    void setChecked(bool checked);
    bool isChecked() const;
    const QString& text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString text_;
    Ui::ComboBoxItemWidget* ui_;
};

class TopBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit TopBarWidget(QWidget* parent = nullptr);
    ~TopBarWidget() override;

    // Width in pixels at which an enterprise name is elided in the combo.
    static constexpr int kEntNameWidth = 250;

signals:
    // The user chose log out in the account menu (the menu's code, 1).
    void onLogout(int mode);
    void openPage(TabPageInfo* info);

public slots:
    void onEntListChanged(int64_t entId, int kind);
    void onEntChanged(bool changed);
    void onEntCmbIndexChanged(int row);

private:
    void onNoticeClicked();
    void onSettingClicked();
    void updateNoticeIcon();
    // The row whose user role is `entId`; -1 when none.
    int rowOfEnt(int64_t entId) const;
    void markRow(int row);
    // Selects and marks the current enterprise's row again.
    void selectCurrentEnt();
    void connectCombo(bool on);
    void addEntRow(QListWidgetItem* item, ComboBoxItemWidget* widget);
    void fitEntListWidth();

    Ui::TopBarWidget* ui_;
    ListComboBox* entsCmb_;
    QListWidget* entList_;
    QToolButton* noticeBtn_;
    QToolButton* settingBtn_;
    AcountWidget* acountWidget_;
};
