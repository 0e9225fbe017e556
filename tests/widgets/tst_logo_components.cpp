// The brand components as QML: logo with and without word mark, badge, animated mark.

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

#include "support/platform_doubles.h"
#include "theme/theme.h"
#include "widgets/logo_canvas.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

namespace {

// Loads one component into a shown offscreen window, with the live theme the app provides.
class Stage {
public:
    Stage() {
        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        _engine.rootContext()->setContextProperty(QStringLiteral("theme"), &_theme);
        _window.resize(400, 400);
        _window.show();
    }

    QQuickItem* load(const QByteArray& qml) {
        QQmlComponent component(&_engine);
        component.setData("import QtQuick\nimport Qvarn\n" + qml, QUrl());
        auto* item = qobject_cast<QQuickItem*>(component.create());
        if (item == nullptr) {
            qWarning() << component.errorString();
            return nullptr;
        }
        item->setParentItem(_window.contentItem());
        _items.emplace_back(item);
        return item;
    }

    // What the window shows now, rendered afresh.
    QImage grab() { return _window.grabWindow(); }

    template <typename T = QObject>
    static T* child(QObject* root, const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

private:
    qvarn::QVTheme _theme;
    QQmlEngine _engine;
    QQuickWindow _window;
    std::vector<std::unique_ptr<QQuickItem>> _items;
};

// How many pixels show the accent at full strength over the white window: the stroke's core
// while the mark is opaque, next to none once it has faded (only where strokes overlap).
int solidAccentPixels(const QImage& picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            count += pixel.red() > 240 && pixel.green() < 120 && pixel.blue() < 8 ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

class TestLogoComponents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void logoWithoutWordmarkIsTheSquarePictureAlone() {
        Stage stage;
        QQuickItem* logo = stage.load("QVLogo { size: 40 }");
        QVERIFY(logo);
        QTRY_COMPARE(logo->width(), 40.0);
        QCOMPARE(logo->height(), 40.0);
        auto* wordmark = Stage::child<QQuickItem>(logo, "qvLogoWordmark");
        QVERIFY(wordmark);
        QVERIFY(!wordmark->isVisible());
        auto* picture = Stage::child<QQuickItem>(logo, "qvLogoPicture");
        QCOMPARE(picture->width(), 40.0);
        QCOMPARE(picture->height(), 40.0);
    }

    void logoWithWordmarkFollowsThePictureAfterAGap() {
        Stage stage;
        QQuickItem* logo = stage.load("QVLogo { size: 22; showWordmark: true }");
        QVERIFY(logo);
        auto* wordmark = Stage::child<QQuickItem>(logo, "qvLogoWordmark");
        QVERIFY(wordmark->isVisible());
        QCOMPARE(wordmark->property("text").toString(), QStringLiteral("Qvarn"));
        const QFont font = wordmark->property("font").value<QFont>();
        QCOMPARE(font.pixelSize(), qRound(22 * 0.65));
        QCOMPARE(font.weight(), QFont::ExtraBold);
        QCOMPARE(font.letterSpacing(), 1.5);
        QTRY_COMPARE(wordmark->x(), 22 + 22 * 0.25);
        // Only as wide as the picture, the gap and the text.
        QCOMPARE(logo->width(), wordmark->x() + wordmark->width());
    }

    void badgeIsADarkTileWithTheBrandRadiusAndInset() {
        Stage stage;
        QQuickItem* badge = stage.load("QVLogoBadge { size: 110; radius: 10 }");
        QVERIFY(badge);
        QCOMPARE(badge->width(), 110.0);
        auto* tile = Stage::child<QQuickItem>(badge, "qvLogoBadgeTile");
        QCOMPARE(tile->property("radius").toDouble(), 28.0);
        QCOMPARE(tile->property("color").value<QColor>(), QColor::fromRgba(0xFF0A0A0B));
        auto* picture = Stage::child<QQuickItem>(badge, "qvLogoBadgePicture");
        QTRY_COMPARE(picture->x(), 110 * 0.12);
        QCOMPARE(picture->width(), 110 * (1 - 2 * 0.12));
        auto* shadow = Stage::child<QQuickItem>(badge, "qvLogoBadgeShadow");
        const QColor glow = shadow->property("color").value<QColor>();
        QCOMPARE(glow.rgb(), QColor::fromRgba(0xFFFF6A00).rgb());
        QVERIFY(qAbs(glow.alphaF() - 0.25) < 0.01);
        QCOMPARE(shadow->property("blurRadius").toDouble(), 32.0);
        // The shadow reaches out around the tile, centred on it.
        QVERIFY(shadow->x() < -30);
        QCOMPARE(shadow->x() * 2 + shadow->width(), 110.0);
    }

    void animatedLogoWaitsBeforeTracing() {
        Stage stage;
        QQuickItem* logo = stage.load("AnimatedQVLogo {}");
        QVERIFY(logo);
        QCOMPARE(logo->width(), 240.0);
        QCOMPARE(logo->height(), 240.0);
        auto* canvas = Stage::child<qvarn::QVLogoCanvas>(logo, "animatedLogoCanvas");
        QVERIFY(canvas);
        QCOMPARE(canvas->progress(), 0.0);
        QCOMPARE(canvas->color(), QColor::fromRgba(0xFFFF6A00));

        auto* draw = Stage::child(logo, "animatedLogoDraw");
        auto* start = Stage::child(logo, "animatedLogoStart");
        auto* pulse = Stage::child(logo, "animatedLogoPulse");
        QCOMPARE(draw->property("running").toBool(), false);
        QCOMPARE(draw->property("duration").toInt(), 2700);
        QCOMPARE(start->property("running").toBool(), true);
        QCOMPARE(start->property("interval").toInt(), 500);
        QCOMPARE(start->property("repeat").toBool(), false);
        // The pulse runs from the first frame, back and forth without end.
        QCOMPARE(pulse->property("running").toBool(), true);
        QCOMPARE(pulse->property("loops").toInt(), -1);

        // The pause ending starts the single forward run of the tracing.
        QVERIFY(QMetaObject::invokeMethod(start, "triggered"));
        QCOMPARE(draw->property("running").toBool(), true);
        QCOMPARE(draw->property("loops").toInt(), 1);
        QTRY_VERIFY(canvas->progress() > 0.0);
    }

    // What the window shows follows every change: nothing before the tracing, the full mark
    // once it ends, and a mark that fades as the pulse rises.
    void canvasRepaintsOnEveryChange() {
        Stage stage;
        QQuickItem* item =
            stage.load("QVLogoCanvas { width: 240; height: 240; color: \"#FF6A00\" }");
        auto* canvas = qobject_cast<qvarn::QVLogoCanvas*>(item);
        QVERIFY(canvas);
        QSignalSpy progress(canvas, &qvarn::QVLogoCanvas::progressChanged);
        QSignalSpy pulse(canvas, &qvarn::QVLogoCanvas::pulseChanged);
        QCOMPARE(solidAccentPixels(stage.grab()), 0);

        canvas->setProgress(1.0);
        canvas->setProgress(1.0);
        const int opaque = solidAccentPixels(stage.grab());
        canvas->setPulse(1.0);
        const int faded = solidAccentPixels(stage.grab());

        QVERIFY2(opaque > 500, qPrintable(QString::number(opaque)));
        QVERIFY2(faded < opaque / 4, qPrintable(QString("%1 of %2").arg(faded).arg(opaque)));
        QCOMPARE(progress.count(), 1);
        QCOMPARE(pulse.count(), 1);
    }
};

QTEST_MAIN(TestLogoComponents)
#include "tst_logo_components.moc"
