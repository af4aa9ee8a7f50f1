// The program's only modal message box.
//
// Icons: 0 none, 1 information, 2 warning, 3 error, 4 question (other values
// behave as 0). Button flags: 1 "确定", 2 "取消", 4 "是", 8 "否", 16 "终止",
// 32 "重试", 64 "忽略". Slot 0 is the rightmost button. The result of the
// static show functions is the flag of the clicked button, 0 when the box was
// closed otherwise (Escape). Callers pass the product name as title.
//
// The class is declared as MessageBox because the style sheet selects on
// that class name (".MessageBox"); the program calls it MessageBoxW.
#pragma once

#include <QDialog>
#include <QObjectUserData>

class FramelessHelper;
class QPushButton;
class QShowEvent;
namespace Ui {
class MessageBox;
}

// One value kept on a widget under a user-data id.
template <class T>
class UserDataObject : public QObjectUserData {
public:
    explicit UserDataObject(const T& value) : value(value) {}
    T value;
};

class MessageBox : public QDialog {
    Q_OBJECT
public:
    enum Icon { NoIcon = 0, Information = 1, Warning = 2, Critical = 3, Question = 4 };
    enum Button { Ok = 1, Cancel = 2, Yes = 4, No = 8, Abort = 16, Retry = 32, Ignore = 64 };

    // The user-data id under which buttons keep their flag and the icon
    // label its icon number.
    static constexpr uint kUserDataId = 256;

    MessageBox(QWidget* parent, int icon, const QString& title, const QString& text, int flag0, const QString& caption0,
               bool default0, int flag1, const QString& caption1, bool default1, int flag2, const QString& caption2,
               bool default2, int defaultButton, const QString& checkText, bool checked);
    ~MessageBox() override;

    static int showTip(QWidget* parent, int icon, const QString& title, const QString& text,
                       const QString& okCaption = QString());
    static int showMessageEx(QWidget* parent, int icon, const QString& title, const QString& text, int buttons,
                             const QString& caption0, const QString& caption1, const QString& caption2,
                             int defaultButton = 0, const QString& checkText = QString(), bool* checked = nullptr);
    static int showMessageFull(QWidget* parent, int icon, const QString& title, const QString& text, int flag0,
                               const QString& caption0, bool default0, int flag1, const QString& caption1,
                               bool default1, int flag2, const QString& caption2, bool default2, int defaultButton,
                               const QString& checkText, bool* checked);
    static int showMessage(QWidget* parent, int icon, const QString& title, const QString& text, int buttons,
                           int defaultButton = 0, const QString& checkText = QString(), bool* checked = nullptr);

    // The standard caption of a button flag; empty for unknown flags.
    static QString standardCaption(int flag);

    int buttonFlag(int index) const;
    void setButtonFlag(int index, int flag);
    QString buttonText(int index) const;
    void setButtonText(int index, const QString& text);
    bool isButtonChecked(int index) const;
    void setButtonChecked(int index, bool checked);
    int icon() const;
    void setIcon(int icon);
    QString text() const;
    void setText(const QString& text);
    QString title() const;
    void setTitle(const QString& title);
    QString checkText() const;
    void setCheckText(const QString& text);
    bool isChecked() const;
    void setChecked(bool checked);

    // The flag of the clicked button; 0 until one is clicked.
    int clickedButton() const { return clicked_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* button(int index) const;
    static int runModal(MessageBox* box, bool* checked);

    Ui::MessageBox* ui_;
    FramelessHelper* frameless_;
    QPushButton* buttons_[3];
    int clicked_ = 0;
};

using MessageBoxW = MessageBox;
