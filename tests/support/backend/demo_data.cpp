#include "support/backend/demo_data.h"

#include "support/backend/backend_stand_in.h"

namespace qvarn::test {

DemoAccount seedDemoData(BackendStandIn& backend) {
    const DemoAccount credentials{QStringLiteral("demo@qvarn.app"), QStringLiteral("qvarn-demo")};

    backend::Account account;
    account.email = credentials.email;
    account.password = credentials.password;
    account.firstName = QStringLiteral("Анна");
    account.devicesLimit = 3;
    backend::Subscription subscription;
    subscription.planCode = QStringLiteral("month");
    subscription.planTitle = QStringLiteral("1 месяц");
    subscription.startsAt = backend.now().addDays(-10);
    subscription.endsAt = backend.now().addDays(20);
    account.subscription = subscription;
    account.invitedCount = 4;
    account.convertedCount = 1;
    backend.addAccount(account);

    const QString local = QStringLiteral("127.0.0.1:%1").arg(backend.port());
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
        {"ru-msk-w", "Россия", "Москва", "🇷🇺", true, "stelmwhite", {}},
    };
    for (const auto& seed : servers) {
        backend::Server server;
        server.code = QString::fromUtf8(seed.code);
        server.country = QString::fromUtf8(seed.country);
        server.city = QString::fromUtf8(seed.city);
        server.flagEmoji = QString::fromUtf8(seed.flag);
        server.isPremium = seed.premium;
        server.endpoint = local;
        server.type = QString::fromUtf8(seed.type);
        server.availableTransports = seed.transports;
        backend.addServer(server);
    }

    backend.addPlan({0, QStringLiteral("month"), QStringLiteral("1 месяц"), 30, 299, 250});
    backend.addPlan({0, QStringLiteral("quarter"), QStringLiteral("3 месяца"), 90, 799, 650});
    backend.addPlan({0, QStringLiteral("year"), QStringLiteral("12 месяцев"), 365, 2490, 2200});
    return credentials;
}

}  // namespace qvarn::test
