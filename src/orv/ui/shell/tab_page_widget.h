// Base class of every page shown as a tab of the main window. A page keeps
// its own copy of its descriptor.
#pragma once

#include <QString>
#include <QWidget>

#include "orv/ui/shell/tab_page_info.h"

class TabPageWidget : public QWidget {
    Q_OBJECT
public:
    // Copies the descriptor when info is not null, else keeps the defaults.
    TabPageWidget(QWidget* parent, const TabPageInfo* info);

    const TabPageInfo& pageInfo() const { return info_; }
    // False for null, or when url, name and extend all equal the page's own;
    // otherwise copies the whole descriptor and answers true (the main
    // window then reloads the page).
    bool updatePageInfo(const TabPageInfo* info);

signals:
    // Asks the main window to open or select a page.
    void openPage(TabPageInfo* info);
    // Asks the main window to save a file.
    void downloadUrl(QString url, QString fileName);

public slots:
    virtual void reload();

protected:
    TabPageInfo info_;
};
