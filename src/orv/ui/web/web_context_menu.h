// The embedded pages' context menu: the engine's standard menu for the last
// right-click, without the menu of the page background (the one that offers
// back and forward) and without "paste and match style". Entries are told
// apart by the page's own actions, so the check holds in every language of
// the engine's texts.
#pragma once

class QMenu;
class QWebEnginePage;

// A new menu that deletes itself once closed, or null when the page has no
// menu to show.
QMenu* createTrimmedContextMenu(QWebEnginePage* page);
