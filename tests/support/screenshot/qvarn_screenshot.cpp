// Renders routes of the client in the light and dark themes to PNG files, offscreen, with
// in-memory platform doubles. Usage:
//   qvarn_screenshot --out DIR [--size 440x780] [--settle-ms 600] ROUTE...
// Each route is written as DIR/<name>-light.png and DIR/<name>-dark.png.
//   qvarn_screenshot --out DIR --widgets
// writes the brand mark gallery (traced mark at several progress values, badge, logo) as
// DIR/widgets-light.png and DIR/widgets-dark.png, and the widget kit (buttons, text fields,
// tiles, badges, segmented controls, switch rows, section headers, error box, an open bottom
// sheet) as DIR/kit-light.png and DIR/kit-dark.png.
//   qvarn_screenshot --logo-asset FILE [--logo-size 512]
// renders the shipped logo picture from the drawn mark.
//   qvarn_screenshot --out DIR --scene NAME [--scene NAME...]
// renders a screen in a given state (a scene) against the backend stand-in, as
// DIR/<scene>-light.png and DIR/<scene>-dark.png; --scene list names them, --scene all
// renders every one.
//   qvarn_screenshot --out DIR --splash
// writes the splash with its mark fully drawn (splash-*.png) and the administrator screen
// (splash-admin-*.png).

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/program_setup.h"
#include "app/qvarn_app.h"
#include "app/tray_icon.h"
#include "app/tray_icons.h"
#include "connection/auto_mode.h"
#include "diagnosis/network_diagnosis.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/startup_settings.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "screens/login/login_screen.h"
#include "screens/referral/referral_screen.h"
#include "screens/servers/servers_screen.h"
#include "screens/settings/link_telegram_card.h"
#include "screens/settings/settings_screen.h"
#include "screens/split_tunneling/split_tunneling_screen.h"
#include "screens/subscription/subscription_screen.h"
#include "servers/ping.h"
#include "servers/transport_pref.h"
#include "session/session.h"
#include "support/backend/backend_stand_in.h"
#include "support/diagnosis/diagnosis_stand_ins.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "support/task_runner.h"
#include "theme/theme.h"
#include "theme/theme_provider.h"
#include "updates/updater.h"
#include "vpn/firewall/kill_switch.h"
#include "vpn/firewall/packet_filter.h"
#include "vpn/split/split_tunneling.h"
#include "vpn/vpn_service.h"
#include "widgets/logo_painter.h"

// Pulls the Qvarn QML module's plugin into this executable. A statically linked plugin that
// nothing refers to can be dropped by the linker, and then "import Qvarn" in the QML strings below
// would not resolve. The macro stands at global scope, outside the namespaces.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

namespace {

// The start-up sequence of "/" runs in every picture: its tunnel cleanup and administrator
// check are answered in memory, never by programs of this machine.
void useScriptedPlatform(qvarn::AppScopeOverrides& overrides,
                         const std::shared_ptr<qvarn::test::FixedSystemInfo>& system) {
    // One runner serves both the scope, through the overrides, and the VPN service, so a program
    // started by either is answered by the same double. The overrides have to be complete before
    // the scope is constructed, which is why callers run this first.
    auto processes = std::make_shared<qvarn::test::ScriptedProcessRunner>();
    overrides.processRunner = processes;
    // The VPN service is one instance for the whole process, while many pictures are rendered in
    // one run. Replacing it here gives each picture a service built over its own doubles. It gets
    // a separate sleeper without hold, so its waits end on the next loop turn even in a scene
    // whose own sleeper holds them.
    qvarn::VpnService::resetInstance(
        qvarn::VpnPlatform{processes, system, std::make_shared<qvarn::test::RecordingSleeper>()});
}

// Turns a route into a file name: each run of other characters becomes one underscore and a
// leading one is dropped. "/subscription?plan=y1" becomes "_subscription_plan_y1" and then
// "subscription_plan_y1". "/" becomes "_", then an empty string, and is named "root".
QString fileStem(const QString& route) {
    QString stem = route;
    stem.replace(QRegularExpression("[^A-Za-z0-9]+"), "_");
    stem = stem.mid(stem.startsWith('_') ? 1 : 0);
    return stem.isEmpty() ? QStringLiteral("root") : stem;
}

// Runs a nested event loop for the full time, so animations, layout and pending work go on
// meanwhile. It has no condition to end early; use spinFor() where there is something definite to
// wait for.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The root's window at the given size; null when it did not load.
QQuickWindow* loadWindow(qvarn::QvarnApp& root, QQmlApplicationEngine& engine, const QSize& size) {
    // The engine owns the objects it creates, so the window returned here is valid only while the
    // caller keeps the engine. A failed load leaves the list of root objects empty, and a root
    // that is not a window makes the cast give null; callers treat both the same way.
    root.load(engine);
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window != nullptr) {
        window->resize(size);
    }
    return window;
}

// Renders one plain route without a backend. The stores are fresh and in memory, so the picture
// starts signed out with default settings, and the API address is a loopback port. Settings are
// gathered first, then the scope, the application root and the engine are built over them, and the
// window is grabbed once the settle time has passed.
bool render(const QString& route, qvarn::AppThemeMode mode, const QSize& size, int settleMs,
            const QDir& out) {
    qvarn::AppScopeOverrides overrides;
    overrides.settingsStore = std::make_shared<qvarn::test::MemorySettingsStore>();
    overrides.secretStore = std::make_shared<qvarn::test::MemorySecretStore>();
    auto system = std::make_shared<qvarn::test::FixedSystemInfo>();
    system->supportFolder = QDir::tempPath();
    overrides.systemInfo = system;
    useScriptedPlatform(overrides, system);
    overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
    overrides.diagnosisEndpoints = qvarn::DiagnosisEndpoints::closedOnLoopback();
    // The scope, the root and the engine are declared in this order so that they are destroyed in
    // reverse: the QML objects go first, while the states and providers they are bound to still
    // exist.
    qvarn::AppScope scope(overrides);
    // Set before the window is loaded, so the first frame already has the requested colours and no
    // change of theme is caught half way.
    scope.themeProvider().set(mode);

    qvarn::QvarnApp root(scope);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadWindow(root, engine, size);
    if (window == nullptr) {
        return false;
    }
    // The window starts at "/", so that route needs no navigation; the others replace it here.
    if (route != "/") {
        root.router()->go(route);
    }
    settle(settleMs);
    const QString name = fileStem(route) + "-" + qvarn::appThemeModeName(mode) + ".png";
    // grabWindow() returns an image of the current content. Saving fails for a null image as it
    // does for an unwritable path, and the result travels up to the exit code of the program.
    const bool saved = window->grabWindow().save(out.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(out.filePath(name)));
    return saved;
}

// The brand mark on a transparent square, cropped around the mark and its glow.
bool renderLogoAsset(const QString& file, int edge) {
    // The crop is given in the mark's design coordinates: a square of 560 around the centre
    // (388.6, 401.5), so its left edge is 388.6 - 280 = 108.6 and its top 401.5 - 280 = 121.5.
    // What lies outside this square of the design falls outside the image.
    constexpr double cropEdge = 560.0;
    constexpr double cropLeft = 388.6 - cropEdge / 2;
    constexpr double cropTop = 401.5 - cropEdge / 2;
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before the painter blends onto it.
    // An edge of 0, as from a size that is not a number, gives a null image, and save() then
    // reports the failure.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved.
        QPainter painter(&image);
        // Maps the crop onto the image. With an edge of 512 the scale is 512 / 560, about 0.914,
        // so the origin moves by about -99.3 and -111.1 pixels and the whole design square is
        // drawn at that scale, with the crop's corner landing on pixel (0, 0).
        const double scale = edge / cropEdge;
        painter.translate(-cropLeft * scale, -cropTop * scale);
        const double design = qvarn::LogoPainter::designSize * scale;
        qvarn::LogoPainter(1.0, 0.0).paint(painter, QSizeF(design, design));
    }
    const bool saved = image.save(file);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
    return saved;
}

// QML loaded from memory by renderGallery(), which supplies the "theme" object it reads. The
// window keeps the size written here; the --size option does not reach it. Each pair in the model
// is progress and pulse. The eight frames fill two rows of four: 4 * 150 + 3 * 12 = 636 pixels,
// which with the left margin of 24 fits the width of 720.
const char* const widgetGallery = R"(
import QtQuick
import QtQuick.Window
import Qvarn

