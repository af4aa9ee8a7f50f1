// The translucent dark panel that the full-screen hint, the full-screen
// toolbar and the loading tip draw behind their texts.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>

// Antialiased rounded rectangle (radii 4), black at alpha 153, no outline.
inline void paintTipPanel(QPainter& painter, const QRect& rect) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawRoundedRect(rect, 4, 4);
}
