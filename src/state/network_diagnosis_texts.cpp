/*
 * Words the state of a network check for the user, in Russian, as a short label and a longer
 * description. networkLabel() and networkDescription() decide in the same order: a running check
 * first, then a missing diagnosis, then the zone of the one at hand, which the two zone functions
 * put into words. A connected VPN changes the text of the last two cases. Nothing is stored here;
 * each text depends on the arguments alone.
 */
#include "state/network_diagnosis_texts.h"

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
    // Reached only by a value outside the cases above, which then reads like inconclusive. With no
    // default label, compilers can warn when a new zone is not handled.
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
    // A value outside the cases gives an empty text here, so networkDescription() would return
    // only its suffix.
    return {};
}

QString networkLabel(const NetworkDiagnosisState& state, bool vpnConnected) {
    // Tested first, so an earlier diagnosis still held in the state is hidden while a new check
    // runs.
    if (state.loading) {
        return QStringLiteral("Проверяем сеть...");
    }
    if (!state.diagnosis) {
        return vpnConnected ? QStringLiteral("VPN скрывает состояние сети")
                            : QStringLiteral("Состояние сети неизвестно");
    }
    // A partial zone reads "До VPN: частичные ограничения" with the VPN on and just "частичные
    // ограничения" without it.
    const QString prefix = vpnConnected ? QStringLiteral("До VPN: ") : QString();
    return prefix + networkZoneLabel(state.diagnosis->zone);
}

QString networkDescription(const NetworkDiagnosisState& state, bool vpnConnected) {
    if (state.loading) {
        return QStringLiteral("Проверяем DNS, TCP, TLS и ответы сайтов.");
    }
    if (!state.diagnosis) {
        // The VPN hint takes precedence over state.error, which is shown only with the VPN off and
        // no diagnosis.
        if (vpnConnected) {
            return QStringLiteral(
                "Активный VPN маскирует ограничения провайдера. Отключите VPN и "
                "повторите проверку.");
        }
        return state.error.value_or(QStringLiteral("Проверка ещё не выполнялась."));
    }
    // The suffix starts with a space because it follows the full stop of the zone's description.
    const QString suffix = vpnConnected ? QStringLiteral(
                                              " Показан последний результат, полученный до "
                                              "подключения VPN.")
                                        : QString();
    return networkZoneDescription(state.diagnosis->zone) + suffix;
}

}  // namespace qvarn
