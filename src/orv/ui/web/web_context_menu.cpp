/*
 * Filters the engine's menu by comparing its entries with the page's own action pointers.
 */
#include "orv/ui/web/web_context_menu.h"

#include <QAction>
#include <QMenu>
#include <QWebEnginePage>

QMenu* createTrimmedContextMenu(QWebEnginePage* page) {
    if (!page) return nullptr;
    QMenu* menu = page->createStandardContextMenu();
    if (!menu) return nullptr;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QAction* back = page->action(QWebEnginePage::Back);
    const QAction* forward = page->action(QWebEnginePage::Forward);
    const QAction* pasteMatch = page->action(QWebEnginePage::PasteAndMatchStyle);
    // A copy of the list, so that removeAction below does not disturb the loop.
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (action == back || action == forward) {
            delete menu;
            return nullptr;
        }
        // Taken out of the menu but not deleted, since the action is the page's.
        if (action == pasteMatch) menu->removeAction(action);
    }
    return menu;
}
