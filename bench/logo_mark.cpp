// The splash mark's cost per frame: the drawn brand mark painted over its whole animation
// (2700 ms of tracing, then one 5600 ms breath, at 60 frames a second) against the plain
// stroke of its three paths at the same size, measured in the same run. The mark is painted
// as the splash paints it (glows kept between frames) and, for comparison, with every glow
// made afresh. Sizes: 240 logical pixels at 100 % and 150 % display scale.
//
//   build/default/bench/logo_mark [rounds]

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "widgets/logo_glow_cache.h"
#include "widgets/logo_painter.h"

using namespace qvarn;

namespace {

constexpr double frameMs = 1000.0 / 60.0;
constexpr double drawMs = 2700.0;
constexpr double breathMs = 5600.0;

struct Frame {
    double progress;
    double pulse;
};

std::vector<Frame> tracingFrames() {
    std::vector<Frame> frames;
    for (double t = 0.0; t < drawMs; t += frameMs) {
        frames.push_back({t / drawMs, 0.0});
    }
    frames.push_back({1.0, 0.0});
    return frames;
}

// Forward over the first half, back over the second, as the splash's pulse runs.
std::vector<Frame> breathingFrames() {
    std::vector<Frame> frames;
    for (double t = 0.0; t < breathMs; t += frameMs) {
        const double half = breathMs / 2;
        frames.push_back({1.0, t < half ? t / half : 2.0 - t / half});
    }
    return frames;
}

struct Area {
    int logical;
    double ratio;
};

QImage surface(const Area& area) {
    QImage image(QSize(area.logical, area.logical) * area.ratio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(area.ratio);
    return image;
}

// Milliseconds per frame for the frames, best of the rounds.
double perFrame(const Area& area, const std::vector<Frame>& frames, int rounds,
                const std::function<void(QPainter&, const Frame&)>& paint) {
    QImage image = surface(area);
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (const Frame& frame : frames) {
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paint(painter, frame);
        }
        best = std::min(best, clock.nsecsElapsed() / 1e6 / static_cast<double>(frames.size()));
    }
    return best;
}

// The baseline: the three paths, complete, stroked once with the mark's pen and nothing else.
void paintPlainStroke(QPainter& painter, const Area& area) {
    const double scale = area.logical / LogoPainter::designSize;
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgba(brandAccentArgb), LogoPainter::strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const QPainterPath& path :
         {LogoPainter::path1(), LogoPainter::path2(), LogoPainter::path3()}) {
        painter.drawPath(path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<Frame> tracing = tracingFrames();
    const std::vector<Frame> breathing = breathingFrames();

    std::printf("logo_mark: %zu tracing and %zu breathing frames, best of %d rounds\n",
                tracing.size(), breathing.size(), rounds);
    std::printf("%-12s | %10s | %-9s | %12s %7s | %12s %7s\n", "area", "plain ms", "phase",
                "cached ms", "ratio", "afresh ms", "ratio");
    for (const Area& area : {Area{240, 1.0}, Area{240, 1.5}}) {
        const QSizeF size(area.logical, area.logical);
        const double plain =
            perFrame(area, {Frame{1.0, 0.0}}, rounds * 50,
                     [&](QPainter& painter, const Frame&) { paintPlainStroke(painter, area); });
        struct Phase {
            const char* name;
            const std::vector<Frame>* frames;
        };
        for (const Phase& phase : {Phase{"tracing", &tracing}, Phase{"breathing", &breathing}}) {
            LogoGlowCache glows;
            const double cached =
                perFrame(area, *phase.frames, rounds, [&](QPainter& painter, const Frame& f) {
                    LogoPainter(f.progress, f.pulse).paint(painter, size, &glows);
                });
            const double afresh =
                perFrame(area, *phase.frames, rounds, [&](QPainter& painter, const Frame& f) {
                    LogoPainter(f.progress, f.pulse).paint(painter, size);
                });
            std::printf("%4d px %4.0f%% | %10.3f | %-9s | %12.3f %6.1fx | %12.3f %6.1fx\n",
                        area.logical, area.ratio * 100, plain, phase.name, cached, cached / plain,
                        afresh, afresh / plain);
        }
    }
    return 0;
}