Window {
    width: 720
    height: 900
    visible: true
    color: theme.pageBackground

    component Caption: Text {
        color: theme.onSurface
        font.family: theme.fontFamily
        font.pixelSize: 13
    }

    Column {
        x: 24
        y: 20
        spacing: 14

        Caption { text: "AnimatedQVLogo frames: progress / pulse" }
        Grid {
            columns: 4
            spacing: 12
            Repeater {
                model: [[0, 0], [0.1, 0], [0.2, 0], [0.35, 0], [0.5, 0], [0.75, 0], [1, 0], [1, 1]]
                Column {
                    spacing: 2
                    QVLogoCanvas {
                        width: 150
                        height: 150
                        progress: modelData[0]
                        pulse: modelData[1]
                    }
                    Caption { text: modelData[0] + " / " + modelData[1] }
                }
            }
        }

        Caption { text: "QVLogoBadge 90 and 110; QVLogo 40, and 22 with word mark" }
        Row {
            spacing: 48
            leftPadding: 40
            topPadding: 30
            bottomPadding: 30
            QVLogoBadge { size: 90; anchors.verticalCenter: parent.verticalCenter }
            QVLogoBadge { size: 110; anchors.verticalCenter: parent.verticalCenter }
            QVLogo { size: 40; anchors.verticalCenter: parent.verticalCenter }
            QVLogo { size: 22; showWordmark: true; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
)";

// Loaded like the gallery above. Material's own theme and accent are bound to "theme" as well, so
// controls drawn by the Material style change with the light and dark pictures. The two columns
// take 400 + 32 + 400 = 832 of the 852 pixels available, and both are aligned to the top because
// their heights differ. The sheet at the end opens itself on completion, so the settle time has to
// cover its opening too.
const char* const kitGallery = R"qml(
import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls.Material
import Qvarn

Window {
    width: 900
    height: 1000
    visible: true
    color: theme.pageBackground
    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.accent: theme.primary

    component Caption: QVText {
        textStyle: theme.text.labelMedium
        color: theme.alpha(theme.onSurface, 0.5)
    }

    RowLayout {
        x: 24
        y: 20
        width: parent.width - 48
        spacing: 32

        ColumnLayout {
            Layout.preferredWidth: 400
            Layout.alignment: Qt.AlignTop
            spacing: 10

            Caption { text: "QVText: theme.text styles" }
            QVText { text: "headlineSmall 800"; textStyle: theme.text.headlineSmall; font.weight: Font.ExtraBold }
            QVText { text: "titleLarge"; textStyle: theme.text.titleLarge }
            QVText { text: "titleSmall bold"; textStyle: theme.text.titleSmall; font.weight: Font.Bold }
            QVText { text: "bodyMedium at 70 %"; color: theme.alpha(theme.onSurface, 0.7) }
            QVText { text: "bodySmall"; textStyle: theme.text.bodySmall }

            Caption { text: "QVFilledButton, QVOutlinedButton, QVTextButton: busy, disabled" }
            QVFilledButton { Layout.fillWidth: true; text: "Войти через ТГ"; iconName: "telegram" }
            RowLayout {
                Layout.fillWidth: true
                QVFilledButton { Layout.fillWidth: true; text: "Войти"; busy: true }
                QVFilledButton { Layout.fillWidth: true; text: "Недоступно"; enabled: false }
            }
            QVOutlinedButton { Layout.fillWidth: true; text: "Открыть Telegram ещё раз" }
            QVTextButton { Layout.alignment: Qt.AlignHCenter; text: "Нет аккаунта — зарегистрироваться" }

            Caption { text: "QVTextField: empty, filled, password" }
            QVTextField { Layout.fillWidth: true; label: "Email"; iconName: "mail" }
            QVTextField { Layout.fillWidth: true; label: "Email"; iconName: "mail"; text: "anna@example.com" }
            QVTextField { Layout.fillWidth: true; label: "Пароль"; iconName: "lock"; password: true; text: "secret" }

            Caption { text: "QVErrorBox" }
            QVErrorBox { Layout.fillWidth: true; text: "Неверный email или пароль" }
        }

        ColumnLayout {
            Layout.preferredWidth: 400
            Layout.alignment: Qt.AlignTop
            spacing: 10

            Caption { text: "QVSegmentedControl: tabs; pills with a locked one" }
            QVSegmentedControl {
                Layout.fillWidth: true
                currentValue: "telegram"
                model: [{ value: "telegram", label: "Telegram", iconName: "telegram" },
                        { value: "email", label: "Email", iconName: "mail" }]
            }
            QVSegmentedControl {
                Layout.fillWidth: true
                currentValue: "light"
                model: [{ value: "system", label: "Системная", iconName: "brightnessAuto" },
                        { value: "light", label: "Светлая", iconName: "sun" },
                        { value: "dark", label: "Тёмная", iconName: "moon" }]
            }
            QVSegmentedControl {
                Layout.fillWidth: true
                currentValue: "auto"
                model: [{ value: "auto", label: "Авто" }, { value: "tcp", label: "TCP", locked: true }]
            }

            QVSectionHeader { text: "Подключение" }
            QVListTile {
                Layout.fillWidth: true
                iconName: "info"; iconTile: true
                title: "О приложении"; subtitle: "Halvern · контакты · версия"; chevron: true
            }
            QVListTile {
                Layout.fillWidth: true
                iconName: "telegram"
                title: "Очень длинное название, которое не помещается в одну строку"
                subtitle: "для оплаты подписки"
                trailing: Component { QVBadge { text: "42 ms"; tone: "#22C55E" } }
            }
            QVCard {
                Layout.fillWidth: true
                implicitHeight: switches.implicitHeight + 16
                ColumnLayout {
                    id: switches
                    x: 16; y: 8
                    width: parent.width - 32
                    QVSwitchRow { Layout.fillWidth: true; title: "Автопродление"; checked: true }
                    QVSwitchRow { Layout.fillWidth: true; title: "Напомнить о продлении"
                                  subtitle: "Бот напомнит за 24 часа"; busy: true }
                }
            }

            Caption { text: "QVBadge: tinted, filled, with icon" }
            Row {
                spacing: 8
                QVBadge { text: "Популярный" }
                QVBadge { text: "Максимальная выгода"; filled: true }
                QVBadge { text: "VLESS"; tone: "#3B82F6"; iconName: "lock" }
            }
        }
    }

    QVBottomSheet {
        id: sheet
        sheetName: "gallery"
        Component.onCompleted: open()
        QVText { text: "Состояние сети"; textStyle: theme.text.titleLarge; font.weight: Font.Bold }
        Item { implicitHeight: 6 }
        QVText { Layout.fillWidth: true; wrapMode: Text.Wrap
                 text: "QVBottomSheet: modal, closes on a tap outside, a drag down or Escape." }
        Item { implicitHeight: 18 }
        QVFilledButton { Layout.fillWidth: true; text: "Проверить снова"; iconName: "refresh" }
    }
}
)qml";

// Renders a QML string without an application scope. What the strings rely on is therefore
// prepared here: the bundled fonts, the theme object and the import path of the module. The
// picture is named after the stem and the mode, for example "kit-dark.png".
bool renderGallery(const char* qml, const QString& stem, qvarn::AppThemeMode mode, int settleMs,
                   const QDir& out) {
    qvarn::registerBundledFonts();
    // Declared before the engine, so it outlives the QML objects whose bindings read it.
    qvarn::QVTheme theme;
    theme.apply(
        mode == qvarn::AppThemeMode::dark ? qvarn::QVTheme::dark() : qvarn::QVTheme::light(),
        false);
    QQmlApplicationEngine engine;
    // The module's files are compiled into the program's resources under this path; without it the
    // engine would not look there for "import Qvarn".
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Has to precede loadData(): the bindings are evaluated while the objects are created, and
    // "theme" would be undefined in them.
    engine.rootContext()->setContextProperty(QStringLiteral("theme"), &theme);
    engine.loadData(qml);
    // A mistake in the QML leaves no root object. The engine prints its own messages, and the
    // picture counts as failed.
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (window == nullptr) {
        return false;
    }
    settle(settleMs);
    const QString name = stem + "-" + qvarn::appThemeModeName(mode) + ".png";
    const bool saved = window->grabWindow().save(out.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(out.filePath(name)));
    return saved;
}

// The first result is kept in a variable and stands on the right of the &&, so the second gallery
// is drawn even when the first one failed.
bool renderWidgets(qvarn::AppThemeMode mode, int settleMs, const QDir& out) {
    const bool brand = renderGallery(widgetGallery, QStringLiteral("widgets"), mode, settleMs, out);
    return renderGallery(kitGallery, QStringLiteral("kit"), mode, settleMs, out) && brand;
}

// --- scenes: a screen in a chosen state, against the backend stand-in

void addSceneServers(qvarn::test::BackendStandIn& backend) {
    // Scenes refer to these servers by position or by code, so a change here has to be carried
    // into them: home-pinned and servers-list take index 1, home-transport-dialog takes index 2,
    // and home-snack names "de-fra-1". The third entry lists "ws" and "grpc" but not "tcp", which
    // is the preference the transport dialog scene sets.
    const struct {
        const char* code;
        const char* country;
        const char* city;
        const char* flag;
        const char* type;
        QStringList transports;
    } servers[] = {
        {"nl-ams-1", "Нидерланды", "Амстердам", "🇳🇱", "stelm", {}},
        {"de-fra-1", "Германия", "Франкфурт", "🇩🇪", "awg", {}},
        {"se-sto-1", "Швеция", "Стокгольм", "🇸🇪", "xray", {"ws", "grpc"}},
    };
    for (const auto& seed : servers) {
        qvarn::test::backend::Server server;
        server.code = QString::fromUtf8(seed.code);
        server.country = QString::fromUtf8(seed.country);
        server.city = QString::fromUtf8(seed.city);
        server.flagEmoji = QString::fromUtf8(seed.flag);
        // A loopback address, so a latency measurement or connection attempt made by a scene does
        // not leave this machine.
        server.endpoint = QStringLiteral("127.0.0.1:9");
        server.type = QString::fromUtf8(seed.type);
        server.availableTransports = seed.transports;
        backend.addServer(server);
    }
}

struct SceneWorld {
    qvarn::test::BackendStandIn& backend;
    qvarn::QvarnApp& root;
    QQmlApplicationEngine& engine;
    QQuickWindow& window;

    qvarn::LoginScreenState* login() const { return window.findChild<qvarn::LoginScreenState*>(); }
    qvarn::HomeScreenState* home() const { return window.findChild<qvarn::HomeScreenState*>(); }
    qvarn::ServersScreenState* servers() const {
        return window.findChild<qvarn::ServersScreenState*>();
    }
    qvarn::SettingsScreenState* settings() const {
        return window.findChild<qvarn::SettingsScreenState*>();
    }
};

// One entry of the table in scenes(). renderScene() prepares the backend and the network, opens
// the route, calls setUp, and takes the picture only if that returned true. Entries are written as
// brace lists without field names, so the order of the fields is part of the table's format, and
// an entry that leaves out the network falls back to closed ports.
struct Scene {
    QString route;
    // Puts the screen into the state of the picture; false when it could not.
    std::function<bool(SceneWorld&)> setUp;
    // The network the diagnosis meets; none: every site a closed port.
    std::optional<qvarn::test::StandInNetwork::Kind> network;
};

// The wait used by the scenes. It gives up after 10 seconds by default; the false then passes
// through setUp to renderScene(), which reports that the scene did not come about instead of
// saving a picture of the wrong state.
bool spinFor(const std::function<bool()>& condition, int limitMs = 10000) {
    return qvarn::test::spinUntil(condition, limitMs);
}

// The route is opened just before setUp runs, and the screen's state may appear only after some
// turns of the loop. Scenes call this before they use world.login(), which the later steps
// dereference unchecked.
bool loginReady(SceneWorld& world) {
    return spinFor([&] { return world.login() != nullptr; });
}

// The e-mail tab with the form filled in.
void fillEmailForm(SceneWorld& world, const QString& password) {
    // The address is that of the account renderScene() creates, so the password alone decides how
    // a submitted form ends: the account's own is "correct-pass", and the scene that wants a
    // refusal passes another.
    world.login()->selectMode(QStringLiteral("email"));
    world.login()->setEmailText(QStringLiteral("anna@example.com"));
    world.login()->setPasswordText(password);
}

// The home screen of the signed-in account with its server list loaded.
bool homeReady(SceneWorld& world) {
    // The null check comes first, and the other two conditions are reached once the screen exists.
    // Scenes that passed this may dereference world.home() and the value of the server list
    // without asking again.
    return spinFor([&] {
        return world.home() != nullptr && world.root.scope().sessionProvider().signedIn() &&
               world.root.scope().serversFutureProvider().value().has_value();
    });
}

// The tunnel reads as up. Only the published state changes: the home screen and the diagnosis
// follow it as they would a real tunnel.
bool showTunnelUp(SceneWorld& world) {
    // Needs the home screen to exist, so it comes after homeReady() or homeDiagnosed(). No tunnel
    // program is started; the wait below ends when the screen itself reports the new state.
    Q_EMIT qvarn::VpnService::instance().stateStream(qvarn::VpnState::connected);
    return spinFor([&] { return world.home()->shownState() == qvarn::VpnState::connected; });
}

// The home screen once the diagnosis has come to a verdict.
bool homeDiagnosed(SceneWorld& world) {
    // The verdict depends on the network named in the scene's entry, or on closed loopback ports
    // when it names none. The servers are required too, because homeReady() is checked first.
    return homeReady(world) && spinFor([&] {
               return world.root.scope().networkDiagnosisProvider().state().diagnosis.has_value();
           });
}

// The home screen of a start without the backend: the account of the last successful load.
bool homeFromSavedAccount(SceneWorld& world) {
    // The order makes the state. homeReady() proves a complete load with the backend reachable,
    // and only then is the backend blocked. Blocking it earlier would leave no successful load to
    // fall back on.
    if (!homeReady(world) || !world.backend.setBlock(qvarn::test::BackendStandIn::Block::refused)) {
        return false;
    }
    // This second start-up is not awaited. It makes progress while spinFor() runs the loop, and
    // the wait ends when the screen says it shows the saved account.
    world.root.scope().sessionProvider().bootstrap();
    return spinFor([&] { return world.home()->showingSavedAccount(); });
}

// Checks the "opened" property and not just the object, since a sheet can exist in the tree while
// it is closed. A missing object or property counts as not open, so the wait simply goes on until
// its limit.
bool sheetOpen(SceneWorld& world, const QString& objectName) {
    return spinFor([&] {
        auto* sheet = world.window.findChild<QObject*>(objectName);
        return sheet && sheet->property("opened").toBool();
    });
}

// A dialog is recognised by the same property as a sheet, under the one object name used for the
// application's dialogs.
bool dialogOpen(SceneWorld& world) {
    return sheetOpen(world, QStringLiteral("appDialog"));
}

// The home screen while a diagnosis run is in progress.
bool homeChecking(SceneWorld& world) {
    // The run has to be still in progress after the account and the servers have loaded. The
    // scenes that use this are therefore paired with the network kind "checking" in the table.
    return homeReady(world) &&
           spinFor([&] { return world.root.scope().networkDiagnosisProvider().loading(); });
}

// Expects the home screen to exist already; callers put homeReady() or a check built on it in
// front with &&, which also stops the chain when the screen did not come.
bool openDiagnosisSheet(SceneWorld& world) {
    world.home()->showNetworkDiagnosis();
    return sheetOpen(world, QStringLiteral("networkDiagnosisSheet"));
}

// Waits for the same flag whether the release is recommended or optional. Which of the two banners
// is drawn follows from the policy that renderScene() derives from the scene's name.
bool homeWithBanner(SceneWorld& world) {
    return homeReady(world) &&
           spinFor([&] { return world.root.scope().updaterProvider().hasOptionalBanner(); });
}

bool updateRequired(SceneWorld& world) {
    return spinFor([&] { return world.root.scope().updaterProvider().blocksApp(); });
}

// The split tunnelling screen with a few sites and programs listed, on the given tab with that
// tab's mode set; on the applications tab the manual entry is open unless all traffic goes
// through the tunnel.
std::function<bool(SceneWorld&)> splitScene(int tab, qvarn::SplitMode mode) {
    // Returns a function for the scene table. The values are captured by copy, because the table
    // keeps the function long after this call has returned and its parameters are gone.
    return [tab, mode](SceneWorld& world) {
        qvarn::SplitTunnelingScreenState* screen = nullptr;
        // The search doubles as the wait: the lambda stores what it found in the variable outside,
        // so once it succeeds the pointer is set and needs no second lookup.
        if (!spinFor([&] {
                screen = world.window.findChild<qvarn::SplitTunnelingScreenState*>();
                return screen != nullptr;
            })) {
            return false;
        }
        qvarn::SplitNotifier& split = world.root.scope().splitProvider();
        for (const char* site : {"youtube.com", "instagram.com", "chatgpt.com"}) {
            split.addSite(QString::fromUtf8(site));
        }
        for (const char* app : {"telegram.exe", "steam.exe"}) {
            split.addApp(QString::fromUtf8(app));
        }
        // Tab 0 holds the sites and the other one the applications, each with a mode of its own.
        // Only the mode of the shown tab is set; the other keeps its default. With splitScene(1,
        // excludeListed) the manual entry opens, with splitScene(1, allTraffic) it stays closed.
        if (tab == 0) {
            split.setSiteMode(mode);
        } else {
            split.setAppMode(mode);
            screen->setManualAppOpen(mode != qvarn::SplitMode::allTraffic);
        }
        screen->selectTab(tab);
        return true;
    };
}

// The servers screen of the signed-in account with its list in the given state.
bool serversShowing(SceneWorld& world, const QString& listState) {
    // The state comes from the backend as renderScene() prepared it: a delayed answer for
    // "loading", a refusal for "error", no servers for "empty". Any other state at the end of the
    // limit fails the scene.
    return spinFor(
        [&] { return world.servers() != nullptr && world.servers()->listState() == listState; });
}

// The settings of the signed-in account, with the device list in the given state and scrolled
// down to it when asked.
bool settingsShowing(SceneWorld& world, const QString& devicesState, bool scrollToDevices) {
    // The conditions are checked together, so the picture is not taken while the account, the
    // servers or the devices are still arriving. The device state is compared by name, and a scene
    // with no devices prepared has to ask for "empty".
    if (!spinFor([&] {
            return world.settings() != nullptr && world.root.scope().sessionProvider().signedIn() &&
                   world.root.scope().serversFutureProvider().value().has_value() &&
                   world.settings()->devicesState() == devicesState;
        })) {
        return false;
    }
    if (scrollToDevices) {
        settle(100);  // the column has its height once it was laid out
        auto* scroll = world.window.findChild<QQuickItem*>(QStringLiteral("settingsScroll"));
        // The named item is a scroll view whose contentItem is the flickable that really moves. If
        // either is missing the scene fails, since an unscrolled picture would not show the
        // devices.
        auto* flickable = scroll ? scroll->property("contentItem").value<QQuickItem*>() : nullptr;
        if (flickable == nullptr) {
            return false;
        }
        // The largest offset is the content's height minus the visible height: 1500 of content in
        // a view of 780 gives 720. Content shorter than the view gives a negative number, which
        // the next line raises to 0.
        const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
        flickable->setProperty("contentY", std::max<qreal>(0, end));
    }
    return true;
}

// The first account signs out from the settings and the second, without a subscription or
// devices, signs in by e-mail and opens the settings: they show only what is the second's.
bool nextAccountSettings(SceneWorld& world) {
    // The first account's devices must really be on screen before it signs out. Otherwise the
    // picture could not tell whether its data was cleared or had never been loaded.
    if (!settingsShowing(world, QStringLiteral("list"), false)) {
        return false;
    }
    // No subscription is set and no devices are added for this account, so the "empty" device list
    // awaited at the end can only be its own.
    qvarn::test::backend::Account next;
    next.email = QStringLiteral("nosub@qvarn.app");
    next.password = QStringLiteral("nosub-pass");
    next.firstName = QStringLiteral("Борис");
    world.backend.addAccount(next);

    // Signing out and signing in both finish on the event loop, so each step waits for the screen
    // it leads to before the next one uses it.
    world.settings()->signOut();
    if (!spinFor([&] { return world.login() != nullptr; })) {
        return false;
    }
    world.login()->selectMode(QStringLiteral("email"));
    world.login()->setEmailText(next.email);
    world.login()->setPasswordText(next.password);
    world.login()->submit();
    if (!spinFor([&] { return world.home() != nullptr; })) {
        return false;
    }
    // Opened only once the home screen exists, which shows that the sign-in was accepted and the
    // application has finished moving there.
    world.root.router()->push(QStringLiteral("/settings"));
    return settingsShowing(world, QStringLiteral("empty"), true);
}

// Scrolls the settings so that the named card stands `above` pixels below the top.
bool scrollSettingsTo(SceneWorld& world, const QString& cardName, qreal above) {
    // Finds the flickable behind the scroll view in the same way as settingsShowing(), and the
    // card by its object name. A name that matches nothing fails the scene.
    auto* scroll = world.window.findChild<QQuickItem*>(QStringLiteral("settingsScroll"));
    auto* flickable = scroll ? scroll->property("contentItem").value<QQuickItem*>() : nullptr;
    auto* card = world.window.findChild<QQuickItem*>(cardName);
    if (flickable == nullptr || card == nullptr) {
        return false;
    }
    // Measured against the content item, which moves together with the card, so the result does
    // not depend on how far the view is scrolled already.
    const qreal cardTop =
        card->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
    // Keeps the target within the scrollable range. With 240 above and an end of 720, a card at
    // 900 gives 660, while a card at 1200 would need 960 and stops at 720, so it stands lower in
    // the view. Raising the upper bound to 0 matters for short content, because std::clamp needs
    // bounds in ascending order.
    const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
    flickable->setProperty("contentY",
                           std::clamp<qreal>(cardTop - above, 0, std::max<qreal>(0, end)));
    return true;
}

// The settings scrolled to the start-up switches, connect at start chosen.
bool settingsStartupShowing(SceneWorld& world) {
    // "empty" matches what renderScene() prepares: this scene is not among those given devices.
    // Adding devices for it there would make this wait run out.
    if (!settingsShowing(world, "empty", false)) {
        return false;
    }
    world.root.scope().startupSettingsProvider().setConnectOnStart(true);
    settle(100);  // the column has its height once it was laid out
    return scrollSettingsTo(world, QStringLiteral("startupCard"), 240);
}

// The kill switch at "всегда" with the LAN let through, its card scrolled into view.
bool settingsKillSwitchShowing(SceneWorld& world) {
    if (!settingsShowing(world, "empty", false)) {
        return false;
    }
    // The level and the LAN permission go through the real notifier, so the card shows what a
    // user's choice would show. The rules this produces reach the filter engine that renderScene()
    // puts into the overrides.
    qvarn::KillSwitchNotifier& killSwitch = world.root.scope().killSwitchProvider();
    killSwitch.setLevel(qvarn::KillSwitchLevel::always);
    killSwitch.setAllowLan(true);
    // Gives the column time to be laid out after the two changes, before the card's position is
    // measured.
    settle(100);
    return scrollSettingsTo(world, QStringLiteral("killSwitchCard"), 200);
}

// --- the plan and referral scenes: a signed-in account, three plans, referral figures

bool isPlanScene(const QString& name) {
    // Decides two things in renderScene(): whether plans and referral figures are prepared, and
    // whether the session tokens are stored. A new scene whose name starts with "subscription-"
    // gets both without further code.
    return name.startsWith(QLatin1String("subscription-")) || name == QLatin1String("referral");
}

// Changes the account in place, so it has to run before the account is handed to the backend. The
// plans go to the backend directly.
void preparePlanScene(const QString& name, qvarn::test::backend::Account& account,
                      qvarn::test::BackendStandIn& backend) {
    if (name == QLatin1String("subscription-active")) {
        qvarn::test::backend::Subscription subscription;
        // The same code as the first plan below, so the subscription refers to a plan that is on
        // offer.
        subscription.planCode = QStringLiteral("m1");
        subscription.planTitle = QStringLiteral("1 месяц");
        // Counted from now, so the remaining time shown is the same on whatever day the pictures
        // are rendered.
        subscription.endsAt = QDateTime::currentDateTimeUtc().addDays(12);
        subscription.autoRenew = true;
        account.subscription = subscription;
    }
    account.referralCode = QStringLiteral("QVARN7");
    account.invitedCount = 5;
    account.convertedCount = 3;
    account.rewardDays = 7;
    backend.addPlan({0, QStringLiteral("m1"), QStringLiteral("1 месяц"), 30, 0, 100});
    backend.addPlan({0, QStringLiteral("q3"), QStringLiteral("3 месяца"), 90, 0, 270});
    // The scene subscription-upsell-plan names this plan's code in its route,
    // "/subscription?plan=y1"; the two have to change together.
    backend.addPlan({0, QStringLiteral("y1"), QStringLiteral("1 год"), 360, 0, 960});
}

// Gives null until the screen has been created. subscriptionReady() tests for that, and later
// steps use the result unchecked once it has succeeded.
qvarn::SubscriptionScreenState* subscriptionState(SceneWorld& world) {
    return world.window.findChild<qvarn::SubscriptionScreenState*>();
}

// The subscription screen of the signed-in account with its plans in the given state.
bool subscriptionReady(SceneWorld& world, const QString& plansStatus) {
    // Restores the session from the stored tokens before waiting for the plans. The status asked
    // for is "loading", "error" or "loaded", and the fault that leads to one of the first two is
    // scripted by the scene before it calls this.
    qvarn::test::runTask(world.root.scope().sessionProvider().bootstrap());
    return spinFor([&] {
        return subscriptionState(world) != nullptr &&
               subscriptionState(world)->plansStatus() == plansStatus;
    });
}

// The purchase button pressed while the invoice is held back or refused.
bool subscriptionBuying(SceneWorld& world, const qvarn::test::Fault& invoice) {
    // The fault concerns the invoice and not the plans, so the screen still loads normally and the
    // button has something to buy.
    world.backend.scriptFault(QStringLiteral("/payments/invoice"), invoice);
    if (!subscriptionReady(world, QStringLiteral("loaded"))) {
        return false;
    }
    subscriptionState(world)->buySelected();
    // Read straight after the press, with no turn of the loop in between, so it tells whether the
    // purchase began and not how it ended. With a delayed invoice it stays in this state for the
    // picture; with a refused one the caller goes on to wait for the error text.
    return subscriptionState(world)->buying();
}

const std::map<QString, Scene>& scenes() {
    using Network = qvarn::test::StandInNetwork::Kind;
    // Built once, on first use, and read by the option parser's "list" and "all" as well as by
    // renderScene(). The map is sorted by name, which fixes the order of both. The name is more
    // than a label: renderScene() and its helpers derive the account, the subscription, the
    // devices, the release policy and the faults from its prefix, its suffix or the whole of it,
    // so renaming a scene can change what it shows.
    static const std::map<QString, Scene> all = {
        {"home-auto", {"/home", [](SceneWorld& world) { return homeReady(world); }}},
        {"home-pinned",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              const auto servers = *world.root.scope().serversFutureProvider().value();
              // The second server of the list, counted from 0. value() gives a default server
              // instead of reading past the end if the list is shorter.
              world.root.scope().selectedServerProvider().set(servers.value(1));
              return true;
          }}},
        {"home-connecting",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              // Holds the device request for 30 seconds, far longer than the settle time, so the
              // connection attempt is still under way when the window is grabbed. It is scripted
              // before the tap, which sends the request.
              world.backend.scriptFault(QStringLiteral("/devices"),
                                        qvarn::test::Fault::delayed(std::chrono::seconds(30)));
              world.home()->tapConnect();
              return world.home()->busy();
          }}},
        {"home-banner", {"/home", homeWithBanner}},
        {"home-blocked",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              world.root.scope().killSwitchProvider().setLevel(qvarn::KillSwitchLevel::always);
              // Compares with an empty string; Qt treats a null and an empty QString as equal
              // here, so either means that the line is not shown and fails the scene.
              return world.home()->blockedLine() != QString();
          }}},
        {"home-nosub", {"/home", [](SceneWorld& world) { return homeReady(world); }}},
        {"home-banner-optional", {"/home", homeWithBanner}},
        {"home-error",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              // Published like the connected state in showTunnelUp(): the signal alone is emitted
              // and no failing tunnel is needed.
              Q_EMIT qvarn::VpnService::instance().stateStream(qvarn::VpnState::error);
              return spinFor([&] { return world.home()->shownState() == qvarn::VpnState::error; });
          }}},
        {"home-snack",
         {"/home",
          [](SceneWorld& world) {
              if (!homeDiagnosed(world) || !showTunnelUp(world)) {
                  return false;
              }
              // The status is set after the diagnosis and the connected state have been reached,
              // as a change the running screen reacts to. The server code is one of those from
              // addSceneServers().
              world.root.scope().autoModeStatusProvider().set(
                  {.phase = qvarn::AutoModePhase::failedOver,
                   .serverCode = QStringLiteral("de-fra-1")});
              return spinFor([&] {
                  auto* snack = world.window.findChild<QObject*>(QStringLiteral("snackText"));
                  return snack && !snack->property("text").toString().isEmpty();
              });
          },
          Network::censored}},
        {"update-required-plain", {"/update-required", updateRequired}},
        {"home-connected",
         {"/home", [](SceneWorld& world) { return homeDiagnosed(world) && showTunnelUp(world); },
          Network::censored}},
        {"home-network-censored",
         {"/home", [](SceneWorld& world) { return homeDiagnosed(world); }, Network::censored}},
        {"home-network-open",
         {"/home", [](SceneWorld& world) { return homeDiagnosed(world); }, Network::open}},
        {"home-network-unreachable",
         {"/home", [](SceneWorld& world) { return homeDiagnosed(world); }}},
        {"home-network-checking", {"/home", homeChecking, Network::checking}},
        {"home-saved-account", {"/home", homeFromSavedAccount}},
        {"home-whitelist",
         {"/home", [](SceneWorld& world) { return homeDiagnosed(world); }, Network::whitelist}},
        {"home-diagnosis-sheet",
         {"/home",
          [](SceneWorld& world) { return homeDiagnosed(world) && openDiagnosisSheet(world); },
          Network::censored}},
        {"home-diagnosis-sheet-vpn",
         {"/home",
          [](SceneWorld& world) {
              return homeDiagnosed(world) && showTunnelUp(world) && openDiagnosisSheet(world);
          },
          Network::censored}},
        {"home-diagnosis-sheet-checking",
         {"/home",
          [](SceneWorld& world) { return homeChecking(world) && openDiagnosisSheet(world); },
          Network::checking}},
        {"home-error-dialog",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              // A success status with an HTML page in place of the expected data, as the sign-in
              // page of a Wi-Fi network would answer. Connecting then has to end in the error
              // dialog although the request itself succeeded.
              world.backend.scriptFault(
                  QStringLiteral("/devices"),
                  qvarn::test::Fault::html(200, "<html><body>Вход в сеть Wi-Fi</body></html>"));
              world.home()->tapConnect();
              return dialogOpen(world);
          }}},
        {"home-device-limit",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              // renderScene() has set the limit to 2 and registered two other devices, so this
              // computer would be the third and the tap leads to the dialog.
              world.home()->tapConnect();
              return dialogOpen(world);
          }}},
        {"home-transport-dialog",
         {"/home",
          [](SceneWorld& world) {
              if (!homeReady(world)) {
                  return false;
              }
              const auto servers = *world.root.scope().serversFutureProvider().value();
              // Index 2 is the server whose transports are "ws" and "grpc". Together with the
              // preference "tcp" set next, the tap meets a server that does not list the wanted
              // transport, which is what the dialog is about.
              world.root.scope().selectedServerProvider().set(servers.value(2));
              world.root.scope().transportPrefProvider().set(QStringLiteral("tcp"));
              world.home()->tapConnect();
              return dialogOpen(world);
          }}},
        {"update-required", {"/update-required", updateRequired}},
        {"update-required-blocked",
         {"/update-required",
          [](SceneWorld& world) {
              if (!updateRequired(world)) {
                  return false;
              }
              // The level is raised after the update screen has come up, so the picture shows that
              // screen reacting to the block.
              world.root.scope().killSwitchProvider().setLevel(qvarn::KillSwitchLevel::always);
              return world.root.scope().killSwitchProvider().blocksWithoutTunnel();
          }}},
        {"login-telegram", {"/login", [](SceneWorld& world) { return loginReady(world); }}},
        {"login-blocked",
         {"/login",
          [](SceneWorld& world) {
              if (!loginReady(world)) {
                  return false;
              }
              world.root.scope().killSwitchProvider().setLevel(qvarn::KillSwitchLevel::always);
              return world.root.scope().killSwitchProvider().blocksWithoutTunnel();
          }}},
        {"login-email",
         {"/login",
          [](SceneWorld& world) {
              if (!loginReady(world)) {
                  return false;
              }
              fillEmailForm(world, QStringLiteral("secret-pass"));
              return true;
          }}},
        {"login-busy",
         {"/login",
          [](SceneWorld& world) {
              if (!loginReady(world)) {
                  return false;
              }
              // The answer is held for 30 seconds, so the form is still busy at the grab, and it
              // does not matter that the password is not the account's.
              world.backend.scriptFault(QStringLiteral("/auth/login"),
                                        qvarn::test::Fault::delayed(std::chrono::seconds(30)));
              fillEmailForm(world, QStringLiteral("secret-pass"));
              world.login()->submit();
              return world.login()->busy();
          }}},
        {"login-error",
         {"/login",
          [](SceneWorld& world) {
              if (!loginReady(world)) {
                  return false;
              }
              fillEmailForm(world, QStringLiteral("wrong-pass"));
              world.login()->submit();
              return spinFor([&] { return !world.login()->errorText().isEmpty(); });
          }}},
        {"login-code",
         {"/login",
          [](SceneWorld& world) {
              if (!loginReady(world)) {
                  return false;
              }
              // Waits until the screen polls for the confirmation. Nobody confirms the code in
              // this scene, so it stays on screen.
              world.login()->startTelegram();
              return spinFor([&] { return world.login()->polling(); });
          }}},
        {"login-dialog",
         {"/login",
          [](SceneWorld& world) {
              if (!loginReady(world)) {
                  return false;
              }
              // The user pressed Start in the bot at once.
              QObject::connect(&world.backend, &qvarn::test::BackendStandIn::telegramCodeIssued,
                               &world.backend, [&world](const QString& code) {
                                   world.backend.confirmTelegramCode(code,
                                                                     world.backend.botIdentity());
                               });
              // Called after the connection above is in place; a code issued before that would go
              // unconfirmed and the dialog would not appear.
              world.login()->startTelegram();
              return spinFor([&] {
                  auto* dialog = world.window.findChild<QObject*>(QStringLiteral("appDialog"));
                  return dialog && dialog->property("opened").toBool();
              });
          }}},
        {"servers-loading",
         {"/servers", [](SceneWorld& world) { return serversShowing(world, "loading"); }}},
        {"servers-error",
         {"/servers", [](SceneWorld& world) { return serversShowing(world, "error"); }}},
        {"servers-empty",
         {"/servers", [](SceneWorld& world) { return serversShowing(world, "empty"); }}},
        {"servers-list",
         {"/servers",
          [](SceneWorld& world) {
              qvarn::AppScope& scope = world.root.scope();
              // Waits for the screen's own latency run to finish. The results are replaced below,
              // and a run still in progress could write its own over them.
              if (!serversShowing(world, "list") || !spinFor([&] {
                      return !scope.pingProvider().state().results.empty() &&
                             !scope.pingProvider().busy();
                  })) {
                  return false;
              }
              // One server of every latency grade, one that gave no answer, and a pinned one.
              const QList<qvarn::ServerDto> servers = *scope.serversFutureProvider().value();
              // Matched to the servers by position: the three common ones come first and the three
              // that prepareScreenScene() adds for this scene follow. -1 stands for no answer and
              // becomes an empty Latency. The loop stops at the end of the shorter of the two
              // lists.
              const int latencies[] = {42, 96, 228, -1, 143, 61};
              qvarn::PingState measured;
              for (qsizetype i = 0; i < servers.size() && i < 6; ++i) {
                  measured.results[servers.at(i).id] =
                      latencies[i] < 0 ? qvarn::Latency() : qvarn::Latency(latencies[i]);
              }
              // Replaces the whole state, so nothing measured by the real run remains in the
              // picture.
              scope.pingProvider().setState(measured);
              scope.selectedServerProvider().set(servers.value(1));
              return true;
          }}},
        {"servers-probing",
         {"/servers",
          [](SceneWorld& world) {
              qvarn::AppScope& scope = world.root.scope();
              if (!serversShowing(world, "list") || !spinFor([&] {
                      return !scope.pingProvider().state().results.empty() &&
                             !scope.pingProvider().busy();
                  })) {
                  return false;
              }
              // A run is in progress and nothing has been measured yet.
              scope.pingProvider().setState({.results = {}, .busy = true});
              return true;
          }}},
        {"settings-link",
         {"/settings", [](SceneWorld& world) { return settingsShowing(world, "list", false); }}},
        {"settings-telegram",
         {"/settings", [](SceneWorld& world) { return settingsShowing(world, "list", false); }}},
        {"settings-devices",
         {"/settings", [](SceneWorld& world) { return settingsShowing(world, "list", true); }}},
        {"settings-startup", {"/settings", settingsStartupShowing}},
        {"settings-killswitch", {"/settings", settingsKillSwitchShowing}},
        {"settings-devices-loading",
         {"/settings", [](SceneWorld& world) { return settingsShowing(world, "loading", true); }}},
        {"settings-devices-error",
         {"/settings", [](SceneWorld& world) { return settingsShowing(world, "error", true); }}},
        {"settings-next-account",
         {"/settings", [](SceneWorld& world) { return nextAccountSettings(world); }}},
        {"settings-devices-empty",
         {"/settings", [](SceneWorld& world) { return settingsShowing(world, "empty", true); }}},
        {"subscription-loading",
         {"/subscription",
          [](SceneWorld& world) {
              // 30 seconds outlast both the wait of at most 10 seconds and the settle time, so the
              // plans do not arrive before the picture is taken.
              world.backend.scriptFault(QStringLiteral("/plans"),
                                        qvarn::test::Fault::delayed(std::chrono::seconds(30)));
              return subscriptionReady(world, QStringLiteral("loading"));
          }}},
        {"subscription-plans-error",
         {"/subscription",
          [](SceneWorld& world) {
              world.backend.scriptFault(QStringLiteral("/plans"),
                                        qvarn::test::Fault::answer(503, {{"detail", "down"}}));
              return subscriptionReady(world, QStringLiteral("error"));
          }}},
        {"subscription-plans",
         {"/subscription",
          [](SceneWorld& world) { return subscriptionReady(world, QStringLiteral("loaded")); }}},
        {"subscription-upsell-plan",
         {"/subscription?plan=y1",
          [](SceneWorld& world) { return subscriptionReady(world, QStringLiteral("loaded")); }}},
        {"subscription-active",
         {"/subscription",
          [](SceneWorld& world) {
              return subscriptionReady(world, QStringLiteral("loaded")) &&
                     subscriptionState(world)->hasSubscription();
          }}},
        {"subscription-buying",
         {"/subscription",
          [](SceneWorld& world) {
              return subscriptionBuying(world,
                                        qvarn::test::Fault::delayed(std::chrono::seconds(30)));
          }}},
        {"subscription-error",
         {"/subscription",
          [](SceneWorld& world) {
              // Passing this check means that the purchase had begun; the refusal arrives later on
              // the loop, hence the separate wait for the error text.
              if (!subscriptionBuying(world, qvarn::test::Fault::answer(409, {{"detail", "x"}}))) {
                  return false;
              }
              if (!spinFor([&] { return !subscriptionState(world)->errorText().isEmpty(); })) {
                  return false;
              }
              // The panel sits under the plans: scroll down to it.
              auto* list = world.window.findChild<QQuickItem*>(QStringLiteral("subscriptionList"));
              // Scrolling is an extra here: without the list the scene still counts, because the
              // error has already been confirmed.
              if (list != nullptr) {
                  // Time for the error panel to be laid out, so that the content height read next
                  // includes it.
                  settle(200);
                  list->setProperty("contentY",
                                    list->property("contentHeight").toReal() - list->height());
              }
              return true;
          }}},
        {"referral",
         {"/referral",
          [](SceneWorld& world) {
              return spinFor([&] {
                  // Looked up on each turn, since both the screen and its figures arrive while the
                  // loop runs.
                  auto* state = world.window.findChild<qvarn::ReferralScreenState*>();
                  return state != nullptr && state->status() == QLatin1String("loaded");
              });
          }}},
        {"link-card",
         {"/settings",
          [](SceneWorld& world) {
              // Two instances of the same card in one column, so a single picture shows it at rest
              // and while it waits. They are drawn over the settings screen that the route opened.
              static const char* const cards = R"(
import QtQuick
import QtQuick.Layouts
import Qvarn

ColumnLayout {
    spacing: 12
    LinkTelegramCard { Layout.fillWidth: true }
    LinkTelegramCard { Layout.fillWidth: true }
}
)";
              // Owned by the window, so it lives as long as the item made from it. The data is in
              // memory, which lets create() be called right after setData(); the address given
              // there serves as the base for relative names and appears in error messages.
              auto* component = new QQmlComponent(&world.engine, &world.window);
              component->setData(cards, QUrl(QStringLiteral("qrc:/qt/qml/Qvarn/scene.qml")));
              auto* item = qobject_cast<QQuickItem*>(component->create());
              if (item == nullptr) {
                  std::fprintf(stderr, "%s\n", qPrintable(component->errorString()));
                  return false;
              }
              // An item needs two parents. The QObject parent owns it and deletes it with the
              // window; the parent item places it in the scene, and without that one it would not
              // be drawn.
              item->setParent(&world.window);
              item->setParentItem(world.window.contentItem());
              item->setX(24);
              item->setY(24);
              // Leaves 24 pixels on both sides: at the default width of 440 the cards are 392
              // wide.
              item->setWidth(world.window.width() - 48);
              // The second card has been tapped and waits for the bot.
              const auto cardStates = item->findChildren<qvarn::LinkTelegramCardState*>();
              // The next step uses index 1, so anything but the two expected cards stops the scene
              // here.
              if (cardStates.size() != 2) {
                  return false;
              }
              cardStates[1]->tap();
              // The backend has issued a code, so the tap went all the way through and the card is
              // now waiting for the bot.
              return spinFor([&] { return world.backend.lastTelegramCode() != QString(); });
          }}},
        {"split-sites-all", {"/split-tunneling", splitScene(0, qvarn::SplitMode::allTraffic)}},
        {"split-sites-exclude",
         {"/split-tunneling", splitScene(0, qvarn::SplitMode::excludeListed)}},
        {"split-sites-include", {"/split-tunneling", splitScene(0, qvarn::SplitMode::includeOnly)}},
        {"split-apps-all", {"/split-tunneling", splitScene(1, qvarn::SplitMode::allTraffic)}},
        {"split-apps-exclude",
         {"/split-tunneling", splitScene(1, qvarn::SplitMode::excludeListed)}},
        {"split-apps-include", {"/split-tunneling", splitScene(1, qvarn::SplitMode::includeOnly)}},
        {"about",
         {"/about",
          [](SceneWorld& world) {
              return spinFor([&] {
                  auto* line = world.window.findChild<QObject*>(QStringLiteral("aboutVersion"));
                  // The line reads just "Qvarn" until more is known. Waiting for any other text
                  // keeps a picture without the version from being saved.
                  return line && line->property("text").toString() != QLatin1String("Qvarn");
              });
          }}},
    };
    return all;
}

