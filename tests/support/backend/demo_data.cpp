#include "support/backend/demo_data.h"

#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>
#include <iterator>
#include <optional>
#include <utility>

#include "app/demo_servers.h"
#include "support/backend/backend_stand_in.h"

namespace qvarn::test {

namespace {

const QString demoPassword = QStringLiteral("qvarn-demo");
// Every plan covers three devices, as the subscription screen promises, and an invited friend's
// purchase brings the thirty days the settings promise.
constexpr int planDeviceLimit = 3;
constexpr int referralRewardDays = 30;

// Builds a 30-day subscription placed around the backend's clock rather than the system's. With
// days = 10 it began 10 days ago and ends in 20; a value above 30 would give one that has already
// ended.
backend::Subscription monthStartedDaysAgo(const BackendStandIn& backend, int days) {
    backend::Subscription subscription;
    subscription.planCode = QStringLiteral("month");
    subscription.planTitle = QStringLiteral("1 месяц");
    subscription.startsAt = backend.now().addDays(-days);
    subscription.endsAt = backend.now().addDays(30 - days);
    return subscription;
}

// Gives an empty optional when no release is to be announced. For DemoUpdate::optional neither
// branch below applies, so importance keeps the value a new ReleasePolicy starts with.
std::optional<backend::ReleasePolicy> releaseFor(DemoUpdate update) {
    if (update == DemoUpdate::none) {
        return std::nullopt;
    }
    backend::ReleasePolicy policy;
    policy.latestVersion = QStringLiteral("1.1.0");
    policy.latestVersionCode = 2;
    policy.releaseNotes = QStringLiteral(
        "• Быстрее выбираем сервер в режиме «Авто»\n• Исправлено переподключение после сна");
    if (update == DemoUpdate::recommended) {
        policy.importance = QStringLiteral("recommended");
    } else if (update == DemoUpdate::required) {
        policy.importance = QStringLiteral("required");
        // The minimum equals the latest version code, so a client of build 1 falls below it, while
        // one already on build 2 does not.
        policy.minimumSupportedVersionCode = 2;
    }
    return policy;
}

// Blocks the backend a while after it first handed out a tunnel configuration, so that the
// next connect meets a blocked backend with a configuration already saved.
void blockAfterFirstConfiguration(BackendStandIn& backend, const DemoLater& later) {
    // Anchored at both ends, so /devices/12/config matches but /devices/12 and
    // /devices/12/config/extra do not.
    static const QRegularExpression configuration(QStringLiteral("^/devices/\\d+/config$"));
    // The flag has to outlive this function, since the slot reads it on requests that arrive long
    // after the return; the shared pointer in the capture keeps it alive.
    auto armed = std::make_shared<bool>(true);
    QObject::connect(
        &backend, &BackendStandIn::requestReceived, &backend,
        [&backend, armed, later](const QString& method, const QString& path) {
            // The connect flow fetches the configuration of the device that signing in
            // registered.
            const bool handsOutConfiguration =
                method == QLatin1String("GET") && configuration.match(path).hasMatch();
            // Only the first matching GET starts the countdown. A second fetch five seconds later
            // neither moves the block nor adds another, though the slot stays connected.
            if (!*armed || !handsOutConfiguration) {
                return;
            }
            *armed = false;
            // The second wait is started from inside the first, so the block begins 10 seconds
            // after the request and ends 70 seconds after it. `later` is captured by value because
            // the caller's object may be a temporary default argument, gone before the first wait
            // ends. The backend is captured by reference and must outlive both waits.
            later(std::chrono::seconds(10), [&backend, later] {
                QTextStream(stderr) << "demo: the backend is blocked for 60 seconds" << Qt::endl;
                backend.setBlock(BackendStandIn::Block::refused);
                later(std::chrono::seconds(60), [&backend] {
                    QTextStream(stderr) << "demo: the backend answers again" << Qt::endl;
                    backend.setBlock(BackendStandIn::Block::none);
                });
            });
        });
}

}  // namespace

// The match is exact and case-sensitive. On failure `network` is left untouched, so the caller
// still holds whatever it put there.
bool parseDemoNetwork(const QString& text, DemoNetwork& network) {
    static const QList<std::pair<QString, DemoNetwork>> names = {
        {QStringLiteral("censored"), DemoNetwork::censored},
        {QStringLiteral("whitelist"), DemoNetwork::whitelist},
        {QStringLiteral("udp-blocked"), DemoNetwork::udpBlocked},
        {QStringLiteral("blocked-backend"), DemoNetwork::blockedBackend}};
    for (const auto& [name, value] : names) {
        if (text == name) {
            network = value;
            return true;
        }
    }
    return false;
}

// The timers need a running event loop in the calling thread; until it runs, no action fires. No
// context object is given, so destroying an object does not cancel a pending action. A caller that
// wants to control time passes its own DemoLater instead.
DemoLater demoLaterOnTimer() {
    return [](std::chrono::milliseconds delay, std::function<void()> action) {
        QTimer::singleShot(delay, std::move(action));
    };
}

QList<DemoAccount> seedDemoNetwork(BackendStandIn& backend, DemoNetwork network, DemoUpdate update,
                                   const QString& whiteRelayUrl, const DemoLater& later) {
    // Only udpBlocked changes the seeded data. The censored and whitelist networks get identical
    // worlds here.
    const QList<DemoAccount> accounts =
        seedDemoData(backend, update, whiteRelayUrl, network != DemoNetwork::udpBlocked);
    if (network == DemoNetwork::blockedBackend) {
        blockAfterFirstConfiguration(backend, later);
    }
    return accounts;
}

// Works like parseDemoNetwork. "none" is a valid word and returns true, so false means an unknown
// word and not the absence of an update.
bool parseDemoUpdate(const QString& text, DemoUpdate& update) {
    static const QList<std::pair<QString, DemoUpdate>> names = {
        {QStringLiteral("none"), DemoUpdate::none},
        {QStringLiteral("optional"), DemoUpdate::optional},
        {QStringLiteral("recommended"), DemoUpdate::recommended},
        {QStringLiteral("required"), DemoUpdate::required}};
    for (const auto& [name, value] : names) {
        if (text == name) {
            update = value;
            return true;
        }
    }
    return false;
}

QList<DemoAccount> seedDemoData(BackendStandIn& backend, DemoUpdate update,
                                const QString& whiteRelayUrl, bool whiteServer) {
    QList<DemoAccount> accounts;

    backend::Account account;
    account.email = QStringLiteral("demo@qvarn.app");
    account.password = demoPassword;
    account.firstName = QStringLiteral("Анна");
    account.devicesLimit = planDeviceLimit;
    account.subscription = monthStartedDaysAgo(backend, 10);
    account.referralCode = QStringLiteral("ANNA7Q");
    account.invitedCount = 4;
    account.convertedCount = 1;
    account.rewardDays = referralRewardDays;
    // The id is kept because the demo account's devices are added further down, once the servers
    // exist.
    const qint64 demoId = backend.addAccount(account);
    accounts.append({account.email, demoPassword, QStringLiteral("active subscription")});

    // No subscription and no device limit are set, so both stay at the defaults of
    // backend::Account.
    backend::Account unsubscribed;
    unsubscribed.email = QStringLiteral("nosub@qvarn.app");
    unsubscribed.password = demoPassword;
    unsubscribed.firstName = QStringLiteral("Борис");
    unsubscribed.rewardDays = referralRewardDays;
    backend.addAccount(unsubscribed);
    accounts.append({unsubscribed.email, demoPassword, QStringLiteral("no subscription")});

    backend::Account full;
    full.email = QStringLiteral("full@qvarn.app");
    full.password = demoPassword;
    full.firstName = QStringLiteral("Вера");
    // This limit and the three devices added for this account below belong together: raising
    // planDeviceLimit without adding a device would leave a free slot.
    full.devicesLimit = planDeviceLimit;
    full.subscription = monthStartedDaysAgo(backend, 3);
    full.rewardDays = referralRewardDays;
    const qint64 fullId = backend.addAccount(full);
    accounts.append({full.email, demoPassword, QStringLiteral("device limit reached")});

    // Every server on a loopback address of its own, where nothing listens: a latency probe is
    // refused at once, which counts as an answer, and the demo client holds it back by the
    // address's distance.
    const struct {
        const char* code;
        const char* country;
        const char* city;
        const char* flag;
        bool premium;
        const char* type;
        QStringList transports;
    } servers[] = {
        {"nl-ams-1", "Нидерланды", "Амстердам", "🇳🇱", false, "stelm", {}},
        {"de-fra-1", "Германия", "Франкфурт", "🇩🇪", false, "awg", {}},
        {"fi-hel-1", "Финляндия", "Хельсинки", "🇫🇮", true, "xray", {"tcp", "xhttp"}},
        {"se-sto-1", "Швеция", "Стокгольм", "🇸🇪", true, "xray", {"ws", "grpc"}},
        {"ru-msk-w", "Россия", "Москва", "🇷🇺", true, "stelmwhite", {}},
        {"us-nyc-1", "США", "Нью-Йорк", "🇺🇸", true, "awg", {}},
        {"sg-sin-1", "Сингапур", "Сингапур", "🇸🇬", false, "stelm", {}},
    };
    // Servers and addresses are paired by index, so a row added to one table alone stops the
    // build. Only the lengths are compared; keeping the order in step is up to whoever edits them.
    static_assert(std::size(servers) == std::size(demoServerAddresses));
    QList<qint64> serverIds;
    for (std::size_t i = 0; i < std::size(servers); ++i) {
        const auto& seed = servers[i];
        // Skipping leaves serverIds one shorter, so a position in it no longer equals the row
        // number for the servers after the skipped one.
        if (!whiteServer && QLatin1String(seed.type) == QLatin1String("stelmwhite")) {
            continue;
        }
        backend::Server server;
        server.code = QString::fromUtf8(seed.code);
        // The table holds Cyrillic names and emoji flags as UTF-8 bytes, which a Latin-1
        // conversion would garble.
        server.country = QString::fromUtf8(seed.country);
        server.city = QString::fromUtf8(seed.city);
        server.flagEmoji = QString::fromUtf8(seed.flag);
        server.isPremium = seed.premium;
        // The address follows the table row, not the count of servers added: us-nyc-1 takes
        // demoServerAddresses[5] whether or not the row before it was skipped.
        server.endpoint = QStringLiteral("%1:%2")
                              .arg(QString::fromLatin1(demoServerAddresses[i].host))
                              .arg(backend.port());
        server.type = QString::fromUtf8(seed.type);
        server.availableTransports = seed.transports;
        server.wsUrl = whiteRelayUrl;
        // The first id is that of nl-ams-1, which no setting skips, so the phone below can rely on
        // it.
        serverIds.append(backend.addServer(server));
    }
    // Two more of the demo account's devices, a phone on a listed server and a Mac on none, so
    // the settings show several platforms and a connect from this computer still fits the plan.
    backend.addDevice({.accountId = demoId,
                       .installId = QStringLiteral("demo-iphone"),
                       .name = QStringLiteral("iPhone Анны"),
                       .platform = QStringLiteral("ios"),
                       .serverId = serverIds.value(0)});
    // The second device of three allowed, which leaves one slot. A serverId of 0 means that the
    // device is on no server.
    backend.addDevice({.accountId = demoId,
                       .installId = QStringLiteral("demo-mac"),
                       .name = QStringLiteral("MacBook Air"),
                       .platform = QStringLiteral("macos"),
                       .serverId = 0});
    // The full account's three devices are other computers and a phone on no listed server, so
    // a connect from this one would be a fourth device and is refused.
    backend.addDevice({.accountId = fullId,
                       .installId = QStringLiteral("demo-office"),
                       .name = QStringLiteral("Рабочий ПК"),
                       .platform = QStringLiteral("windows"),
                       .serverId = 0});
    backend.addDevice({.accountId = fullId,
                       .installId = QStringLiteral("demo-laptop"),
                       .name = QStringLiteral("Ноутбук Веры"),
                       .platform = QStringLiteral("windows"),
                       .serverId = 0});
    // The third device brings the account to planDeviceLimit.
    backend.addDevice({.accountId = fullId,
                       .installId = QStringLiteral("demo-phone"),
                       .name = QStringLiteral("Pixel 8"),
                       .platform = QStringLiteral("android"),
                       .serverId = 0});

    // The code, title and 30-day length repeat those in monthStartedDaysAgo, so a change to this
    // plan has to be made there too. The values are matched to fields by position.
    backend.addPlan({0, QStringLiteral("month"), QStringLiteral("1 месяц"), 30, 299, 250});
    backend.addPlan({0, QStringLiteral("quarter"), QStringLiteral("3 месяца"), 90, 799, 650});
    backend.addPlan({0, QStringLiteral("year"), QStringLiteral("12 месяцев"), 365, 2490, 2200});
    backend.setReleasePolicy(releaseFor(update));
    return accounts;
}

}  // namespace qvarn::test
