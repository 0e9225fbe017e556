#include "widgets/gaussian_blur.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <vector>

namespace qvarn {

namespace {

std::vector<float> kernelFor(double sigma) {
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double weight = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[static_cast<size_t>(i + radius)] = static_cast<float>(weight);
        sum += weight;
    }
    for (float& weight : kernel) {
        weight = static_cast<float>(weight / sum);
    }
    return kernel;
}

// The columns of one row that hold anything; empty when last < first.
struct Span {
    int first = 0;
    int last = -1;
    bool empty() const { return last < first; }
};

}  // namespace

// Transparent pixels add nothing to a sum, so both passes visit only the part of each row
// that can hold colour; every pixel still sums its neighbours in the same order, so the result
// is the same as blurring everything. The vertical pass runs along rows, which keeps the
// reads in memory order.
void gaussianBlur(QImage& image, double sigma) {
    if (image.isNull() || !(sigma > 0.0)) {
        return;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const std::vector<float> kernel = kernelFor(sigma);
    const int radius = static_cast<int>(kernel.size() / 2);
    const int width = image.width();
    const int height = image.height();
    const size_t stride = static_cast<size_t>(width) * 4;
    // Four channels per pixel, in the order of the 32-bit value: B, G, R, A on every host.
    std::vector<float> rows(stride * height, 0.0f);
    // Where each row of the horizontal result may be other than transparent.
    std::vector<Span> spread(static_cast<size_t>(height));

    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        Span drawn;
        for (int x = 0; x < width; ++x) {
            if (line[x] != 0) {
                drawn.first = drawn.empty() ? x : drawn.first;
                drawn.last = x;
            }
        }
        if (drawn.empty()) {
            continue;
        }
        Span& out = spread[static_cast<size_t>(y)];
        out = {std::max(0, drawn.first - radius), std::min(width - 1, drawn.last + radius)};
        float* row = &rows[static_cast<size_t>(y) * stride];
        for (int x = out.first; x <= out.last; ++x) {
            float sum[4] = {0, 0, 0, 0};
            const int from = std::max(drawn.first, x - radius);
            const int to = std::min(drawn.last, x + radius);
            for (int sx = from; sx <= to; ++sx) {
                const quint32 pixel = line[sx];
                if (pixel == 0) {
                    continue;
                }
                const float weight = kernel[static_cast<size_t>(sx - x + radius)];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += weight * static_cast<float>((pixel >> (8 * c)) & 0xFF);
                }
            }
            std::copy(sum, sum + 4, row + static_cast<size_t>(x) * 4);
        }
    }

    std::vector<float> sums(stride);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        const int from = std::max(0, y - radius);
        const int to = std::min(height - 1, y + radius);
        Span reach{width, -1};
        for (int sy = from; sy <= to; ++sy) {
            const Span span = spread[static_cast<size_t>(sy)];
            if (span.empty()) {
                continue;
            }
            reach = {std::min(reach.first, span.first), std::max(reach.last, span.last)};
            const float weight = kernel[static_cast<size_t>(sy - y + radius)];
            const float* in = &rows[static_cast<size_t>(sy) * stride];
            const size_t end = static_cast<size_t>(span.last + 1) * 4;
            for (size_t i = static_cast<size_t>(span.first) * 4; i < end; ++i) {
                sums[i] += weight * in[i];
            }
        }
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        std::fill(line, line + width, 0u);
        for (int x = reach.first; x <= reach.last; ++x) {
            const float* sum = &sums[static_cast<size_t>(x) * 4];
            // Rounding must not leave a colour channel above alpha: that is no valid
            // premultiplied pixel.
            const long alpha = std::clamp(std::lround(sum[3]), 0L, 255L);
            quint32 pixel = static_cast<quint32>(alpha) << 24;
            for (int c = 0; c < 3; ++c) {
                const long value = std::clamp(std::lround(sum[c]), 0L, alpha);
                pixel |= static_cast<quint32>(value) << (8 * c);
            }
            line[x] = pixel;
        }
    }
}

}  // namespace qvarn
