// A web page whose clicked links, and pages that ask for a new window, open
// in the desktop browser instead of the embedded view. Only http, https and
// mailto links are handed over; any other scheme (file:, smb:, custom
// handlers) is refused and logged, so a page cannot start local files or
// programs.
#pragma once

#include <QWebEnginePage>

class MyWebEnginePage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit MyWebEnginePage(QObject* parent = nullptr);
    ~MyWebEnginePage() override;

    // Whether a clicked link with this URL may go to the desktop browser.
    static bool isLinkAllowed(const QUrl& url);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    MyWebEnginePage* child_ = nullptr;
};