// What the servers and settings scenes need of the backend beyond the common servers: more
// kinds of server, the account's devices, and held or failing lists.
void prepareScreenScene(const QString& name, qvarn::test::BackendStandIn& backend,
                        qint64 accountId) {
    using qvarn::test::Fault;
    // The whitelist scene needs the white-mode server that «Авто» then prefers.
    if (name == QLatin1String("servers-list") || name == QLatin1String("home-whitelist")) {
        // Added after the three common servers, which makes six in servers-list, one for each
        // latency that scene assigns. Keep the two counts equal, or some servers go without a
        // latency.
        const struct {
            const char* code;
            const char* country;
            const char* city;
            const char* flag;
            const char* type;
        } more[] = {
            {"ru-msk-w", "Россия", "Москва", "🇷🇺", "stelmwhite"},
            {"us-nyc-1", "Соединённые Штаты Америки", "Нью-Йорк", "🇺🇸", "awg"},
            {"fi-hel-1", "Финляндия", "Хельсинки", "🇫🇮", "xray"},
        };
        for (const auto& seed : more) {
            qvarn::test::backend::Server server;
            server.code = QString::fromUtf8(seed.code);
            server.country = QString::fromUtf8(seed.country);
            server.city = QString::fromUtf8(seed.city);
            server.flagEmoji = QString::fromUtf8(seed.flag);
            server.isPremium = true;
            server.endpoint = QStringLiteral("127.0.0.1:9");
            server.type = QString::fromUtf8(seed.type);
            backend.addServer(server);
        }
    } else if (name == QLatin1String("servers-loading")) {
        // Faults are scripted before the scope exists, so the client's very first request for the
        // list already meets them.
        backend.scriptFault(QStringLiteral("/servers"), Fault::delayed(std::chrono::seconds(30)));
    } else if (name == QLatin1String("servers-error")) {
        backend.scriptFault(QStringLiteral("/servers"),
                            Fault::answer(503, {{"detail", "Сервис временно недоступен"}}));
    } else if (name == QLatin1String("settings-devices-loading")) {
        backend.scriptFault(QStringLiteral("/devices"), Fault::delayed(std::chrono::seconds(30)));
    } else if (name == QLatin1String("settings-devices-error")) {
        backend.scriptFault(QStringLiteral("/devices"),
                            Fault::answer(503, {{"detail", "Сервис временно недоступен"}}));
    }
    // The settings scenes not named here get no devices, and their setUp waits for "empty"
    // accordingly, or for "loading" and "error" where the request is held or refused.
    // settings-next-account needs them for its first account.
    const bool withDevices =
        name == QLatin1String("settings-link") || name == QLatin1String("settings-telegram") ||
        name == QLatin1String("settings-devices") || name == QLatin1String("settings-next-account");
    if (withDevices) {
        const QList<qvarn::test::backend::Server> servers = backend.servers();
        // Server ids are given out by the backend, so the id is read back instead of assumed. 0
        // means no server, both for an empty list and for the devices marked as not being on one.
        const qint64 firstServer = servers.isEmpty() ? 0 : servers.first().id;
        const struct {
            const char* install;
            const char* name;
            const char* platform;
            bool onServer;
        } devices[] = {
            {"scene-pc", "DESKTOP-ANNA", "windows", true},
            {"scene-iphone", "iPhone Анны", "ios", true},
            {"scene-mac", "MacBook Air", "macos", false},
            {"scene-linux", "thinkpad", "linux", false},
        };
        for (const auto& seed : devices) {
            // Tied to the account by id, so the second account of settings-next-account does not
            // see these.
            backend.addDevice({.accountId = accountId,
                               .installId = QString::fromUtf8(seed.install),
                               .name = QString::fromUtf8(seed.name),
                               .platform = QString::fromUtf8(seed.platform),
                               .serverId = seed.onServer ? firstServer : 0});
        }
    }
}

