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

}  // namespace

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
    // Four channels per pixel, in the order of the 32-bit value: B, G, R, A on every host.
    std::vector<float> rows(static_cast<size_t>(width) * height * 4, 0.0f);

    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        float* out = &rows[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            const int from = std::max(0, x - radius);
            const int to = std::min(width - 1, x + radius);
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
            std::copy(sum, sum + 4, out + static_cast<size_t>(x) * 4);
        }
    }

    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        const int from = std::max(0, y - radius);
        const int to = std::min(height - 1, y + radius);
        for (int x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (int sy = from; sy <= to; ++sy) {
                const float weight = kernel[static_cast<size_t>(sy - y + radius)];
                const float* in = &rows[(static_cast<size_t>(sy) * width + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sum[c] += weight * in[c];
                }
            }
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
