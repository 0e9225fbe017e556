#include "screens/home/network_diagnosis_texts.h"

#include <QVariantList>

namespace qvarn {

QString networkZoneLabel(NetworkZone zone) {
    switch (zone) {
        case NetworkZone::open:
            return QStringLiteral("ограничений не обнаружено");
        case NetworkZone::rknFiltered:
            return QStringLiteral("фильтрация РКН");
        case NetworkZone::whitelistLikely:
            return QStringLiteral("вероятны белые списки");
        case NetworkZone::partial:
            return QStringLiteral("частичные ограничения");
        case NetworkZone::inconclusive:
            return QStringLiteral("недостаточно данных");
    }
    return QStringLiteral("недостаточно данных");
}

QString networkZoneDescription(NetworkZone zone) {
    switch (zone) {
        case NetworkZone::open:
            return QStringLiteral(
                "Контрольные, нейтральные и ограничиваемые ресурсы в основном доступны.");
        case NetworkZone::rknFiltered:
            return QStringLiteral(
                "Нейтральные сервисы работают, а известные ограничиваемые "
                "ресурсы массово недоступны.");
        case NetworkZone::whitelistLikely:
            return QStringLiteral(
                "Российские контрольные сервисы доступны, но большинство "
                "нейтральных и ограничиваемых внешних ресурсов не открывается.");
        case NetworkZone::partial:
            return QStringLiteral(
                "Обнаружены смешанные признаки фильтрации. Результат может "
                "зависеть от оператора или состояния отдельных сайтов.");
        case NetworkZone::inconclusive:
            return QStringLiteral(
                "Не работает достаточно контрольных сервисов, поэтому нельзя "
                "отличить фильтрацию от проблем соединения.");
    }
    return {};
}

QString networkLabel(const NetworkDiagnosisState& state, bool vpnConnected) {
    if (state.loading) {
        return QStringLiteral("Проверяем сеть...");
    }
    if (!state.diagnosis) {
        return vpnConnected ? QStringLiteral("VPN скрывает состояние сети")
                            : QStringLiteral("Состояние сети неизвестно");
    }
    const QString prefix = vpnConnected ? QStringLiteral("До VPN: ") : QString();
    return prefix + networkZoneLabel(state.diagnosis->zone);
}

QString networkDescription(const NetworkDiagnosisState& state, bool vpnConnected) {
    if (state.loading) {
        return QStringLiteral("Проверяем DNS, TCP, TLS и ответы сайтов.");
    }
    if (!state.diagnosis) {
        if (vpnConnected) {
            return QStringLiteral(
                "Активный VPN маскирует ограничения провайдера. Отключите VPN и "
                "повторите проверку.");
        }
        return state.error.value_or(QStringLiteral("Проверка ещё не выполнялась."));
    }
    const QString suffix = vpnConnected ? QStringLiteral(
                                              " Показан последний результат, полученный до "
                                              "подключения VPN.")
                                        : QString();
    return networkZoneDescription(state.diagnosis->zone) + suffix;
}

QColor networkStatusColor(const NetworkDiagnosisState& state) {
    static const QColor accent(0xFF, 0x6A, 0x00);
    if (state.loading || !state.diagnosis) {
        return accent;
    }
    switch (state.diagnosis->zone) {
        case NetworkZone::open:
            return QColor(0x22, 0xC5, 0x5E);
        case NetworkZone::rknFiltered:
            return accent;
        case NetworkZone::whitelistLikely:
            return QColor(0xEF, 0x44, 0x44);
        case NetworkZone::partial:
            return QColor(0xEA, 0xB3, 0x08);
        case NetworkZone::inconclusive:
            break;
    }
    return QColor(0x8A, 0x8A, 0x93);
}

QString networkIconName(std::optional<NetworkZone> zone) {
    switch (zone.value_or(NetworkZone::inconclusive)) {
        case NetworkZone::open:
            return QStringLiteral("globe");
        case NetworkZone::rknFiltered:
            return QStringLiteral("shieldQuestion");
        case NetworkZone::whitelistLikely:
            return QStringLiteral("lock");
        case NetworkZone::partial:
            return QStringLiteral("warning");
        case NetworkZone::inconclusive:
            break;
    }
    return QStringLiteral("helpCircle");
}

namespace {

QVariantMap probeSummaryRow(const QString& label, const NetworkDiagnosis& diagnosis,
                            ProbeGroup group) {
    return {
        {"label", label},
        {"text", QStringLiteral("%1 из %2 доступны")
                     .arg(diagnosis.working(group))
                     .arg(diagnosis.total(group))},
    };
}

}  // namespace

QVariantMap networkSheetData(const NetworkDiagnosisState& state, bool vpnConnected) {
    QVariantMap data{
        {"title", QStringLiteral("Состояние сети")},
        {"description", networkDescription(state, vpnConnected)},
        {"hasDiagnosis", state.diagnosis.has_value()},
        {"buttonLabel", vpnConnected ? QStringLiteral("Отключите VPN для проверки")
                                     : QStringLiteral("Проверить снова")},
        {"buttonEnabled", !vpnConnected && !state.loading},
    };
    if (state.diagnosis) {
        const NetworkDiagnosis& diagnosis = *state.diagnosis;
        data.insert("rows", QVariantList{
                                probeSummaryRow(QStringLiteral("Российские сервисы"), diagnosis,
                                                ProbeGroup::control),
                                probeSummaryRow(QStringLiteral("Нейтральные сервисы"), diagnosis,
                                                ProbeGroup::neutral),
                                probeSummaryRow(QStringLiteral("Ограничиваемые сервисы"), diagnosis,
                                                ProbeGroup::restricted),
                            });
        data.insert("checkedAt",
                    QStringLiteral("Проверено ") +
                        diagnosis.finishedAt.toLocalTime().toString(QStringLiteral("HH:mm")));
    }
    return data;
}

}  // namespace qvarn