// Renders one scene in one theme, in a fixed order. The name selects the table entry and shapes
// the account, the backend's content, the network and the release policy; the overrides are then
// filled from these, the scope and window are built, the route is opened and setUp brings the
// state about. The picture is taken last. Backend, stores and scope are new on each call, so one
// scene leaves nothing behind for the next or for the other theme.
bool renderScene(const QString& name, qvarn::AppThemeMode mode, const QSize& size, int settleMs,
                 const QDir& out) {
    // An unknown name is refused before anything is started.
    const auto found = scenes().find(name);
    if (found == scenes().end()) {
        std::fprintf(stderr, "unknown scene %s\n", qPrintable(name));
        return false;
    }
    qvarn::test::BackendStandIn backend;
    if (!backend.start()) {
        std::fprintf(stderr, "backend stand-in: %s\n", qPrintable(backend.errorString()));
        return false;
    }
    qvarn::test::backend::Account account;
    account.email = QStringLiteral("anna@example.com");
    account.password = QStringLiteral("correct-pass");
    // By prefix, so a new "home-" scene has a subscription unless it is excluded here the way
    // home-nosub is. The subscription-active scene gets its own in preparePlanScene().
    if (name.startsWith(QLatin1String("home-")) && name != QLatin1String("home-nosub")) {
        qvarn::test::backend::Subscription subscription;
        subscription.planTitle = QStringLiteral("1 месяц");
        account.subscription = subscription;
    }
    const bool settingsScene = name.startsWith(QLatin1String("settings-"));
    if (settingsScene) {
        account.firstName = QStringLiteral("Анна");
        account.devicesLimit = 5;
        // These two values are the whole difference between settings-telegram and settings-link:
        // both have the same setUp and the same devices, and the settings show the account as
        // linked or not.
        if (name == QLatin1String("settings-telegram")) {
            account.tgId = 5512345678;
            account.tgUsername = QStringLiteral("anna_k");
        }
    }
    // Equals the number of devices registered further down, so the limit is reached before this
    // computer connects.
    if (name == QLatin1String("home-device-limit")) {
        account.devicesLimit = 2;
    }
    if (isPlanScene(name)) {
        preparePlanScene(name, account, backend);
    }
    // The account is complete at this point. What is added later, the devices and the tokens,
    // refers to it by the id returned here.
    const qint64 accountId = backend.addAccount(account);
    // servers-empty keeps the backend without servers; that alone produces its state, with no
    // fault involved.
    if (name != QLatin1String("servers-empty")) {
        addSceneServers(backend);
    }
    prepareScreenScene(name, backend, accountId);
    if (name == QLatin1String("home-device-limit")) {
        const struct {
            const char* name;
            const char* platform;
        } others[] = {{"Рабочий ноутбук", "windows"}, {"Pixel 8", "android"}};
        for (const auto& other : others) {
            qvarn::test::backend::Device device;
            device.accountId = accountId;
            device.installId = QString::fromUtf8(other.name);
            device.name = QString::fromUtf8(other.name);
            device.platform = QString::fromUtf8(other.platform);
            backend.addDevice(device);
        }
    }
    // Declared before the scope, so it is destroyed after it and the sites the diagnosis talks to
    // stay up for as long as the client runs.
    std::unique_ptr<qvarn::test::StandInNetwork> network;
    if (found->second.network) {
        network = std::make_unique<qvarn::test::StandInNetwork>(*found->second.network);
        if (!network->valid()) {
            std::fprintf(stderr, "diagnosis network: %s\n", qPrintable(network->error()));
            return false;
        }
    }
    if (name.startsWith(QLatin1String("home-banner")) ||
        name.startsWith(QLatin1String("update-required"))) {
        qvarn::test::backend::ReleasePolicy policy;
        policy.latestVersionCode = 99;
        policy.latestVersion = QStringLiteral("1.4.0");
        // The prefix is tested before the suffix. "update-required-plain" gives "required",
        // "home-banner-optional" gives "optional", and "home-banner" matches neither test and
        // gives "recommended".
        policy.importance =
            name.startsWith(QLatin1String("update-required")) ? QStringLiteral("required")
            : name.endsWith(QLatin1String("-optional"))       ? QStringLiteral("optional")
                                                              : QStringLiteral("recommended");
        // The "-plain" variant leaves the release notes out, so the screen can be seen with and
        // without them.
        if (!name.endsWith(QLatin1String("-plain"))) {
            policy.releaseNotes =
                QStringLiteral("• Быстрее выбираем сервер\n• Исправлено переподключение");
        }
        backend.setReleasePolicy(policy);
    }
    const qvarn::test::backend::TokenPair tokens = backend.issueTokens(accountId);

    qvarn::AppScopeOverrides overrides;
    overrides.settingsStore = std::make_shared<qvarn::test::MemorySettingsStore>();
    auto secrets = std::make_shared<qvarn::test::MemorySecretStore>();
    // The tokens are issued for every scene but stored for these alone, and that is what makes a
    // start signed in. Scenes such as login-email or about match no prefix and begin signed out. A
    // new scene that needs the account has to be covered by this condition.
    if (name.startsWith(QLatin1String("link-")) || name.startsWith(QLatin1String("home-")) ||
        name.startsWith(QLatin1String("servers-")) || settingsScene || isPlanScene(name)) {
        // The link card belongs to a signed-in account.
        secrets->set(QStringLiteral("qv_jwt"), tokens.accessToken);
        secrets->set(QStringLiteral("qv_refresh"), tokens.refreshToken);
    }
    overrides.secretStore = secrets;
    auto system = std::make_shared<qvarn::test::FixedSystemInfo>();
    system->supportFolder = QDir::tempPath();
    overrides.systemInfo = system;
    // Fills in the process runner and replaces the VPN service. The service keeps the sleeper it
    // gets there; the held one below goes to the scope.
    useScriptedPlatform(overrides, system);
    overrides.apiBaseUrl = backend.baseUrl();
    overrides.tlsConfiguration = backend.clientTlsConfiguration();
    overrides.diagnosisEndpoints =
        network ? network->endpoints() : qvarn::DiagnosisEndpoints::closedOnLoopback();
    // Waits never end, so every screen stays in the state the scene put it in.
    auto sleeper = std::make_shared<qvarn::test::RecordingSleeper>();
    sleeper->setHold(true);
    overrides.sleeper = sleeper;
    overrides.urlOpener = std::make_shared<qvarn::test::RecordingUrlOpener>();
    // The kill switch's rules stay in memory: the scenes change nothing on this machine.
    overrides.filterEngine = [] { return qvarn::fileFilterEngine(QString()); };
    // Built when all overrides are set. It is declared after the backend and the network and
    // before the root and the engine, so on return the window goes first, then the client, and the
    // servers it talks to last.
    qvarn::AppScope scope(overrides);
    scope.themeProvider().set(mode);

    qvarn::QvarnApp root(scope);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadWindow(root, engine, size);
    if (window == nullptr) {
        return false;
    }
    // Navigation follows the load because the router belongs to the root whose window must exist.
    // The scene's setUp starts right after it and does the waiting for the screen itself.
    root.router()->go(found->second.route);
    SceneWorld world{backend, root, engine, *window};
    // On failure the function returns before the grab, so no picture of a wrong state is written;
    // an older file of that name stays as it was.
    if (!found->second.setUp(world)) {
        std::fprintf(stderr, "scene %s did not come about\n", qPrintable(name));
        return false;
    }
    // The state is reached, and this lets the transitions leading to it finish.
    settle(settleMs);
    const QString file = name + "-" + qvarn::appThemeModeName(mode) + ".png";
    const bool saved = window->grabWindow().save(out.filePath(file));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(out.filePath(file)));
    return saved;
}

