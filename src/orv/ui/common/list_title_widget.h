// The header row of list pages: an optional select-all check box (column 0,
// hidden until the owner shows it) and five title labels. Columns 1 to 4 are
// title labels 1 to 4; title label 0 has no column number.
#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
namespace Ui {
class QOrvListTitleWidget;
}

class QOrvListTitleWidget : public QWidget {
    Q_OBJECT
public:
    explicit QOrvListTitleWidget(QWidget* parent = nullptr);
    ~QOrvListTitleWidget() override;

    void setTitles(const QStringList& titles);
    void setChecked(bool checked);
    bool isChecked() const;
    int columnWidth(int column) const;
    // A width of 0 or less frees the column's width.
    void setColumnWidth(int column, int width);

    QCheckBox* checkBox() const;
    QLabel* titleLabel(int index) const { return labels_.value(index); }

signals:
    void selectChanged(bool checked);

private:
    QWidget* column(int index) const;

    Ui::QOrvListTitleWidget* ui_;
    QList<QLabel*> labels_;
};
