#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace qvarn {

// The soft shadow of a rounded box, painted without shader effects so it also shows with the
// software renderer. The item is larger than the box by `extent` on every side: place it with
// anchors.margins: -extent around the box it belongs to.
class QVBoxShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double blurRadius READ blurRadius WRITE setBlurRadius NOTIFY changed)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY changed)
    Q_PROPERTY(int extent READ extent NOTIFY changed)

public:
    explicit QVBoxShadow(QQuickItem* parent = nullptr);

    QColor color() const { return _color; }
    double blurRadius() const { return _blurRadius; }
    double cornerRadius() const { return _cornerRadius; }
    void setColor(const QColor& color);
    void setBlurRadius(double radius);
    void setCornerRadius(double radius);

    // The blur's standard deviation for a blur radius, as design tools define it.
    static double sigmaFor(double blurRadius);
    // How far the shadow reaches beyond the box.
    int extent() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void changed();

private:
    QImage render(const QSize& pixels, double ratio) const;

    QColor _color = Qt::black;
    double _blurRadius = 0;
    double _cornerRadius = 0;
    QImage _cached;
};

}  // namespace qvarn