// The splash of "/" with the start-up checks answered in memory: as administrator its
// waits are held, so the mark draws to the end; without the rights it turns into the
// administrator screen.
bool renderSplash(bool admin, qvarn::AppThemeMode mode, const QSize& size, const QDir& out) {
    auto processes = std::make_shared<qvarn::test::ScriptedProcessRunner>();
    auto sleeper = std::make_shared<qvarn::test::RecordingSleeper>();
    // The hold decides which picture comes out. Held waits keep the administrator's splash from
    // moving on while its mark is drawn. Without the rights the waits end on the next loop turn,
    // so the splash gives way to the administrator screen within the shorter settle time.
    sleeper->setHold(admin);
    auto system = std::make_shared<qvarn::test::FixedSystemInfo>();
    system->supportFolder = QDir::tempPath();
    system->elevated = admin;
    // Built over the same system double as the scope, so both see the same answer on administrator
    // rights, but with a sleeper that does not hold.
    qvarn::VpnService::resetInstance(
        qvarn::VpnPlatform{processes, system, std::make_shared<qvarn::test::RecordingSleeper>()});
    qvarn::AppScopeOverrides overrides;
    overrides.settingsStore = std::make_shared<qvarn::test::MemorySettingsStore>();
    overrides.secretStore = std::make_shared<qvarn::test::MemorySecretStore>();
    overrides.systemInfo = system;
    overrides.processRunner = processes;
    overrides.sleeper = sleeper;
    overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
    // Kept outside the block: the scope, the root and the engine are destroyed at its end, before
    // the result is returned.
    bool saved = false;
    {
        qvarn::AppScope scope(overrides);
        scope.themeProvider().set(mode);
        qvarn::QvarnApp root(scope);
        QQmlApplicationEngine engine;
        QQuickWindow* window = loadWindow(root, engine, size);
        if (window == nullptr) {
            return false;
        }
        // Past the 500 ms pause and the 2700 ms tracing of the mark.
        settle(admin ? 3500 : 600);
        // The two variants differ in the stem, "splash-light.png" against
        // "splash-admin-light.png".
        const QString name = QStringLiteral("splash") + (admin ? "" : "-admin") + "-" +
                             qvarn::appThemeModeName(mode) + ".png";
        saved = window->grabWindow().save(out.filePath(name));
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(out.filePath(name)));
        // Lets the waits that are still suspended run out while the scope and the screens exist.
        // The hold is lifted first, so that waits requested after the release pass as well, and
        // the short settle gives the resumed code its turns of the loop.
        sleeper->setHold(false);
        sleeper->release();
        settle(100);
    }
    return saved;
}

