#include "theme/theme.h"

namespace qvarn {

namespace {

QColor argb(quint32 value) {
    // fromRgba keeps the top byte as alpha, which the QColor(QRgb) constructor would ignore.
    return QColor::fromRgba(value);
}

// The opacity replaces the alpha byte given in rgb.
QColor withOpacity(quint32 rgb, double opacity) {
    QColor color = argb(rgb);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor mix(const QColor& from, const QColor& to, double t) {
    // Straight line per channel: from 0.2 to 0.6 at t = 0.25 gives 0.3.
    auto lerp = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

ColorScheme mix(const ColorScheme& a, const ColorScheme& b, double t) {
    // The copy brings b's dark flag along, which blend overwrites afterwards. A colour added to
    // ColorScheme needs its own line below, or it would jump to b at the first step.
    ColorScheme out = b;
    out.primary = mix(a.primary, b.primary, t);
    out.onPrimary = mix(a.onPrimary, b.onPrimary, t);
    out.secondary = mix(a.secondary, b.secondary, t);
    out.onSecondary = mix(a.onSecondary, b.onSecondary, t);
    out.error = mix(a.error, b.error, t);
    out.onError = mix(a.onError, b.onError, t);
    out.surface = mix(a.surface, b.surface, t);
    out.onSurface = mix(a.onSurface, b.onSurface, t);
    out.surfaceContainerHighest = mix(a.surfaceContainerHighest, b.surfaceContainerHighest, t);
    out.background = mix(a.background, b.background, t);
    out.onBackground = mix(a.onBackground, b.onBackground, t);
    return out;
}

}  // namespace

// _from must stay declared before _target and _shown, which are copied from it.
QVTheme::QVTheme(QObject* parent) : QObject(parent), _from(light()), _target(_from), _shown(_from) {
    _animation.setDuration(changeAnimationMs);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    connect(&_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { blend(value.toDouble()); });
}

ThemeData QVTheme::light() {
    ColorScheme scheme;
    scheme.dark = false;
    scheme.primary = argb(0xFFFF6A00);
    scheme.onPrimary = Qt::white;
    scheme.secondary = argb(0xFFD94D00);
    scheme.onSecondary = Qt::white;
    scheme.error = argb(0xFFEF4444);
    scheme.onError = Qt::white;
    scheme.surface = argb(0xFFF6F6F8);
    scheme.onSurface = argb(0xFF0B0B0C);
    scheme.surfaceContainerHighest = argb(0xFFEFEFF3);
    scheme.background = Qt::white;
    scheme.onBackground = Qt::black;
    return build(scheme, false);
}

ThemeData QVTheme::dark() {
    ColorScheme scheme;
    scheme.dark = true;
    scheme.primary = argb(0xFFFF6A00);
    scheme.onPrimary = Qt::white;
    scheme.secondary = argb(0xFFFF8A2A);
    scheme.onSecondary = Qt::white;
    scheme.error = argb(0xFFEF4444);
    scheme.onError = Qt::white;
    scheme.surface = argb(0xFF141417);
    scheme.onSurface = argb(0xFFF5F5F7);
    scheme.surfaceContainerHighest = argb(0xFF1C1C21);
    scheme.background = argb(0xFF121212);
    scheme.onBackground = Qt::white;
    return build(scheme, true);
}

ThemeData QVTheme::build(const ColorScheme& scheme, bool isDark) {
    ThemeData data;
    data.scheme = scheme;
    data.pageBackground = isDark ? argb(0xFF0A0A0B) : QColor(Qt::white);
    data.appBarBackground = data.pageBackground;
    data.appBarForeground = scheme.onSurface;
    data.divider = isDark ? withOpacity(0xFF8A8A93, 0.15) : withOpacity(0xFF6F6F77, 0.20);
    return data;
}

void QVTheme::apply(const ThemeData& target, bool animate) {
    // Stopped before the end points change, since start() does nothing on an animation that is
    // already running.
    _animation.stop();
    _from = _shown;
    _fromDarkness = _darkness;
    _target = target;
    if (!animate) {
        // Lands on the target in one step, with a single changed signal.
        blend(1.0);
        return;
    }
    _animation.start();
}

void QVTheme::blend(double progress) {
    _shown.scheme = mix(_from.scheme, _target.scheme, progress);
    _shown.pageBackground = mix(_from.pageBackground, _target.pageBackground, progress);
    _shown.appBarBackground = mix(_from.appBarBackground, _target.appBarBackground, progress);
    _shown.appBarForeground = mix(_from.appBarForeground, _target.appBarForeground, progress);
    _shown.divider = mix(_from.divider, _target.divider, progress);
    // The flag has no in-between: it turns when the colours are nearer the new theme.
    _shown.scheme.dark = progress < 0.5 ? _from.scheme.dark : _target.scheme.dark;
    // Starts from the darkness last shown: turning back to light at 0.6 gives 0.3 halfway through.
    const double targetDarkness = _target.scheme.dark ? 1.0 : 0.0;
    _darkness = _fromDarkness + (targetDarkness - _fromDarkness) * progress;
    Q_EMIT changed();
}

}  // namespace qvarn
