#include "orv/ui/common/pagination_widget.h"

#include <QIntValidator>
#include <QListView>
#include <QPushButton>

#include "orv/ui/common/toast_widget.h"
#include "ui_pagination_widget.h"

namespace {

constexpr int kButtons = 5;
constexpr int kToastMs = 3000;
const int kPageSizes[] = {10, 20, 30};

int pagesFor(int total, int size) { return total > 0 && size > 0 ? (total + size - 1) / size : 0; }

}  // namespace

PaginationWidget::PaginationWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::PaginationWidget) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    connect(ui_->editPage, &QLineEdit::editingFinished, this, &PaginationWidget::onPageEditReturnPressed);
    const QList<QPushButton*> all = ui_->widgetPage->findChildren<QPushButton*>();
    for (QPushButton* b : all) connect(b, &QPushButton::clicked, this, &PaginationWidget::btnClicked);
    pageButtons_ = {ui_->btnPage1, ui_->btnPage2, ui_->btnPage3, ui_->btnPage4, ui_->btnPage5};
    buttonActions_.add(ui_->btnPrePage, [this] { showPage(qMax(0, pageIndex_ - 1)); });
    buttonActions_.add(ui_->btnNextPage, [this] { showPage(qMin(pageIndex_ + 1, pageCount_ - 1)); });
    for (int j = 0; j < pageButtons_.size(); ++j)
        buttonActions_.add(pageButtons_.at(j), [this, j] {
            if (j < shownPages_.size()) showPage(shownPages_.at(j));
        });
    ui_->btnPrePage->setText(QString());
    ui_->btnNextPage->setText(QString());

    connect(ui_->comboPage, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PaginationWidget::onComboBoxIndexChanged);
    ui_->comboPage->addItem(QStringLiteral("10条/页"));
    ui_->comboPage->addItem(QStringLiteral("20条/页"));
    ui_->comboPage->setView(new QListView(ui_->comboPage));
    ui_->comboPage->setCurrentIndex(0);

    ui_->editPage->setValidator(new QIntValidator(1, 9999, ui_->editPage));
    ui_->editPage->setMaxLength(4);

    refresh();
    updateEnabled();
}

PaginationWidget::~PaginationWidget() { delete ui_; }

void PaginationWidget::updateEnabled() {
    ui_->btnPrePage->setEnabled(pageIndex_ > 0);
    ui_->btnNextPage->setEnabled(pageIndex_ < pageCount_ - 1);
}

void PaginationWidget::refresh() {
    shownPages_.clear();
    const int last = qMin(pageCount_ - 1, pageIndex_ + 4);
    for (int p = qMax(0, pageIndex_ - 4); p <= last; ++p) shownPages_.append(p);
    while (shownPages_.size() > kButtons && shownPages_.first() < pageIndex_ - 2) shownPages_.removeFirst();
    for (int j = 0; j < kButtons; ++j) {
        QPushButton* b = pageButtons_.at(j);
        b->setCheckable(true);
        if (j < shownPages_.size()) {
            b->setVisible(true);
            b->setText(QStringLiteral("%1").arg(shownPages_.at(j) + 1));
            b->setChecked(shownPages_.at(j) == pageIndex_);
        } else {
            b->setVisible(false);
        }
    }
    ui_->labelPageInfo->setText(showPageCount_ ? QStringLiteral("共%1页").arg(pageCount_)
                                               : QStringLiteral("共%1条").arg(totalCount_));
    ui_->editPage->setText(QStringLiteral("%1").arg(pageIndex_ + 1));
}

void PaginationWidget::btnClicked() { buttonActions_.run(sender()); }

void PaginationWidget::showPage(int index) {
    pageIndex_ = index;
    emit pageIndexChanged(pageIndex_);
    updateEnabled();
    refresh();
}

void PaginationWidget::onPageEditReturnPressed() {
    int p = ui_->editPage->text().toInt() - 1;
    if (p < 0) {
        ui_->editPage->setText(QStringLiteral("1"));
        p = 0;
    }
    if (p > pageCount_ - 1) {
        ui_->editPage->setText(QStringLiteral("%1").arg(pageCount_));
        p = pageCount_ - 1;
    }
    if (p < 0 || p > pageCount_ - 1) {
        ToastWidget::showToast(this, QStringLiteral("请输入正确的页码"), kToastMs, false);
        return;
    }
    pageIndex_ = p;
    emit pageIndexChanged(p);
    updateEnabled();
    refresh();
}

void PaginationWidget::onComboBoxIndexChanged(int index) {
    if (sender() != ui_->comboPage) return;
    if (index < 0 || index >= int(sizeof(kPageSizes) / sizeof(kPageSizes[0]))) return;
    const int size = kPageSizes[index];
    if (size == pageSize_) return;
    const int oldSize = pageSize_;
    const int oldIndex = pageIndex_;
    pageSize_ = size;
    pageCount_ = pagesFor(totalCount_, size);
    pageIndex_ = oldIndex * oldSize / size;
    emit pageSizeChanged(pageIndex_, pageSize_);
    updateEnabled();
}

void PaginationWidget::setTotalCount(int total) {
    totalCount_ = total;
    pageCount_ = pagesFor(total, pageSize_);
    if (pageIndex_ > pageCount_ - 1) {
        pageIndex_ = pageCount_ - 1;
        emit pageIndexChanged(pageIndex_);
    }
    updateEnabled();
    refresh();
}

void PaginationWidget::setPageIndex(int index, bool notify) {
    pageIndex_ = index;
    if (notify) emit pageIndexChanged(index);
    updateEnabled();
    refresh();
}

void PaginationWidget::setPageSize(int size) {
    pageSize_ = size;
    updateEnabled();
    refresh();
}

void PaginationWidget::setJumpVisible(bool visible) {
    ui_->labelGoto->setVisible(visible);
    ui_->editPage->setVisible(visible);
    ui_->labelPage->setVisible(visible);
}

void PaginationWidget::setShowPageCount(bool show) { showPageCount_ = show; }

void PaginationWidget::setTotalVisible(bool visible) { ui_->labelPageInfo->setVisible(visible); }
