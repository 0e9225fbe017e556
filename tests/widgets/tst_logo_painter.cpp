// The drawn brand mark: stroke timing, opacity, partial paths and scaling.

#include <QImage>
#include <QPainter>
#include <QtTest>
#include <vector>

#include "widgets/logo_glow_cache.h"
#include "widgets/logo_painter.h"

using qvarn::LogoPainter;

namespace {

// The contours of a path as separate paths, in order.
std::vector<QPainterPath> contoursOf(const QPainterPath& path) {
    // Each MoveTo opens a new entry and the later elements extend the last one. Calling back() is
    // sound because the first element of a QPainterPath is a MoveTo, and an empty path skips the
    // loop and gives an empty vector.
    std::vector<QPainterPath> contours;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            contours.emplace_back(QPointF(e));
        } else if (e.isLineTo()) {
            contours.back().lineTo(QPointF(e));
        } else if (e.isCurveTo()) {
            contours.back().cubicTo(QPointF(e), QPointF(path.elementAt(i + 1)),
                                    QPointF(path.elementAt(i + 2)));
            // A curve takes up three elements: the first control point, then two data elements
            // with the second control point and the end point. Both were read above, so the loop
            // steps past them.
            i += 2;
        }
    }
    return contours;
}

// Maps the int of a test row to its path; any number other than 1 or 2 gives the third path.
QPainterPath pathNumber(int which) {
    switch (which) {
        case 1:
            return LogoPainter::path1();
        case 2:
            return LogoPainter::path2();
        default:
            return LogoPainter::path3();
    }
}

