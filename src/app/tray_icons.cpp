/*
 * Draws the tray icons in code, deriving positions and strokes from the requested size, with
 * minimums that keep small details visible. trayIconImage paints the tile, then the mark, then the
 * dot for a connecting tunnel; blockedTrayIconImage paints its badge over the finished
 * disconnected image. The two icon builders call these once per size, so every size is drawn
 * afresh rather than scaled.
 */
#include "app/tray_icons.h"

#include <QPainter>
#include <QPainterPath>

#include "widgets/logo_painter.h"

namespace qvarn {

namespace {

const QColor idleTile(0x6B, 0x6B, 0x76);
const QColor accent = QColor::fromRgba(brandAccentArgb);
const QColor failureTile(0xEF, 0x44, 0x44);

QColor tileColour(VpnState state) {
    switch (state) {
        case VpnState::connected:
            return accent;
        case VpnState::error:
            return failureTile;
        case VpnState::disconnected:
        case VpnState::connecting:
            break;
    }
    return idleTile;
}

// The mark's three strokes, fitted into a square of the given edge.
void paintMark(QPainter& painter, double edge) {
    QPainterPath mark = LogoPainter::path1();
    mark.addPath(LogoPainter::path2());
    mark.addPath(LogoPainter::path3());
    const QRectF bounds = mark.boundingRect();
    // The longer side sets the scale, so the mark fits without distortion. The pen width is
    // divided by it because the painter scales strokes too: an edge of 11.2 gives 11.2 / 9 = 1.24,
    // raised to 1.6 pixels.
    const double scale = edge / std::max(bounds.width(), bounds.height());
    painter.save();
    painter.scale(scale, scale);
    // Scaling is already in force, so this offset is in the mark's own units; it brings the centre
    // to edge / 2.
    painter.translate(-bounds.center() + QPointF(edge, edge) / (2 * scale));
    // Thicker than the splash's strokes, or they vanish at 16 pixels.
    QPen pen(Qt::white, std::max(1.6, edge / 9.0) / scale);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(mark);
    painter.restore();
}

}  // namespace

QImage trayIconImage(VpnState state, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage is uninitialised, and the tile's rounded corners leave some pixels unpainted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double edge = pixels;
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileColour(state));
    painter.drawRoundedRect(QRectF(0, 0, edge, edge), edge * 0.22, edge * 0.22);

    const double markEdge = edge * 0.7;
    painter.translate((edge - markEdge) / 2, (edge - markEdge) / 2);
    paintMark(painter, markEdge);
    // The dot is placed in image coordinates, so the shift must go first. paintMark has already
    // restored the empty pen, so the dot gets no outline.
    painter.resetTransform();

    if (state == VpnState::connecting) {
        // A dot in the corner, ringed in white so it stands apart from the tile.
        const double dot = std::max(5.0, edge * 0.42);
        const QRectF corner(edge - dot, edge - dot, dot, dot);
        painter.setBrush(Qt::white);
        painter.drawEllipse(corner);
        painter.setBrush(accent);
        const double ring = std::max(1.0, dot * 0.18);
        painter.drawEllipse(corner.adjusted(ring, ring, -ring, -ring));
    }
    return image;
}

QIcon trayIconFor(VpnState state) {
    QIcon icon;
    for (const int pixels : {16, 20, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(trayIconImage(state, pixels)));
    }
    return icon;
}

QImage blockedTrayIconImage(int pixels) {
    QImage image = trayIconImage(VpnState::disconnected, pixels);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double edge = pixels;
    // At 16 pixels the badge is 8 wide, its ring 1.12 and its bar 1.28 high; the minimum of 6
    // applies below 12 pixels.
    const double badge = std::max(6.0, edge * 0.5);
    const QRectF corner(edge - badge, edge - badge, badge, badge);
    painter.setBrush(Qt::white);
    painter.drawEllipse(corner);
    const double ring = std::max(1.0, badge * 0.14);
    painter.setBrush(tileColour(VpnState::error));
    painter.drawEllipse(corner.adjusted(ring, ring, -ring, -ring));
    // The bar of a no-entry sign.
    const double barHeight = std::max(1.0, badge * 0.16);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(corner.left() + badge * 0.28, corner.center().y() - barHeight / 2,
                            badge * 0.44, barHeight));
    return image;
}

QIcon blockedTrayIcon() {
    QIcon icon;
    for (const int pixels : {16, 20, 24, 32, 48, 64}) {
        icon.addPixmap(QPixmap::fromImage(blockedTrayIconImage(pixels)));
    }
    return icon;
}

}  // namespace qvarn
