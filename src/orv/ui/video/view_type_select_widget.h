// The split picker of the live page and its parts: the standard splits (1, 4,
// 6, 8, 9 cells), up to four custom splits with a manage mode for editing and
// deleting them, and the modal dialog that creates or edits one custom split.
// The picker reports a choice with viewTypeChange: a standard split as
// (empty key, count, -1, -1), a custom one as (key, -1, rows, cols).
//
// A save of the splits that fails keeps the change for the run and shows the
// same toast as a failed add.
#pragma once

#include <QDialog>
#include <QList>
#include <QPushButton>
#include <QString>

#include <functional>

#include "orv/ui/video/view_type_manager.h"
#include "orv/ui/common/sender_actions.h"

class FramelessHelper;
class QCheckBox;
class QLabel;

namespace Ui {
class CreateViewTypeWidget;
class ViewTypeSelectWidget;
}  // namespace Ui

// The button of one custom split: an icon at the top left and a check box
// (for manage mode) at the top right.
class UserViewItemWidget : public QPushButton {
    Q_OBJECT
public:
    explicit UserViewItemWidget(QWidget* parent = nullptr);
    bool isChecked() const;
    void setChecked(bool checked);
    void setCheckVisible(bool visible);
    QCheckBox* checkBox() const { return checkSelect_; }

private:
    QLabel* lableIcon_;
    QCheckBox* checkSelect_;
};

class CreateViewTypeWidget : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 10;
    static constexpr int kMaxCells = 9;

    CreateViewTypeWidget(QWidget* parent, ViewTypeItem* item);
    ~CreateViewTypeWidget() override;

    // Runs the dialog modally; true when the user saved (only then is
    // `item` written).
    static bool showDialog(QWidget* parent, ViewTypeItem* item);
    // Test seam: the clock of new keys (now_ms by default).
    static void setKeyClock(int64_t (*clock)());

    bool isSaved() const { return saved_; }

public slots:
    void onClicked();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeUnsaved();
    void save();

    Ui::CreateViewTypeWidget* ui_;
    ViewTypeItem* item_;
    bool saved_ = false;
    FramelessHelper* frameless_ = nullptr;
    // What each button does, looked up by onClicked.
    SenderActions<> clickHandlers_;
};

class ViewTypeSelectWidget : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxCustom = 4;
    static constexpr int kToastMs = 2000;

    // `manager` (null: the process's manager) keeps the custom splits.
    explicit ViewTypeSelectWidget(QWidget* parent = nullptr, ViewTypeManager* manager = nullptr);
    ~ViewTypeSelectWidget() override;

    void setCurrent(const QString& key, int count, int customColumns);
    void showToastTip(const QString& text);

    // Read-back for tests.
    bool isManageMode() const { return manageMode_; }
    int modalDepth() const { return modalDepth_; }
    QPushButton* button(const char* objectName) const;
    UserViewItemWidget* customButton(int i) const { return userButtons_.value(i); }

signals:
    void viewTypeChange(QString key, int count, int rows, int cols);

public slots:
    void btnClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void uncheckAll();
    void setManageMode(bool on);
    QStringList tickedKeys() const;
    void saveOrTell();
    void reactivate();
    // What the buttons do (btnClicked picks one by its sender).
    void chooseStandard(int index);
    void chooseCustom(UserViewItemWidget* button);
    void createCustom();
    void editCustom();
    void deleteCustom();
    void toggleManageMode();

    Ui::ViewTypeSelectWidget* ui_;
    ViewTypeManager* manager_;
    QList<QPushButton*> standardButtons_;
    QList<int> standardCounts_;
    QList<UserViewItemWidget*> userButtons_;
    SenderActions<> clickHandlers_;
    bool manageMode_ = false;
    int modalDepth_ = 0;
};
