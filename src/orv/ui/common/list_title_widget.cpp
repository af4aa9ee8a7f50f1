/*
 * Maps column numbers to the check box and title labels of a header row, so widths can be read and
 * set by column. Column 0 is the check box, and any number outside 0 to 4 has no widget, which
 * gives a width of 0 and makes setting one do nothing.
 */
#include "orv/ui/common/list_title_widget.h"

#include "ui_list_title_widget.h"

QOrvListTitleWidget::QOrvListTitleWidget(QWidget* parent) : QWidget(parent), ui_(new Ui::QOrvListTitleWidget) {
    ui_->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui_->checkSelect->setVisible(false);
    labels_ = {ui_->labelTitle0, ui_->labelTitle1, ui_->labelTitle2, ui_->labelTitle3, ui_->labelTitle4};
    // clicked comes from user clicks, not from setChecked, so a page can update the box from its
    // rows without selectChanged coming back.
    connect(ui_->checkSelect, &QCheckBox::clicked, this, &QOrvListTitleWidget::selectChanged);
}

QOrvListTitleWidget::~QOrvListTitleWidget() { delete ui_; }

void QOrvListTitleWidget::setTitles(const QStringList& titles) {
    for (int i = 0; i < titles.size() && i < labels_.size(); ++i) labels_.at(i)->setText(titles.at(i));
}

void QOrvListTitleWidget::setChecked(bool checked) { ui_->checkSelect->setChecked(checked); }

bool QOrvListTitleWidget::isChecked() const { return ui_->checkSelect->isChecked(); }

QCheckBox* QOrvListTitleWidget::checkBox() const { return ui_->checkSelect; }

QWidget* QOrvListTitleWidget::column(int index) const {
    if (index == 0) return ui_->checkSelect;
    if (index >= 1 && index <= 4) return labels_.at(index);
    return nullptr;
}

int QOrvListTitleWidget::columnWidth(int index) const {
    const QWidget* w = column(index);
    return w ? w->width() : 0;
}

void QOrvListTitleWidget::setColumnWidth(int index, int width) {
    QWidget* w = column(index);
    if (!w) return;
    if (width <= 0) {
        // setFixedWidth pins both the minimum and the maximum, so both have to be released.
        w->setMinimumWidth(0);
        w->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        w->setFixedWidth(width);
    }
}
