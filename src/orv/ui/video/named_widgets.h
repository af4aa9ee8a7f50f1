// Buttons and labels made with the object names the style sheet selects on,
// for the dialogs of the video tab that build their forms in code.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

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
