/*
 * Paints a blurred rounded box and keeps the result as an image until something it depends on
 * changes. The setters and the size signals drop the cached image, and the next paint renders it
 * again at the device's pixel size.
 */
#include "widgets/box_shadow.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "widgets/gaussian_blur.h"

namespace qvarn {

QVBoxShadow::QVBoxShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // The size check in paint isn't enough on its own: widths of 100.2 and 100.4 both round to 100
    // pixels at ratio 1, yet give a different box.
    connect(this, &QQuickItem::widthChanged, this, [this] { _cached = QImage(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { _cached = QImage(); });
}

double QVBoxShadow::sigmaFor(double blurRadius) {
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0;
}

int QVBoxShadow::extent() const {
    // Three standard deviations are also where the blur kernel ends. A blur radius of 20 gives a
    // sigma of about 12.05 and an extent of 37; radius 0 gives 0.
    return static_cast<int>(std::ceil(3 * sigmaFor(_blurRadius)));
}

void QVBoxShadow::setColor(const QColor& color) {
    if (color != _color) {
        _color = color;
        _cached = QImage();
        update();
        Q_EMIT changed();
    }
}

void QVBoxShadow::setBlurRadius(double radius) {
    if (radius != _blurRadius) {
        _blurRadius = radius;
        _cached = QImage();
        update();
        Q_EMIT changed();
    }
}

void QVBoxShadow::setCornerRadius(double radius) {
    if (radius != _cornerRadius) {
        _cornerRadius = radius;
        _cached = QImage();
        update();
        Q_EMIT changed();
    }
}

QImage QVBoxShadow::render(const QSize& pixels, double ratio) const {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter has its own scope because it must be finished before the blur changes the
        // pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        const double inset = extent();
        const QRectF box = QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
        if (!box.isEmpty()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(_color);
            painter.drawRoundedRect(box, _cornerRadius, _cornerRadius);
        }
    }
    // The box was drawn in logical units through the scaled painter, but the blur counts pixels,
    // so sigma is scaled by the same ratio.
    gaussianBlur(image, sigmaFor(_blurRadius) * ratio);
    image.setDevicePixelRatio(ratio);
    return image;
}

void QVBoxShadow::paint(QPainter* painter) {
    const double ratio =
        painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    // A dropped cache is a null image of size 0x0, which never equals the non-empty size here and
    // so forces a render.
    if (_cached.size() != pixels) {
        _cached = render(pixels, ratio);
    }
    painter->drawImage(QPointF(0, 0), _cached);
}

}  // namespace qvarn
