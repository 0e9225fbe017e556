// The connect control's pulse: it runs only while the control shows a tunnel that is up in a
// window on screen, so a client left in the tray or minimised draws no frames.

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>
#include <set>

#include "theme/theme.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

namespace {

// One connect control in an offscreen window, with the live theme the app provides.
class ControlWindow {
public:
    ControlWindow() {
        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        _engine.rootContext()->setContextProperty(QStringLiteral("theme"), &_theme);
        QQmlComponent component(&_engine);
        component.setData("import QtQuick\nimport Qvarn\nConnectButton {}", QUrl());
        _control.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!_control) {
            qWarning() << component.errorString();
            return;
        }
        _control->setParentItem(_window.contentItem());
        _window.resize(400, 400);
    }

    QQuickItem* control() const { return _control.get(); }
    QQuickWindow& window() { return _window; }
    bool pulsing() const {
        return _control->findChild<QObject*>(QStringLiteral("connectPulse"))
            ->property("running")
            .toBool();
    }

private:
    qvarn::QVTheme _theme;
    QQmlEngine _engine;
    QQuickWindow _window;
    std::unique_ptr<QQuickItem> _control;
};

enum class Shown { normal, minimised, hidden };

void place(QQuickWindow& window, Shown shown) {
    switch (shown) {
        case Shown::normal:
            window.showNormal();
            return;
        case Shown::minimised:
            window.showMinimized();
            return;
        case Shown::hidden:
            window.hide();
            return;
    }
}

}  // namespace

Q_DECLARE_METATYPE(Shown)

class TestConnectButton : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pulsesOnlyWhenConnectedOnScreen_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<bool>("pulsing");
        QTest::newRow("connected, shown") << "connected" << Shown::normal << true;
        QTest::newRow("connected, minimised") << "connected" << Shown::minimised << false;
        QTest::newRow("connected, hidden to the tray") << "connected" << Shown::hidden << false;
        QTest::newRow("disconnected, shown") << "disconnected" << Shown::normal << false;
        QTest::newRow("error, shown") << "error" << Shown::normal << false;
        QTest::newRow("disconnected, hidden") << "disconnected" << Shown::hidden << false;
    }

    void pulsesOnlyWhenConnectedOnScreen() {
        QFETCH(QString, state);
        QFETCH(Shown, shown);
        QFETCH(bool, pulsing);
        ControlWindow stage;
        QVERIFY(stage.control());
        stage.window().show();
        stage.control()->setProperty("vpnState", state);
        place(stage.window(), shown);
        QTRY_COMPARE(stage.pulsing(), pulsing);
    }

    // Back from the tray the pulse goes on from its rest, and the control at rest is unscaled.
    void pulseResumesWhenShownAgainAndRestsUnscaled() {
        ControlWindow stage;
        QVERIFY(stage.control());
        stage.window().show();
        stage.control()->setProperty("vpnState", "connected");
        QTRY_VERIFY(stage.pulsing());

        stage.window().hide();
        QTRY_VERIFY(!stage.pulsing());
        QCOMPARE(stage.control()->property("pulse").toDouble(), 0.0);

        stage.window().show();
        QTRY_VERIFY(stage.pulsing());

        stage.control()->setProperty("vpnState", "disconnected");
        QTRY_VERIFY(!stage.pulsing());
        auto* face = stage.control()->findChild<QQuickItem*>(QStringLiteral("connectFace"));
        QVERIFY(face);
        QCOMPARE(face->parentItem()->scale(), 1.0);
    }

    // The full 3 % pulse, shown in a handful of steps: a frame is drawn only when the step
    // changes, not at every tick of the animation.
    void pulseKeepsItsAmplitudeInFewSteps() {
        ControlWindow stage;
        QVERIFY(stage.control());
        stage.control()->setProperty("vpnState", "connected");  // never shown: no animation
        auto* disc =
            stage.control()->findChild<QQuickItem*>(QStringLiteral("connectFace"))->parentItem();
        std::set<double> scales;
        for (int tick = 0; tick <= 1000; ++tick) {
            stage.control()->setProperty("pulse", tick / 1000.0);
            scales.insert(disc->scale());
        }
        QCOMPARE(*scales.begin(), 1.0);
        QVERIFY(qAbs(*scales.rbegin() - 1.03) < 1e-9);
        QVERIFY2(scales.size() >= 10 && scales.size() <= 15,
                 qPrintable(QString::number(scales.size())));
    }
};

QTEST_MAIN(TestConnectButton)
#include "tst_connect_button.moc"
