#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <array>

class QPainter;

namespace qvarn {

class LogoGlowCache;

// The brand's accent, opaque orange.
inline constexpr quint32 brandAccentArgb = 0xFFFF6A00;

// One frame of the drawn brand mark: three open strokes traced by progress, breathing in
// opacity by pulse once the tracing is complete. Immutable; a new one is made per frame.
class LogoPainter {
public:
    // The mark is designed in a square of this many units, origin top left, y downwards.
    static constexpr double designSize = 784.0;
    static constexpr double strokeWidth = 25.0;
    static constexpr double glowWidth = 36.0;
    static constexpr double glowSigma = 8.0;
    static constexpr double glowOpacity = 0.45;

    // When each stroke starts and how long it takes, as parts of the whole draw time.
    static constexpr double halvesStart = 0.0;
    static constexpr double halvesLength = 155.0 / 271.0;
    static constexpr double innerStart = 56.0 / 271.0;
    static constexpr double innerLength = 215.0 / 271.0;

    explicit LogoPainter(double progress = 0.0, double pulse = 0.0,
                         QColor color = QColor::fromRgba(brandAccentArgb));

    double progress() const { return _progress; }
    double pulse() const { return _pulse; }
    const QColor& color() const { return _color; }

    // Draws the mark scaled by the width of the area; the height is not used. Whoever paints
    // frame after frame hands in a cache, so what did not change since the last frame is not
    // blurred again; without one every glow is made afresh. The picture is the same either way.
    void paint(QPainter& canvas, const QSizeF& size, LogoGlowCache* glows = nullptr) const;
    bool shouldRepaint(const LogoPainter& previous) const;

    // Opacity of both paints: full while tracing, then between 1 (pulse 0) and 0.88 (pulse 1).
    double opacity() const;
    // How much of the strokes of path1, path2 and path3 is drawn, 0..1 each.
    std::array<double, 3> fractions() const;

    // Local progress of one stroke starting at start and lasting length: cubic ease-out.
    double segment(double start, double length) const;

    // The left and right shield halves and the inner figure, in design units. None is closed.
    static QPainterPath path1();
    static QPainterPath path2();
    static QPainterPath path3();

    // The leading part of every contour of path, each cut at fraction of its own length, so
    // all contours grow together. fraction >= 1 gives the path itself.
    static QPainterPath extractToProgress(const QPainterPath& path, double fraction);

private:
    void paintGlow(QPainter& canvas, int stroke, double fraction, const QPainterPath& drawn,
                   double alpha, LogoGlowCache& glows) const;

    double _progress;
    double _pulse;
    QColor _color;
};

}  // namespace qvarn
