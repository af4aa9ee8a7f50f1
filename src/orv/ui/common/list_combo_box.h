// A combo box whose drop-down is a separate list view: the view is scrolled
// back to its top whenever the pop-up opens or closes.
#pragma once

#include <QComboBox>

class QAbstractItemView;

class ListComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ListComboBox(QWidget* parent = nullptr, QAbstractItemView* listView = nullptr);

    void setListView(QAbstractItemView* listView);

    void showPopup() override;
    void hidePopup() override;

private:
    QAbstractItemView* listView_;
};
