/*
 * Paints the mark as three stroked paths, each cut to the share its progress has reached, with a
 * wider blurred copy laid under each. The paths are built once from command tables, split into
 * contours and measured along their length, and every paint reuses those measurements. A paint
 * scales the canvas to design units, works out opacity and the three shares, then for each path
 * lays the glow and draws the stroke over it. Glow layers go through a cache, so a blur runs only
 * when the cache asks for a new layer.
 */
#include "widgets/logo_painter.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "widgets/gaussian_blur.h"
#include "widgets/logo_glow_cache.h"

namespace qvarn {

namespace {

// One drawing command in design units: move and line take one point, cubic three.
struct Command {
    enum Kind { move, line, cubic } kind;
    // A move or line fills only the first two values; the other four are zero and build never
    // reads them.
    std::array<double, 6> v;
};

QPainterPath build(std::initializer_list<Command> commands) {
    QPainterPath path;
    for (const Command& command : commands) {
        const auto& v = command.v;
        switch (command.kind) {
            case Command::move:
                path.moveTo(v[0], v[1]);
                break;
            case Command::line:
                path.lineTo(v[0], v[1]);
                break;
            case Command::cubic:
                path.cubicTo(v[0], v[1], v[2], v[3], v[4], v[5]);
                break;
        }
    }
    return path;
}

constexpr auto M = Command::move;
constexpr auto L = Command::line;
constexpr auto C = Command::cubic;

// A straight or cubic piece of one contour with its length measured along the curve.
struct Segment {
    bool isCubic = false;
    QPointF p0, p1, p2, p3;  // a line uses p0 and p3
    // Lengths from p0 at evenly spaced parameters; the last is the length of the segment.
    std::vector<double> cumulative;

    // More samples make the cut point finer and measuring slower. A cubic's table holds 129
    // entries, counting the zero at p0.
    static constexpr int samples = 128;

    QPointF at(double t) const {
        if (!isCubic) {
            return p0 + (p3 - p0) * t;
        }
        const double u = 1.0 - t;
        return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
    }

    void measure() {
        // One chord is already the exact length of a line. For a cubic the chords add up to
        // slightly less than the true arc, which does no harm because whole lengths and cuts use
        // the same table.
        const int steps = isCubic ? samples : 1;
        cumulative.assign(static_cast<size_t>(steps) + 1, 0.0);
        QPointF previous = p0;
        for (int i = 1; i <= steps; ++i) {
            const QPointF point = at(static_cast<double>(i) / steps);
            cumulative[static_cast<size_t>(i)] =
                cumulative[static_cast<size_t>(i - 1)] + QLineF(previous, point).length();
            previous = point;
        }
    }

    // measure() must have run first, since back() on an empty table is undefined.
    double length() const { return cumulative.back(); }

    // The parameter at which the arc from p0 reaches the given length.
    double parameterAt(double arc) const {
        // The table never decreases, so a binary search works, and the share between two entries
        // is interpolated. A line of length 100 has the table {0, 100}: an arc of 25 finds index
        // 1, below is 0, within is 0.25, and the result is 0.25.
        const auto upper = std::lower_bound(cumulative.begin(), cumulative.end(), arc);
        if (upper == cumulative.begin()) {
            return 0.0;
        }
        if (upper == cumulative.end()) {
            return 1.0;
        }
        const auto index = upper - cumulative.begin();
        const double below = *(upper - 1);
        const double span = *upper - below;
        const double within = span > 0 ? (arc - below) / span : 0.0;
        return (static_cast<double>(index - 1) + within) /
               static_cast<double>(cumulative.size() - 1);
    }

    // Appends the piece from the start up to parameter t (de Casteljau split for a cubic).
    void appendLeading(QPainterPath& out, double t) const {
        if (!isCubic) {
            out.lineTo(at(t));
            return;
        }
        // Each round of blending at t yields one control point of the leading piece, so the cut
        // lies exactly on the original curve. The out path must already stand at p0, which extract
        // ensures by appending in order.
        const QPointF p01 = p0 + (p1 - p0) * t;
        const QPointF p12 = p1 + (p2 - p1) * t;
        const QPointF p23 = p2 + (p3 - p2) * t;
        const QPointF p012 = p01 + (p12 - p01) * t;
        const QPointF p123 = p12 + (p23 - p12) * t;
        out.cubicTo(p01, p012, p012 + (p123 - p012) * t);
    }

