#pragma once

// The real window (Main.qml) over an AppScope of the test's choosing, with helpers to find
// items by objectName and to tap and type like a user.

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/qvarn_app.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "vpn/vpn_service.h"

namespace qvarn::test {

class QmlShell {
public:
    // keepVpnService: the test has set up the VPN service itself (a simulated Windows host);
    // otherwise it is rebuilt over programs answered in memory.
    explicit QmlShell(AppScopeOverrides overrides, bool keepVpnService = false)
        : scope(std::make_unique<AppScope>(
              withScriptedPrograms(std::move(overrides), keepVpnService))),
          root(std::make_unique<QvarnApp>(*scope)) {
        root->load(engine);
    }
    ~QmlShell() { VpnService::clearInstance(); }

    QQuickWindow* window() const {
        return qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    }
    bool ready() const { return window() && QTest::qWaitForWindowExposed(window()); }

    template <typename T = QQuickItem>
    T* find(const QString& name) const {
        return window() ? window()->findChild<T*>(name) : nullptr;
    }
    // The first object of that name that is shown: a visible item or an open popup.
    QObject* shown(const QString& name) const {
        for (QObject* object : window()->findChildren<QObject*>(name)) {
            auto* item = qobject_cast<QQuickItem*>(object);
            if (item ? item->isVisible() : object->property("visible").toBool()) {
                return object;
            }
        }
        // Items made by a Repeater are not QObject children of the window, only of the scene.
        return shownItem(window()->contentItem(), name);
    }
    QString text(const QString& name) const {
        QObject* object = shown(name);
        return object ? object->property("text").toString() : QString();
    }
    bool isShown(const QString& name) const { return shown(name) != nullptr; }

    // Layouts are polished when the window draws its next frame; taps must wait for it, or they
    // land where an item was before the last change.
    void settleLayout() const {
        QSignalSpy frames(window(), &QQuickWindow::frameSwapped);
        window()->update();
        frames.wait(2000);
    }

    // A mouse click in the middle of the item, as the user would tap it.
    bool tap(QQuickItem* item) const {
        if (!item || !item->isVisible()) {
            return false;
        }
        settleLayout();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }
    bool tap(const QString& name) const { return tap(qobject_cast<QQuickItem*>(shown(name))); }
    // Focuses the item by a tap and types the (ASCII) text.
    void type(const QString& name, const QString& text) const {
        tap(name);
        for (const QChar character : text) {
            QTest::keyClick(window(), character.toLatin1());
        }
    }

    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QvarnApp> root;
    // Last, so the window and its screens go before the app they were bound to.
    QQmlApplicationEngine engine;

private:
    // The window opens on the splash, whose start-up sequence stops tunnels and asks for
    // administrator rights: both are answered in memory, never by programs of this machine.
    static AppScopeOverrides withScriptedPrograms(AppScopeOverrides overrides,
                                                  bool keepVpnService) {
        auto processes = std::make_shared<ScriptedProcessRunner>();
        if (!overrides.processRunner) {
            overrides.processRunner = processes;
        }
        if (!keepVpnService) {
            VpnService::resetInstance(VpnPlatform{processes, std::make_shared<FixedSystemInfo>(),
                                                  std::make_shared<RecordingSleeper>()});
        }
        return overrides;
    }

    static QQuickItem* shownItem(QQuickItem* root, const QString& name) {
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == name && child->isVisible()) {
                return child;
            }
            if (QQuickItem* found = shownItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
};

}  // namespace qvarn::test
