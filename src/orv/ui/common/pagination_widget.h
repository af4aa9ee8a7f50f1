// The paging bar of list pages: previous and next buttons, five numbered
// page buttons in a sliding window around the current page, a rows-per-page
// choice (10, 20), a jump field and a total label ("共%1页" or "共%1条").
// Pages are 0-based inside, shown 1-based.
#pragma once

#include <QList>
#include <QWidget>

#include "orv/ui/common/sender_actions.h"

class QPushButton;
namespace Ui {
class PaginationWidget;
}

class PaginationWidget : public QWidget {
    Q_OBJECT
public:
    explicit PaginationWidget(QWidget* parent = nullptr);
    ~PaginationWidget() override;

    // Sets the row total and the page count; a current page beyond the last
    // is pulled back (to -1 with no rows) and reported.
    void setTotalCount(int total);
    // Sets the current page without any bound check.
    void setPageIndex(int index, bool notify);
    // Takes effect on the page count at the next setTotalCount.
    void setPageSize(int size);
    void setJumpVisible(bool visible);
    void setShowPageCount(bool show);
    void setTotalVisible(bool visible);

    int pageIndex() const { return pageIndex_; }
    int pageCount() const { return pageCount_; }
    int pageSize() const { return pageSize_; }
    int totalCount() const { return totalCount_; }
    // The page indexes the numbered buttons show, left to right.
    const QList<int>& shownPages() const { return shownPages_; }

signals:
    void pageIndexChanged(int index);
    void pageSizeChanged(int index, int size);

public slots:
    void btnClicked();
    void onPageEditReturnPressed();
    void onComboBoxIndexChanged(int index);

private:
    void refresh();
    // Shows page `index` and tells so, even when it is the page shown.
    void showPage(int index);
    void updateEnabled();

    Ui::PaginationWidget* ui_;
    QList<QPushButton*> pageButtons_;
    SenderActions<> buttonActions_;
    QList<int> shownPages_;
    int pageIndex_ = 0;
    int pageCount_ = 10;
    int pageSize_ = 10;
    int totalCount_ = 0;
    bool showPageCount_ = true;
};