    void appendWhole(QPainterPath& out) const {
        if (isCubic) {
            out.cubicTo(p1, p2, p3);
        } else {
            out.lineTo(p3);
        }
    }
};

struct Contour {
    QPointF start;
    std::vector<Segment> segments;

    double length() const {
        double total = 0.0;
        for (const Segment& segment : segments) {
            total += segment.length();
        }
        return total;
    }
};

// Splits a path into its contours, each measured as an open contour.
std::vector<Contour> contoursOf(const QPainterPath& path) {
    std::vector<Contour> contours;
    QPointF current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (element.isMoveTo()) {
            current = QPointF(element);
            // A move with nothing after it leaves a contour of length zero, which extract skips.
            contours.push_back(Contour{current, {}});
            continue;
        }
        if (contours.empty()) {
            contours.push_back(Contour{current, {}});
        }
        Segment segment;
        segment.p0 = current;
        if (element.isLineTo()) {
            segment.p3 = QPointF(element);
        } else if (element.isCurveTo() && i + 2 < path.elementCount()) {
            // QPainterPath stores a cubic as three elements, the later two holding only points.
            // All three are read here and i steps over the extra two, otherwise they would be
            // visited as elements of their own.
            segment.isCubic = true;
            segment.p1 = QPointF(element);
            segment.p2 = QPointF(path.elementAt(i + 1));
            segment.p3 = QPointF(path.elementAt(i + 2));
            i += 2;
        } else {
            continue;
        }
        segment.measure();
        current = segment.p3;
        contours.back().segments.push_back(std::move(segment));
    }
    return contours;
}

// The leading part of every measured contour, each cut at fraction of its own length.
QPainterPath extract(const std::vector<Contour>& contours, double fraction) {
    QPainterPath out;
    for (const Contour& contour : contours) {
        double remaining = contour.length() * fraction;
        if (!(remaining > 0.0)) {
            continue;
        }
        out.moveTo(contour.start);
        for (const Segment& segment : contour.segments) {
            // With segments of 30 and 70 and a fraction of 0.5, remaining starts at 50: the first
            // segment goes in whole, 20 is left, and the second is cut where its arc reaches 20.
            if (segment.length() <= remaining) {
                segment.appendWhole(out);
                remaining -= segment.length();
                continue;
            }
            segment.appendLeading(out, segment.parameterAt(remaining));
            break;
        }
    }
    return out;
}

// The three paths with their contours measured, once for the whole run: measuring walks every
// curve at many points, and the paths never change.
struct MeasuredPath {
    QPainterPath path;
    std::vector<Contour> contours;
};

const std::array<MeasuredPath, 3>& measuredPaths() {
    // The lambda runs on the first call only, and C++ guards that initialization against
    // concurrent callers.
    static const std::array<MeasuredPath, 3> paths = [] {
        std::array<MeasuredPath, 3> measured;
        const std::array<QPainterPath, 3> designed = {LogoPainter::path1(), LogoPainter::path2(),
                                                      LogoPainter::path3()};
        for (size_t i = 0; i < designed.size(); ++i) {
            measured[i] = {designed[i], contoursOf(designed[i])};
        }
        return measured;
    }();
    return paths;
}

QColor withOpacity(const QColor& color, double opacity) {
    // The alpha of the given colour is replaced, not multiplied, so a translucent colour does not
    // make the mark fainter.
    QColor result = color;
    result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

QPen roundPen(const QColor& color, double width) {
    // The width is in units of the painter's transform, so 25 at scale 0.5 covers 12.5 pixels.
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

LogoPainter::LogoPainter(double progress, double pulse, QColor color)
    : _progress(progress), _pulse(pulse), _color(std::move(color)) {}

bool LogoPainter::shouldRepaint(const LogoPainter& previous) const {
    return _progress != previous._progress || _pulse != previous._pulse ||
           _color != previous._color;
}

double LogoPainter::opacity() const {
    if (_progress < 1.0) {
        return 1.0;
    }
    // A pulse of 0.5 gives 0.94. Until progress reaches 1 the pulse has no effect.
    return 0.88 + 0.12 * (1.0 - _pulse);
}

double LogoPainter::segment(double start, double length) const {
    // At progress 0.5 the inner stroke has c = (0.5 - 56/271) / (215/271), about 0.37, so 0.63
    // cubed is taken from 1 and about 0.75 is drawn. A rounding error in c near 1 vanishes when
    // cubed, so a finished stroke gives exactly 1. A length of zero is not allowed.
    const double c = std::clamp((_progress - start) / length, 0.0, 1.0);
    const double rest = 1.0 - c;
    return 1.0 - rest * rest * rest;
}

std::array<double, 3> LogoPainter::fractions() const {
    return {segment(halvesStart, halvesLength), segment(halvesStart, halvesLength),
            segment(innerStart, innerLength)};
}

QPainterPath LogoPainter::path1() {
    static const QPainterPath path = build({
        {M, {388.75, 628.499}},
        {C, {388.75, 628.499, 306.28, 593.793, 265.5, 555.499}},
        {C, {182, 477.088, 182, 429.499, 182, 429.499}},
        {L, {182, 224.172}},
        {C, {182, 223.765, 182.23, 223.405, 182.608, 223.253}},
        {C, {188.992, 220.683, 244.267, 198.61, 282, 189.499}},
        {C, {322.949, 179.611, 331, 179.5, 331, 179.5}},
    });
    return path;
}

QPainterPath LogoPainter::path2() {
    // This is path1 mirrored at x = 388.625: each x here is 777.25 minus the one there, and each y
    // is the same. A change to one table needs the same change in the other to keep the halves
    // symmetrical.
    static const QPainterPath path = build({
        {M, {388.5, 628.499}},
        {C, {388.5, 628.499, 470.97, 593.793, 511.75, 555.499}},
        {C, {595.25, 477.088, 595.25, 429.499, 595.25, 429.499}},
        {L, {595.25, 224.172}},
        {C, {595.25, 223.765, 595.02, 223.405, 594.642, 223.253}},
        {C, {588.258, 220.683, 532.983, 198.61, 495.25, 189.499}},
        {C, {454.301, 179.611, 446.25, 179.5, 446.25, 179.5}},
    });
    return path;
}

QPainterPath LogoPainter::path3() {
    // Each M opens a contour that grows from its own start at the same time as the others. The
    // second and third begin at (319.991, 527.5), where the first one ends, yet they do not wait
    // for it to arrive.
    static const QPainterPath path = build({
        {M, {438.991, 346}},
        {C, {438.991, 346, 397.129, 332.359, 319.991, 385}},
        {C, {265.714, 422.041, 223.355, 488.555, 218.051, 497.09}},
        {C, {217.742, 497.587, 217.104, 497.712, 216.651, 497.341}},
        {C, {208.992, 491.089, 153.197, 440.102, 227, 335.016}},
        {C, {270.386, 273.242, 380.789, 185.215, 393.744, 174.982}},
        {C, {394.329, 174.52, 395.163, 174.863, 395.308, 175.594}},
        {L, {412.362, 261.307}},
        {C, {412.445, 261.722, 412.778, 262.041, 413.196, 262.11}},
        {C, {417.628, 262.845, 442.21, 267.409, 457.84, 280.56}},
        {C, {466.541, 287.881, 495.331, 331.334, 497.62, 334.797}},
        {C, {497.725, 334.957, 497.857, 335.058, 498.032, 335.135}},
        {L, {552.887, 359.51}},
        {C, {553.46, 359.764, 553.667, 360.466, 553.305, 360.979}},
        {C, {550.588, 364.837, 540.408, 379.068, 533.991, 385}},
        {C, {524.283, 393.974, 499.863, 400.915, 497.891, 401.465}},
        {C, {497.797, 401.491, 497.771, 401.5, 497.674, 401.498}},
        {C, {494.589, 401.425, 413.682, 399.646, 394.991, 413}},
        {C, {329.638, 459.692, 319.991, 527.5, 319.991, 527.5}},

        {M, {319.991, 527.5}},
        {L, {407.016, 527.5}},
        {C, {407.016, 527.5, 477.64, 518.772, 533.991, 462.5}},
        {C, {572.653, 423.893, 594, 367, 594, 367}},

        {M, {319.991, 527.5}},
        {C, {319.991, 527.5, 314.858, 556.306, 319.991, 572.5}},
        {C, {325.798, 590.819, 350, 610, 350, 610}},

        {M, {364.547, 245.989}},
        {C, {364.547, 245.989, 363.267, 262.111, 364.547, 272.31}},
        {C, {365.682, 281.352, 376.491, 299, 376.491, 299}},
    });
    return path;
}

QPainterPath LogoPainter::extractToProgress(const QPainterPath& path, double fraction) {
    if (fraction >= 1.0) {
        return path;
    }
    // The path is measured afresh on every call, while paint uses the tables kept by
    // measuredPaths.
    return extract(contoursOf(path), fraction);
}

void LogoPainter::paint(QPainter& canvas, const QSizeF& size, LogoGlowCache* glows) const {
    const double scale = size.width() / designSize;
    // This also turns away a width that is not a number.
    if (!(scale > 0.0)) {
        return;
    }
    LogoGlowCache oneFrame;
    LogoGlowCache& layers = glows != nullptr ? *glows : oneFrame;
    canvas.save();
    canvas.scale(scale, scale);
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setBrush(Qt::NoBrush);

    const double alpha = opacity();
    const QPen stroke = roundPen(withOpacity(_color, alpha), strokeWidth);
    const std::array<MeasuredPath, 3>& paths = measuredPaths();
    const std::array<double, 3> parts = fractions();
    for (size_t i = 0; i < paths.size(); ++i) {
        // Skipping here keeps round caps from leaving a dot before the stroke has started.
        if (parts[i] <= 0.0) {
            continue;
        }
        const QPainterPath drawn =
            parts[i] >= 1.0 ? paths[i].path : extract(paths[i].contours, parts[i]);
        // The glow goes down first so it stays under its own stroke. At full opacity its alpha is
        // 0.45, at pulse 1 it is 0.88 * 0.45 = 0.396.
        paintGlow(canvas, static_cast<int>(i), parts[i], drawn, alpha * glowOpacity, layers);
        canvas.setPen(stroke);
        canvas.drawPath(drawn);
    }
    canvas.restore();
}

// The glow is the stroke drawn wider into a layer of its own, blurred, and laid under the
// main stroke. The layer is in device pixels so the blur matches what is on screen. Its
// opacity is applied when it is laid down, so one layer serves every step of the breathing.
void LogoPainter::paintGlow(QPainter& canvas, int stroke, double fraction,
                            const QPainterPath& drawn, double alpha, LogoGlowCache& glows) const {
    const QTransform world = canvas.worldTransform();
    // The root of the determinant is the mean scale: a uniform scale of 0.5 has determinant 0.25.
    // A transform that flattens everything gives 0 and has nothing to show.
    const double worldScale = std::sqrt(std::abs(world.determinant()));
    if (!(worldScale > 0.0)) {
        return;
    }
    const double ratio = canvas.device() != nullptr ? canvas.device()->devicePixelRatioF() : 1.0;
    // rgb() drops the alpha, and the opacity is left out too, so neither forces a new blur.
    const LogoGlowCache::Key key{stroke, fraction, world, ratio, _color.rgb()};
    const LogoGlowCache::Layer& layer = glows.layer(key, [&] {
        LogoGlowCache::Layer made;
        // Half the pen, three deviations of blur and 2 spare units: 18 + 24 + 2 = 44. A smaller
        // margin would cut the glow off at the layer's edge.
        const double margin = glowWidth / 2 + 3 * glowSigma + 2;
        const QRect area =
            world.mapRect(drawn.boundingRect().adjusted(-margin, -margin, margin, margin))
                .toAlignedRect();
        if (area.isEmpty()) {
            return made;
        }
        // An area of 100 by 80 at ratio 1.5 needs 150 by 120 pixels.
        QImage image((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            // This painter must be finished before the blur touches the pixels, hence the inner
            // scope.
            QPainter glow(&image);
            glow.setRenderHint(QPainter::Antialiasing);
            // Qt applies the left factor first: the drawing is placed as on the canvas, then
            // shifted so the area's corner lands at the image's origin.
            glow.setTransform(world * QTransform::fromTranslate(-area.x(), -area.y()));
            glow.setPen(roundPen(withOpacity(_color, 1.0), glowWidth));
            glow.setBrush(Qt::NoBrush);
            glow.drawPath(drawn);
        }
        gaussianBlur(image, glowSigma * worldScale * ratio);
        image.setDevicePixelRatio(ratio);
        made.image = std::move(image);
        made.topLeft = area.topLeft();
        return made;
    });
    if (layer.image.isNull()) {
        return;
    }

    canvas.save();
    // The layer was drawn with the world transform already applied, so keeping it would scale and
    // move the glow twice.
    canvas.resetTransform();
    // Multiplying keeps an opacity the caller has already set on the painter.
    canvas.setOpacity(canvas.opacity() * alpha);
    canvas.drawImage(layer.topLeft, layer.image);
    canvas.restore();
}

}  // namespace qvarn
