// Page descriptors of the main window's tabs.
//
// A descriptor names a page (id: the main window keeps one page per id), its
// caption and what it shows. The built-in descriptors are process-wide and
// live until the program ends; enterprisePage rewrites its url and flags at
// every call, so a caller uses that pointer at once and does not keep it.
#pragma once

#include <QString>

class TabPageInfo {
public:
    TabPageInfo() = default;
    TabPageInfo(const TabPageInfo&) = default;
    TabPageInfo& operator=(const TabPageInfo&) = default;

    // id and name are both set.
    bool isValid() const;

    static TabPageInfo* loadingPage();
    static TabPageInfo* failedPage();
    // The url is taken from the settings at the first call.
    static TabPageInfo* homePage();
    static TabPageInfo* messagePage();
    static TabPageInfo* enterprisePage(bool choose, bool closable, bool exclusive);

    QString id;
    QString icon;    // resource path of a page icon; carried, not shown
    QString name;    // the tab caption
    QString url;     // the address a web page loads
    QString extend;  // the opener's further parameters as JSON text
    bool closable = true;
    bool exclusive = false;  // shown alone: closes every other tab, hides the tab bar
};
