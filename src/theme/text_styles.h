#pragma once

#include <QColor>
#include <QFont>
#include <QObject>

namespace qvarn {

// The named text styles every screen uses instead of pixel sizes: Inter in the type scale of
// the toolkit's current design system, the same in both themes. Labels are semi-bold (buttons,
// tabs, pills). Views take a style and change only what their own design asks for (weight,
// letter spacing).
class QVTextStyles : public QObject {
    Q_OBJECT
    Q_PROPERTY(QFont displaySmall READ displaySmall CONSTANT)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium CONSTANT)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(QFont titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(QFont titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(QFont titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(QFont bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(QFont labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(QFont labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(QFont labelSmall READ labelSmall CONSTANT)
    Q_PROPERTY(QFont appBarTitle READ appBarTitle CONSTANT)

public:
    static constexpr const char* family = "Inter";

    // The one set of styles of the process.
    static QVTextStyles* instance();

    static QFont displaySmall() { return style(36, QFont::Normal); }
    static QFont headlineMedium() { return style(28, QFont::Normal); }
    static QFont headlineSmall() { return style(24, QFont::Normal); }
    static QFont titleLarge() { return style(22, QFont::Normal); }
    static QFont titleMedium() { return style(16, QFont::Medium); }
    static QFont titleSmall() { return style(14, QFont::Medium); }
    static QFont bodyLarge() { return style(16, QFont::Normal); }
    static QFont bodyMedium() { return style(14, QFont::Normal); }
    static QFont bodySmall() { return style(12, QFont::Normal); }
    static QFont labelLarge() { return style(14, QFont::DemiBold); }
    static QFont labelMedium() { return style(12, QFont::DemiBold); }
    static QFont labelSmall() { return style(11, QFont::DemiBold); }
    static QFont appBarTitle() { return style(18, QFont::Bold); }

private:
    using QObject::QObject;
    static QFont style(int pixelSize, QFont::Weight weight);
};

// The colour at the given opacity (0 to 1, clamped), whatever opacity it had.
QColor withAlpha(const QColor& color, double opacity);

}  // namespace qvarn
