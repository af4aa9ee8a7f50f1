// The pages that the main window shows by itself: "loading" while the
// account's data loads, "failed" when it could not be loaded (its "重试" link
// asks for a new load), and the "home" web page; plus the two widgets of a
// tab header (the caption with its refresh button, and the close button).
#pragma once

#include <QString>
#include <QWidget>

#include "orv/ui/shell/tab_page_widget.h"
#include "orv/ui/web/web_page_widget.h"

namespace Ui {
class FailedPageWidget;
class LoadingPageWidget;
class TabIconTextWidget;
class TabCloseButton;
}  // namespace Ui

class FailedPageWidget : public TabPageWidget {
    Q_OBJECT
public:
    FailedPageWidget(QWidget* parent, const TabPageInfo* info);
    ~FailedPageWidget() override;

signals:
    void linkActivated(QString link);

private:
    Ui::FailedPageWidget* ui_;
};

class LoadingPageWidget : public TabPageWidget {
    Q_OBJECT
public:
    LoadingPageWidget(QWidget* parent, const TabPageInfo* info);
    ~LoadingPageWidget() override;

private:
    Ui::LoadingPageWidget* ui_;
};

// The home page: a web page with the home bridge, loaded again whenever the
// enterprise's application list changes.
class HomeWebWidget : public WebPageWidget {
    Q_OBJECT
public:
    HomeWebWidget(QWidget* parent, const TabPageInfo* info);
};

// Left side of a tab header: refresh button (shown on the current tab only)
// and caption.
class TabIconTextWidget : public QWidget {
    Q_OBJECT
public:
    TabIconTextWidget(QWidget* parent, QString text);
    ~TabIconTextWidget() override;

    // The refresh button is 14 pixels high when selected, 0 otherwise.
    void setSelected(bool selected);
    QString text() const;

signals:
    void clicked(bool checked);

private:
    Ui::TabIconTextWidget* ui_;
};

// Right side of a tab header: closes the page of the kept id.
class TabCloseButton : public QWidget {
    Q_OBJECT
public:
    TabCloseButton(QWidget* parent, QString id);
    ~TabCloseButton() override;

    const QString& pageId() const { return id_; }

signals:
    void clicked(QString id);

private:
    QString id_;
    Ui::TabCloseButton* ui_;
};
