#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQuickPaintedItem>

#include "widgets/logo_glow_cache.h"
#include "widgets/logo_painter.h"

namespace qvarn {

// Paints one frame of the brand mark into its whole box; the mark scales with the width.
class QVLogoCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(double pulse READ pulse WRITE setPulse NOTIFY pulseChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit QVLogoCanvas(QQuickItem* parent = nullptr);

    double progress() const { return _painter.progress(); }
    double pulse() const { return _painter.pulse(); }
    QColor color() const { return _painter.color(); }
    void setProgress(double progress);
    void setPulse(double pulse);
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void progressChanged();
    void pulseChanged();
    void colorChanged();

private:
    // Takes the next frame when it differs from the one shown; true when it did.
    bool replace(const LogoPainter& next);

    LogoPainter _painter;
    // The glows of earlier frames, for the frames that follow.
    LogoGlowCache _glows;
};

}  // namespace qvarn
