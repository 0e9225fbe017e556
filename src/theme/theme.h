#pragma once

#include <QColor>
#include <QObject>
#include <QVariantAnimation>

#include "theme/text_styles.h"

namespace qvarn {

// The colour roles a theme is built from.
struct ColorScheme {
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor surfaceContainerHighest;
    QColor background;
    QColor onBackground;
};

// Everything a screen reads to draw itself in one theme.
struct ThemeData {
    ColorScheme scheme;
    QColor pageBackground;
    QColor appBarBackground;
    QColor appBarForeground;
    QColor divider;
};

// The live theme the QML reads. A change of theme blends every colour over 200 ms; the dark
// flag (which picks Material's own palette and the shell's fixed colours) turns halfway
// through, with the colours, never ahead of them.
class QVTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    // 0 light .. 1 dark, following the blend, for colours of one's own that should blend too.
    Q_PROPERTY(double darkness READ darkness NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY changed)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY changed)
    Q_PROPERTY(QColor appBarBackground READ appBarBackground NOTIFY changed)
    Q_PROPERTY(QColor appBarForeground READ appBarForeground NOTIFY changed)
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
    Q_PROPERTY(int titleSize READ titleSize CONSTANT)
    Q_PROPERTY(qvarn::QVTextStyles* text READ text CONSTANT)

public:
    static constexpr int changeAnimationMs = 200;

    explicit QVTheme(QObject* parent = nullptr);

    static ThemeData light();
    static ThemeData dark();
    static ThemeData build(const ColorScheme& scheme, bool isDark);

    // Switches to the given theme, blending from the colours now shown unless animate is false.
    void apply(const ThemeData& target, bool animate = true);
    const ThemeData& target() const { return _target; }

    bool isDark() const { return _shown.scheme.dark; }
    double darkness() const { return _darkness; }
    QColor primary() const { return _shown.scheme.primary; }
    QColor onPrimary() const { return _shown.scheme.onPrimary; }
    QColor secondary() const { return _shown.scheme.secondary; }
    QColor onSecondary() const { return _shown.scheme.onSecondary; }
    QColor error() const { return _shown.scheme.error; }
    QColor onError() const { return _shown.scheme.onError; }
    QColor surface() const { return _shown.scheme.surface; }
    QColor onSurface() const { return _shown.scheme.onSurface; }
    QColor surfaceContainerHighest() const { return _shown.scheme.surfaceContainerHighest; }
    QColor background() const { return _shown.scheme.background; }
    QColor onBackground() const { return _shown.scheme.onBackground; }
    QColor pageBackground() const { return _shown.pageBackground; }
    QColor appBarBackground() const { return _shown.appBarBackground; }
    QColor appBarForeground() const { return _shown.appBarForeground; }
    QColor divider() const { return _shown.divider; }
    QString fontFamily() const { return QStringLiteral("Inter"); }
    int cardRadius() const { return 20; }
    int buttonRadius() const { return 16; }
    int titleSize() const { return 18; }
    // The named text styles; the same in both themes.
    QVTextStyles* text() const { return QVTextStyles::instance(); }
    // "Colour X at N % opacity": alpha(theme.onSurface, 0.7).
    Q_INVOKABLE QColor alpha(const QColor& color, double opacity) const {
        return withAlpha(color, opacity);
    }

Q_SIGNALS:
    void changed();

private:
    void blend(double progress);

    ThemeData _from;
    ThemeData _target;
    ThemeData _shown;
    double _fromDarkness = 0.0;
    double _darkness = 0.0;
    QVariantAnimation _animation;
};

}  // namespace qvarn
