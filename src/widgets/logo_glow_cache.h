#pragma once

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <QTransform>
#include <array>
#include <functional>
#include <optional>

namespace qvarn {

// The blurred glow layers of the mark's three strokes, kept between frames by whoever paints
// the mark again and again. A layer is reused while its stroke is drawn to the same length, at
// the same place and scale on the same device, in the same colour: once a stroke is complete
// that is every frame, so the breathing mark is blurred once and only its opacity changes.
class LogoGlowCache {
public:
    struct Key {
        int stroke = 0;         // 0, 1, 2: which of the three paths
        double fraction = 0.0;  // how much of it is drawn
        QTransform world;       // design units to logical pixels
        double pixelRatio = 1.0;
        QRgb color = 0;
        bool operator==(const Key&) const = default;
    };

    // A glow in device pixels, placed at topLeft in logical pixels.
    struct Layer {
        QImage image;
        QPoint topLeft;
    };

    // The layer for key; render makes it when the kept one is for another key.
    const Layer& layer(const Key& key, const std::function<Layer()>& render);

private:
    struct Entry {
        Key key;
        Layer layer;
    };
    std::array<std::optional<Entry>, 3> _entries;
};

}  // namespace qvarn
