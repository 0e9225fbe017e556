/*
 * Holds the current frame of the mark as one LogoPainter value; each setter builds a full new
 * frame from its argument and the two values it keeps.
 */
#include "widgets/logo_canvas.h"

#include <QPainter>

namespace qvarn {

QVLogoCanvas::QVLogoCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

// An equal frame changes nothing and returns false, so the setters neither repaint nor signal for
// it.
bool QVLogoCanvas::replace(const LogoPainter& next) {
    if (!next.shouldRepaint(_painter)) {
        return false;
    }
    _painter = next;
    update();
    return true;
}

void QVLogoCanvas::setProgress(double progress) {
    if (replace(LogoPainter(progress, _painter.pulse(), _painter.color()))) {
        Q_EMIT progressChanged();
    }
}

void QVLogoCanvas::setPulse(double pulse) {
    if (replace(LogoPainter(_painter.progress(), pulse, _painter.color()))) {
        Q_EMIT pulseChanged();
    }
}

void QVLogoCanvas::setColor(const QColor& color) {
    if (replace(LogoPainter(_painter.progress(), _painter.pulse(), color))) {
        Q_EMIT colorChanged();
    }
}

void QVLogoCanvas::paint(QPainter* painter) {
    _painter.paint(*painter, size(), &_glows);
}

}  // namespace qvarn
