/*
 * Scrolls a borrowed list view around the base class's pop-up calls; a null view is skipped, a set
 * one must outlive its use here.
 */
#include "orv/ui/common/list_combo_box.h"

#include <QAbstractItemView>

ListComboBox::ListComboBox(QWidget* parent, QAbstractItemView* listView) : QComboBox(parent), listView_(listView) {}

void ListComboBox::setListView(QAbstractItemView* listView) { listView_ = listView; }

void ListComboBox::showPopup() {
    QComboBox::showPopup();
    if (listView_) listView_->scrollToTop();
}

void ListComboBox::hidePopup() {
    if (listView_) listView_->scrollToTop();
    QComboBox::hidePopup();
}
