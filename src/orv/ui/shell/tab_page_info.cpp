/*
 * Builds each built-in page descriptor once, at the first call of its function, and keeps it in a
 * function-local static that is never deleted. Callers therefore share one mutable object per
 * page, and a change made through a returned pointer is seen by later callers. Console addresses
 * come from the settings by index.
 */
#include "orv/ui/shell/tab_page_info.h"

#include "orv/config/app_config.h"

namespace {

TabPageInfo* makePage(const char* id, const char* icon, const QString& name, const QString& url, bool closable,
                      bool exclusive) {
    TabPageInfo* info = new TabPageInfo();
    info->id = QString::fromUtf8(id);
    info->icon = QString::fromUtf8(icon);
    info->name = name;
    info->url = url;
    info->closable = closable;
    info->exclusive = exclusive;
    return info;
}

QString consoleUrl(int index) { return QString::fromStdString(app_config_t::instance()->get_console_url(index)); }

}  // namespace

bool TabPageInfo::isValid() const { return !id.isEmpty() && !name.isEmpty(); }

TabPageInfo* TabPageInfo::loadingPage() {
    static TabPageInfo* info = makePage("loading", "", QStringLiteral("加载"), QString(), false, true);
    return info;
}

TabPageInfo* TabPageInfo::failedPage() {
    static TabPageInfo* info = makePage("failed", "", QStringLiteral("错误"), QString(), false, true);
    return info;
}

TabPageInfo* TabPageInfo::homePage() {
    static TabPageInfo* info =
        makePage("home", ":images/icon_home.png", QStringLiteral("企业工作台"), consoleUrl(1), false, false);
    return info;
}

TabPageInfo* TabPageInfo::messagePage() {
    static TabPageInfo* info = makePage("message", "", QStringLiteral("消息"), QString(), true, false);
    return info;
}

TabPageInfo* TabPageInfo::enterprisePage(bool choose, bool closable, bool exclusive) {
    static TabPageInfo* info = makePage("enterprise_create", "", QStringLiteral("创建企业"), QString(), true, false);
    // Set outside the static's initializer, which runs at the first call only. With `choose` true
    // the address is console page 5, otherwise page 4.
    info->url = consoleUrl(choose ? 5 : 4);
    info->closable = closable;
    info->exclusive = exclusive;
    return info;
}