// The tray's icon in every tunnel state at 16, 24 and 32 pixels, on a light and a dark
// taskbar (tray-icons.png, the 16-pixel ones also enlarged), and
// its menu (tray-menu.png).
bool renderTray(const QDir& out) {
    // One column for each state. The width of the sheet follows from the length of this list, so
    // another state needs no other change here.
    const QList<qvarn::VpnState> states = {qvarn::VpnState::disconnected,
                                           qvarn::VpnState::connecting, qvarn::VpnState::connected,
                                           qvarn::VpnState::error};
    const QList<int> sizes = {16, 24, 32};
    const int cell = 48;
    // The 16-pixel icon once more at twice its size, to judge its pixels.
    const int zoomed = 32;
    // Two taskbars of four states at 48 pixels make 384 across. Three rows of 48, the enlarged
    // icon of 32 and 16 of margin make 192 down.
    QImage sheet(cell * states.size() * 2, cell * sizes.size() + zoomed + 16,
                 QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    const QColor taskbars[] = {QColor(0xF3, 0xF3, 0xF3), QColor(0x20, 0x20, 0x20)};
    for (int bar = 0; bar < 2; ++bar) {
        // The light half starts at 0 and the dark one at 192.
        const int left = bar * cell * static_cast<int>(states.size());
        // The two fills together cover the whole sheet, which matters because a new image holds
        // uninitialised pixels.
        painter.fillRect(left, 0, cell * static_cast<int>(states.size()), sheet.height(),
                         taskbars[bar]);
        for (qsizetype column = 0; column < states.size(); ++column) {
            const int x = left + static_cast<int>(column) * cell;
            for (qsizetype row = 0; row < sizes.size(); ++row) {
                const int pixels = sizes[row];
                // Centres the icon in its cell: one of 16 pixels gets a margin of (48 - 16) / 2 =
                // 16, one of 32 gets 8.
                painter.drawImage(x + (cell - pixels) / 2,
                                  static_cast<int>(row) * cell + (cell - pixels) / 2,
                                  qvarn::trayIconImage(states[column], pixels));
            }
            // Drawn into a rectangle twice its size, below the three rows at 48 * 3 + 8 = 152. The
            // painter's smooth scaling is not switched on, so the enlarged pixels keep hard edges.
            // The 3 is the number of sizes and has to follow the list above.
            const QImage small = qvarn::trayIconImage(states[column], 16);
            painter.drawImage(QRect(x + (cell - zoomed) / 2, cell * 3 + 8, zoomed, zoomed), small);
        }
    }
    // Ends the painting before the image is saved.
    painter.end();
    bool ok = sheet.save(out.filePath("tray-icons.png"));
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(out.filePath("tray-icons.png")));

    qvarn::SystemTrayIcon tray;
    tray.setToggleItem(QStringLiteral("Отключить"), true);
    // grab() renders the menu into a pixmap without opening it on a screen.
    const bool menuSaved = tray.menu().grab().save(out.filePath("tray-menu.png"));
    std::printf("%s %s\n", menuSaved ? "wrote" : "FAILED",
                qPrintable(out.filePath("tray-menu.png")));

    // While the kill switch blocks: the icon on both taskbars, and the menu with its unblock.
    QImage blocked(cell * 2, cell * static_cast<int>(sizes.size()),
                   QImage::Format_ARGB32_Premultiplied);
    // The same layout with one column for each taskbar, 96 by 144 pixels, since the blocked icon
    // does not vary with the tunnel's state.
    QPainter blockedPainter(&blocked);
    for (int bar = 0; bar < 2; ++bar) {
        blockedPainter.fillRect(bar * cell, 0, cell, blocked.height(), taskbars[bar]);
        for (qsizetype row = 0; row < sizes.size(); ++row) {
            const int pixels = sizes[row];
            blockedPainter.drawImage(bar * cell + (cell - pixels) / 2,
                                     static_cast<int>(row) * cell + (cell - pixels) / 2,
                                     qvarn::blockedTrayIconImage(pixels));
        }
    }
    blockedPainter.end();
    const bool blockedSaved = blocked.save(out.filePath("tray-icon-blocked.png"));
    // A second tray object, so the menu saved above is not affected by the unblock item added
    // here.
    qvarn::SystemTrayIcon blockedTray;
    blockedTray.setToggleItem(QStringLiteral("Подключить"), true);
    blockedTray.setUnblockItem(true);
    const bool blockedMenuSaved =
        blockedTray.menu().grab().save(out.filePath("tray-menu-blocked.png"));
    std::printf("%s %s\n", blockedSaved && blockedMenuSaved ? "wrote" : "FAILED",
                qPrintable(out.filePath("tray-menu-blocked.png")));
    // The images are written independently of each other; one that fails makes the run fail but
    // does not stop the rest.
    return ok && menuSaved && blockedSaved && blockedMenuSaved;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Both variables are read when Qt starts up, so they are set before the application object is
    // created. The software backend draws the scenes without a graphics device. The platform is
    // only a default: one chosen in the environment is kept, for example to watch the windows.
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The tray's menu is a widget.
    QApplication app(argc, argv);
    // Has to be set before the first QML that imports the controls is loaded; a later change has
    // no effect.
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QCommandLineParser parser;
    parser.addOption({"out", "Folder for the PNG files.", "dir", "build/screenshots"});
    parser.addOption({"size", "Window size.", "WxH", "440x780"});
    parser.addOption({"settle-ms", "Time for animations before the grab.", "ms", "700"});
    parser.addOption({"widgets", "Render the brand mark and widget kit galleries instead."});
    parser.addOption({"logo-asset", "Render the logo picture to this file and stop.", "file"});
    parser.addOption({"logo-size", "Edge of the logo picture in pixels.", "px", "512"});
    parser.addOption({"scene", "Render a screen in a set state (\"list\" names them).", "name"});
    parser.addOption({"splash", "Render the splash and the administrator screen instead."});
    parser.addOption({"tray", "Render the tray icon variants and the tray menu instead."});
    parser.addPositionalArgument("routes", "Locations to render.", "ROUTE...");
    // Ends the program with a message on an unknown option. From here on the modes are tried in a
    // fixed order and the first that is set wins: logo, scenes, widgets, tray, splash, and
    // otherwise routes. The application's own event loop is not started; the render functions run
    // the loop while they wait.
    parser.process(app);

    // Stands before the folder is created, because this mode writes to the path it was given and
    // needs no folder.
    if (parser.isSet("logo-asset")) {
        return renderLogoAsset(parser.value("logo-asset"), parser.value("logo-size").toInt()) ? 0
                                                                                              : 1;
    }

    QDir out(parser.value("out"));
    // Creates the folder itself together with missing parents, since saving an image does not
    // create folders.
    out.mkpath(".");
    // "440x780" splits into 440 and 780. value() yields an empty string for a missing part, which
    // toInt() turns into 0, so a malformed size does not read out of range.
    const QStringList sizeParts = parser.value("size").split('x');
    const QSize size(sizeParts.value(0).toInt(), sizeParts.value(1).toInt());
    if (parser.isSet("scene")) {
        // "list" takes precedence over names given beside it and renders nothing. Each line has
        // the scene's name and its route, separated by a tab.
        if (parser.values("scene").contains("list")) {
            for (const auto& [name, scene] : scenes()) {
                std::printf("%s\t%s\n", qPrintable(name), qPrintable(scene.route));
            }
            return 0;
        }
        QStringList names = parser.values("scene");
        // "all" replaces the names given with it, so no scene is rendered twice on its account.
        if (names.contains("all")) {
            names.clear();
            for (const auto& [name, scene] : scenes()) {
                names.append(name);
            }
        }
        bool ok = true;
        for (const QString& name : names) {
            for (auto mode : {qvarn::AppThemeMode::light, qvarn::AppThemeMode::dark}) {
                // The call stands to the left of the &&, so it is made even after an earlier
                // failure: the run produces the pictures it can and reports the failure in its
                // exit code. The loops below are written the same way for the same reason.
                ok = renderScene(name, mode, size, parser.value("settle-ms").toInt(), out) && ok;
            }
        }
        return ok ? 0 : 1;
    }
    if (parser.isSet("widgets")) {
        bool ok = true;
        for (auto mode : {qvarn::AppThemeMode::light, qvarn::AppThemeMode::dark}) {
            ok = renderWidgets(mode, parser.value("settle-ms").toInt(), out) && ok;
        }
        return ok ? 0 : 1;
    }
    if (parser.isSet("tray")) {
        return renderTray(out) ? 0 : 1;
    }
    if (parser.isSet("splash")) {
        bool ok = true;
        // Both variants in both themes make four pictures. Each call resets the VPN service with
        // its own doubles, so the order does not matter.
        for (bool admin : {true, false}) {
            for (auto mode : {qvarn::AppThemeMode::light, qvarn::AppThemeMode::dark}) {
                ok = renderSplash(admin, mode, size, out) && ok;
            }
        }
        return ok ? 0 : 1;
    }
    QStringList routes = parser.positionalArguments();
    // Without routes, the start-up location and the home screen are rendered.
    if (routes.isEmpty()) {
        routes = {"/", "/home"};
    }
    bool ok = true;
    for (const QString& route : routes) {
        for (auto mode : {qvarn::AppThemeMode::light, qvarn::AppThemeMode::dark}) {
            ok = render(route, mode, size, parser.value("settle-ms").toInt(), out) && ok;
        }
    }
    return ok ? 0 : 1;
}
