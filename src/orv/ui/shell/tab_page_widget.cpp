/*
 * Holds a page's descriptor and tells whether a new one matters; reload does nothing unless a
 * subclass overrides it.
 */
#include "orv/ui/shell/tab_page_widget.h"

TabPageWidget::TabPageWidget(QWidget* parent, const TabPageInfo* info) : QWidget(parent) {
    if (info) info_ = *info;
}

bool TabPageWidget::updatePageInfo(const TabPageInfo* info) {
    if (!info) return false;
    // A descriptor differing only in id, icon or flags is dropped.
    if (info->url == info_.url && info->name == info_.name && info->extend == info_.extend) return false;
    info_ = *info;
    return true;
}

void TabPageWidget::reload() {}
