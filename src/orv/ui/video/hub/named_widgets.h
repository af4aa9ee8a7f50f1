// Buttons and labels made with the object names the style sheet selects on,
// and the title bar and frameless window of the video tab's dialogs, for the
// dialogs that build their forms in code.
#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "orv/ui/common/frameless_helper.h"

inline QPushButton* makeNamedButton(QWidget* parent, const char* name, const QString& text = QString()) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

inline QLabel* makeNamedLabel(QWidget* parent, const char* name, const QString& text = QString()) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Title bar "titleBar" (`height` px) with its title and close button.
inline QWidget* makeTitleBar(QDialog* dialog, const QString& title, QPushButton** close, int height = 40) {
    auto* bar = new QWidget(dialog);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setFixedHeight(height);
    auto* layout = new QHBoxLayout(bar);
    layout->addWidget(makeNamedLabel(bar, "labelTitle", title));
    layout->addStretch();
    *close = makeNamedButton(bar, "btnClose");
    layout->addWidget(*close);
    return bar;
}

// Makes `dialog` a fixed-size frameless window, moved by its top 50 px.
inline FramelessHelper* makeFrameless(QDialog* dialog) {
    dialog->setWindowTitle(QStringLiteral("KavroLumora"));
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    dialog->setFixedSize(dialog->size());
    dialog->setMouseTracking(true);
    auto* helper = new FramelessHelper(dialog);
    helper->addWidget(dialog);
    helper->setTitleHeight(50);
    helper->setMovable(true);
    helper->setResizable(false);
    return helper;
}
