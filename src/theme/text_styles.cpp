#include "theme/text_styles.h"

#include <QJSEngine>
#include <algorithm>

namespace qvarn {

QVTextStyles* QVTextStyles::instance() {
    static QVTextStyles* const styles = [] {
        auto* created = new QVTextStyles();
        QJSEngine::setObjectOwnership(created, QJSEngine::CppOwnership);
        return created;
    }();
    return styles;
}

QFont QVTextStyles::style(int pixelSize, QFont::Weight weight) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    // Set, not left to the style: a control's own font would print button labels in capitals.
    font.setCapitalization(QFont::MixedCase);
    return font;
}

QColor withAlpha(const QColor& color, double opacity) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

}  // namespace qvarn
