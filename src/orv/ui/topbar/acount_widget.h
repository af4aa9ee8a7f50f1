// The account widget of the top bar: face picture, display name and a
// drop-down button. A click opens the account menu (personal information,
// change password, close the account, log out); the first three open the
// account centre's pages in the desktop browser.
//
// The face is downloaded into the account's folder under the name that
// acount::get_img_path gives, the file the settings page reads back; a
// picture address without a usable name downloads nothing. The dynamic
// properties "hover" and "on" of the widget and its three parts select the
// style sheet's states; "on" holds while the menu is open. GUI thread only.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>

#include "orv/net/orv_data.h"

class QToolButton;
namespace Ui {
class AcountWidget;
}

// The account's name in the account widget, always as plain text. It asks
// its layout for the whole name's width but makes do with the name's first
// few characters, and shows the name cut at its end to the width it gets:
// a long name takes the room the title row has, never more.
class AcountNameLabel : public QLabel {
    Q_OBJECT
public:
    explicit AcountNameLabel(QWidget* parent = nullptr);

    void setName(const QString& name);
    // The whole name (the label may show it cut).
    QString name() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Characters of a long name shown at the least.
    static constexpr int kLeastChars = 4;

private:
    // The label's size hint with `text` shown in place of its shown text.
    QSize hintFor(const QString& text) const;
};

class AcountWidget : public QWidget {
    Q_OBJECT
public:
    explicit AcountWidget(QWidget* parent = nullptr);
    ~AcountWidget() override;

    // Shows the current display name and asks for the face picture.
    void refresh();
    bool isOn() const;

    // A menu click within this time after the menu closed only closes it.
    static constexpr int64_t kReopenGuardMs = 200;

    // The account centre page `path` ("" for its root) as the address handed
    // to the browser: the console's transfer page with the target as its
    // only query value.
    static QString acountPageUrl(const QString& path);

signals:
    void clicked(bool checked);
    void lougout(int mode);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onMenu();
    void setOn(bool on);
    void onFaceDownloaded(std::shared_ptr<orv_data<std::pair<std::string, std::string>>> result);
    void onUserListChanged(std::string qid, int flags);
    void onLoggedOut();

    Ui::AcountWidget* ui_;
    QLabel* acountImg_;
    AcountNameLabel* acountLbl_;
    QToolButton* acountBtn_;
    QWidget* styled_[4];
};