// The image is sized in device pixels while the painter works in logical units: an area of 240 at
// ratio 1.5 becomes 360 pixels wide but is still painted as 240. The fill is needed because a new
// QImage holds undefined pixels. Without a glow cache, the frame is painted on its own.
QImage paintedMark(const QSize& area, double progress, double pulse = 0.0,
                   qvarn::LogoGlowCache* glows = nullptr, double pixelRatio = 1.0) {
    QImage image(area * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    LogoPainter(progress, pulse).paint(painter, QSizeF(area), glows);
    return image;
}

// Bounds of the pixels at least this opaque.
QRect opaqueBounds(const QImage& image, int minAlpha) {
    // Starts as a null rectangle, which a union ignores, so the result is exactly QRect() when no
    // pixel reaches the threshold. The bounds are in device pixels.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) >= minAlpha) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once for each row and reads its values with QFETCH by column name
// and type.
class TestLogoPainter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void strokeFractions_data() {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("halves");
        QTest::addColumn<double>("inner");
        QTest::newRow("start: nothing drawn") << 0.0 << 0.0 << 0.0;
        // The strokes are eased, not linear: an even run up to 155/271 would have the halves at
        // 0.2 * 271 / 155, about 0.35, where 0.725 is expected.
        QTest::newRow("0.2: halves partly, inner not yet") << 0.2 << 0.7249659260850592 << 0.0;
        QTest::newRow("0.5") << 0.5 << 0.9980088281695814 << 0.7496759907932634;
        QTest::newRow("halves complete at 155/271") << 155.0 / 271 << 1.0 << 0.8429425333618424;
        QTest::newRow("0.9") << 0.9 << 1.0 << 0.9979974079263461;
        QTest::newRow("end: all complete") << 1.0 << 1.0 << 1.0;
        // Progress outside 0 to 1 is held at the nearer end, so an overshooting value neither
        // lengthens a stroke nor makes a fraction negative.
        QTest::newRow("beyond the end") << 1.4 << 1.0 << 1.0;
        QTest::newRow("before the start") << -0.3 << 0.0 << 0.0;
    }
    void strokeFractions() {
        QFETCH(double, progress);
        QFETCH(double, halves);
        QFETCH(double, inner);
        const auto fractions = LogoPainter(progress).fractions();
        // The first two fractions belong to the halves, which run in step; the third belongs to
        // the inner figure. QCOMPARE on doubles uses a relative tolerance, so an expected 0.0 has
        // to be met exactly.
        QCOMPARE(fractions[0], halves);
        QCOMPARE(fractions[1], halves);
        QCOMPARE(fractions[2], inner);
    }

    void innerFigureStartsJustAfterPointTwo() {
        // Brackets the start of the inner figure to within 0.0001 of progress. It begins while the
        // halves are still being drawn, as they finish only at about 0.572.
        QCOMPARE(LogoPainter(0.2066).fractions()[2], 0.0);
        QVERIFY(LogoPainter(0.2067).fractions()[2] > 0.0);
    }

    void opacityFollowsPulseOnlyOnceComplete_data() {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("pulse");
        QTest::addColumn<double>("opacity");
        // Just short of the end, even a full pulse must leave the mark opaque; the pulse counts
        // only from progress 1.0 on.
        QTest::newRow("tracing ignores pulse") << 0.999 << 1.0 << 1.0;
        QTest::newRow("complete, pulse 0") << 1.0 << 0.0 << 1.0;
        // The opacity falls linearly by 0.12 over the whole pulse: 1 - 0.12 * 0.5 = 0.94 here, and
        // 0.88 at pulse 1.
        QTest::newRow("complete, pulse 0.5") << 1.0 << 0.5 << 0.94;
        QTest::newRow("complete, pulse 1") << 1.0 << 1.0 << 0.88;
        QTest::newRow("beyond the end, pulse 1") << 1.2 << 1.0 << 0.88;
    }
    void opacityFollowsPulseOnlyOnceComplete() {
        QFETCH(double, progress);
        QFETCH(double, pulse);
        QFETCH(double, opacity);
        QVERIFY(qAbs(LogoPainter(progress, pulse).opacity() - opacity) < 1e-12);
    }

    void repaintsOnlyWhenSomethingChanged() {
        const LogoPainter shown(0.5, 0.25);
        // Equal values must not ask for a repaint. Each line below then changes just one of
        // progress, pulse and colour, so a comparison that left one out would fail on its own
        // line.
        QVERIFY(!LogoPainter(0.5, 0.25).shouldRepaint(shown));
        QVERIFY(LogoPainter(0.6, 0.25).shouldRepaint(shown));
        QVERIFY(LogoPainter(0.5, 0.3).shouldRepaint(shown));
        QVERIFY(LogoPainter(0.5, 0.25, Qt::white).shouldRepaint(shown));
    }

    void pathsHaveTheirContours() {
        QCOMPARE(contoursOf(LogoPainter::path1()).size(), size_t(1));
        QCOMPARE(contoursOf(LogoPainter::path2()).size(), size_t(1));
        const auto inner = contoursOf(LogoPainter::path3());
        QCOMPARE(inner.size(), size_t(4));
        // Fixes the order of the contours as well as their number: the first one's start and the
        // last one's end are compared with known points.
        QCOMPARE(inner[0].elementAt(0), QPointF(438.991, 346));
        QCOMPARE(inner[3].currentPosition(), QPointF(376.491, 299));
        // The halves mirror each other about x = 388.625.
        const QRectF left = LogoPainter::path1().boundingRect();
        const QRectF right = LogoPainter::path2().boundingRect();
        // A point at 388.625 - d mirrors to 388.625 + d, so the two outer edges add up to twice
        // the axis, 777.25.
        QVERIFY(qAbs(left.left() + right.right() - 777.25) < 1e-6);
        QVERIFY(qAbs(left.top() - right.top()) < 1e-6);
    }

    // Every contour is cut at the same fraction of its own length, beginning at its own start.
    void extractCutsEveryContourAtTheFraction_data() {
        QTest::addColumn<int>("path");
        QTest::addColumn<double>("fraction");
        // Gives 15 rows. The fractions 0.01 and 0.999 test cuts very close to the start and the
        // end of a contour.
        for (int path : {1, 2, 3}) {
            for (double fraction : {0.01, 0.2, 0.5, 0.77, 0.999}) {
                QTest::addRow("path %d at %g", path, fraction) << path << fraction;
            }
        }
    }
    void extractCutsEveryContourAtTheFraction() {
        QFETCH(int, path);
        QFETCH(double, fraction);
        const QPainterPath whole = pathNumber(path);
        const QPainterPath part = LogoPainter::extractToProgress(whole, fraction);
        const auto wholeContours = contoursOf(whole);
        const auto partContours = contoursOf(part);
        // Has to come before the loop, which indexes both vectors by the same i.
        QCOMPARE(partContours.size(), wholeContours.size());
        for (size_t i = 0; i < wholeContours.size(); ++i) {
            const double full = wholeContours[i].length();
            const double cut = partContours[i].length();
            // Curve lengths are computed numerically, so the tolerance has a fixed part and one
            // that grows with the contour: a length of 1000 may be off by 0.15.
            QVERIFY2(qAbs(cut - full * fraction) < 0.05 + full * 1e-4,
                     qPrintable(QString("contour %1: %2 of %3").arg(i).arg(cut).arg(full)));
            QCOMPARE(partContours[i].elementAt(0), wholeContours[i].elementAt(0));
            // The cut ends on the original curve, at that length along it.
            const QPointF expectedEnd =
                wholeContours[i].pointAtPercent(wholeContours[i].percentAtLength(cut));
            // The expected end is taken at the measured length, not at full * fraction, so this
            // checks only that the cut lies on the curve; the length was checked above.
            QVERIFY2(QLineF(partContours[i].currentPosition(), expectedEnd).length() < 0.05,
                     qPrintable(QString("contour %1 ends off the curve").arg(i)));
        }
    }

    void extractAtTheEnds() {
        for (int path : {1, 2, 3}) {
            const QPainterPath whole = pathNumber(path);
            // From 1.0 upward the path comes back equal to the original, element for element; at
            // zero or below, nothing is left of it.
            QCOMPARE(LogoPainter::extractToProgress(whole, 1.0), whole);
            QCOMPARE(LogoPainter::extractToProgress(whole, 2.5), whole);
            QVERIFY(LogoPainter::extractToProgress(whole, 0.0).isEmpty());
            QVERIFY(LogoPainter::extractToProgress(whole, -1.0).isEmpty());
        }
        QVERIFY(LogoPainter::extractToProgress(QPainterPath(), 0.5).isEmpty());
        // A lone move has no length and is left out.
        QPainterPath dot(QPointF(5, 5));
        dot.moveTo(10, 10);
        dot.lineTo(20, 10);
        const auto contours = contoursOf(LogoPainter::extractToProgress(dot, 0.5));
        QCOMPARE(contours.size(), size_t(1));
        // The line runs 10 units from (10, 10) to (20, 10), so half of it ends at x = 15.
        QCOMPARE(contours[0].currentPosition(), QPointF(15, 10));
    }

    void nothingIsPaintedAtTheStart() {
        QCOMPARE(opaqueBounds(paintedMark(QSize(240, 240), 0.0), 1), QRect());
    }

    // The mark scales by the width alone: a 392-wide area shows it at half size.
    void scalesByTheWidthOfTheArea_data() {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<double>("scale");
        QTest::newRow("392 square: half") << QSize(392, 392) << 0.5;
        QTest::newRow("392 wide, tall: still half") << QSize(392, 700) << 0.5;
        QTest::newRow("392 wide, short: still half") << QSize(392, 500) << 0.5;
        QTest::newRow("784: design size") << QSize(784, 784) << 1.0;
    }
    void scalesByTheWidthOfTheArea() {
        QFETCH(QSize, area);
        QFETCH(double, scale);
        const QRectF paths = LogoPainter::path1().boundingRect() |
                             LogoPainter::path2().boundingRect() |
                             LogoPainter::path3().boundingRect();
        // A stroke is centred on its path, so half its width lies outside the path's bounds on
        // every side.
        const double half = LogoPainter::strokeWidth / 2;
        const QRectF stroke = paths.adjusted(-half, -half, half, half);
        // Corner and size are both scaled about the origin, so the mark is expected at the same
        // place whatever the height: a taller area does not centre it.
        const QRectF expected(stroke.topLeft() * scale, stroke.size() * scale);
        // Only the main stroke is fully opaque; the glow stays well below.
        const QRect drawn = opaqueBounds(paintedMark(area, 1.0), 250);
        // QRect::right() and bottom() name the last pixel inside, one less than the edge, hence
        // the + 1. The two pixels of slack allow for antialiased edges that stay below the
        // threshold of 250.
        QVERIFY2(qAbs(drawn.left() - expected.left()) <= 2 &&
                     qAbs(drawn.top() - expected.top()) <= 2 &&
                     qAbs(drawn.right() + 1 - expected.right()) <= 2 &&
                     qAbs(drawn.bottom() + 1 - expected.bottom()) <= 2,
                 qPrintable(QString("drawn %1,%2 %3x%4")
                                .arg(drawn.x())
                                .arg(drawn.y())
                                .arg(drawn.width())
                                .arg(drawn.height())));
    }

    void glowSurroundsTheStroke() {
        const QImage image = paintedMark(QSize(392, 392), 1.0);
        const QRect stroke = opaqueBounds(image, 250);
        const QRect glow = opaqueBounds(image, 8);
        QVERIFY(glow.contains(stroke));
        // Containment would also hold if the two rectangles were equal, so this asks for a glow
        // reaching more than two pixels past the stroke.
        QVERIFY(glow.left() < stroke.left() - 2 && glow.bottom() > stroke.bottom() + 2);
        // Faint but present beside the stroke, never as strong as the stroke itself.
        const int beside = qAlpha(image.pixel(stroke.left() - 3, stroke.center().y()));
        // The upper limit is 0.45 * 255 = 114.75, so an alpha from 1 to 114 passes.
        QVERIFY2(beside > 0 && beside < 0.45 * 255, qPrintable(QString::number(beside)));
    }

    // Frames painted one after another with the glows kept between them look exactly like
    // frames painted on their own: through the tracing, across the end of it, back and forth
    // in the breathing, after a change of size or display scale and of colour.
    void keptGlowsPaintTheSameFrames_data() {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<double>("pixelRatio");
        QTest::newRow("240 at 100 %") << QSize(240, 240) << 1.0;
        QTest::newRow("240 at 150 %") << QSize(240, 240) << 1.5;
        QTest::newRow("150 at 125 %") << QSize(150, 150) << 1.25;
    }
    void keptGlowsPaintTheSameFrames() {
        QFETCH(QSize, area);
        QFETCH(double, pixelRatio);
        struct Frame {
            double progress;
            double pulse;
        };
        // The order matters, since each frame meets the glows left by those before it. A repeated
        // frame comes early, 0.56 and 0.58 lie on either side of the halves' completion at about
        // 0.572, 0.999 to 1.0 crosses the end, and the pulse then rises and falls again.
        const QList<Frame> frames = {{0.0, 0.0},  {0.1, 0.3}, {0.3, 0.6},   {0.3, 0.6}, {0.56, 0.9},
                                     {0.58, 1.0}, {0.8, 0.2}, {0.999, 0.5}, {1.0, 0.0}, {1.0, 0.35},
                                     {1.0, 1.0},  {1.0, 0.5}, {1.0, 0.0},   {1.2, 0.7}};
        // Declared outside the loop and used to the end of the test, so the glows of earlier
        // frames, sizes and colours are still around when the next picture is painted.
        qvarn::LogoGlowCache glows;
        for (const Frame& frame : frames) {
            const QImage kept = paintedMark(area, frame.progress, frame.pulse, &glows, pixelRatio);
            const QImage afresh =
                paintedMark(area, frame.progress, frame.pulse, nullptr, pixelRatio);
            QVERIFY2(
                kept == afresh,
                qPrintable(QString("progress %1 pulse %2").arg(frame.progress).arg(frame.pulse)));
        }
        // Another size and another scale on the same cache.
        QCOMPARE(paintedMark(area * 2, 1.0, 0.4, &glows, pixelRatio),
                 paintedMark(area * 2, 1.0, 0.4, nullptr, pixelRatio));
        // Has as many pixels as the check before it: 240 * 2 at ratio 1 and 240 at ratio 2 both
        // give 480. Only the split between area and display scale differs.
        QCOMPARE(paintedMark(area, 1.0, 0.4, &glows, pixelRatio * 2),
                 paintedMark(area, 1.0, 0.4, nullptr, pixelRatio * 2));
        // Another colour.
        QImage recoloured(area * pixelRatio, QImage::Format_ARGB32_Premultiplied);
        recoloured.setDevicePixelRatio(pixelRatio);
        recoloured.fill(Qt::transparent);
        // The copy takes over the cleared pixels and the pixel ratio. QImage shares its data only
        // until one side is painted on, so the two pictures stay independent.
        QImage fresh = recoloured;
        {
            // The inner block ends both painters before the images are compared.
            QPainter painter(&recoloured);
            LogoPainter(1.0, 0.4, Qt::cyan).paint(painter, QSizeF(area), &glows);
            QPainter other(&fresh);
            LogoPainter(1.0, 0.4, Qt::cyan).paint(other, QSizeF(area));
        }
        QCOMPARE(recoloured, fresh);
    }

    void breathingDimsTheFinishedMark() {
        // On the straight left edge of the shield (x 182, y 300 in design units), away from
        // where strokes cross.
        const QPoint onLeftEdge(91, 150);
        // An area 392 wide halves the design units, so (182, 300) lands on pixel (91, 150).
        QCOMPARE(qAlpha(paintedMark(QSize(392, 392), 1.0, 0.0).pixel(onLeftEdge)), 255);
        // 88 % for the stroke, with a little of the dimmed glow underneath.
        const int dim = qAlpha(paintedMark(QSize(392, 392), 1.0, 1.0).pixel(onLeftEdge));
        // 0.88 * 255 is 224.4, which sets the lower limit; the glow below may add to it, but the
        // result must stay clearly under the full 255.
        QVERIFY2(dim >= 224 && dim < 240, qPrintable(QString::number(dim)));
        // While tracing, the pulse changes nothing.
        QCOMPARE(paintedMark(QSize(392, 392), 0.99, 1.0), paintedMark(QSize(392, 392), 0.99, 0.0));
    }
};

// Supplies main(), which sets up the Qt application and runs the tests. The .moc include after it
// is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestLogoPainter)
#include "tst_logo_painter.moc"
