/*
 * Presents the update checker's result as the texts of the required-update screen and the optional
 * banner, and carries out their buttons. Signals of the updater and the kill switch end in
 * changed, after which the view reads the getters again. A release that blocks the app is copied
 * into _requiredRelease and from then on preferred over the checker's current one. Downloading
 * goes through startUpdate, and lifting the kill switch first passes a dialog.
 */
#include "screens/update_required/update_view_state.h"

#include <QPointer>
#include <QUrl>

#include "base/state_error.h"
#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "screens/unblock_question.h"
#include "updates/updater.h"
#include "vpn/firewall/kill_switch.h"

namespace qvarn {

// No value means there was no address to try, which callers can tell from a link that was refused.
std::optional<LinkOpening> startUpdate(const ReleaseCheck& release, UrlOpener& opener) {
    if (!release.download_url) {
        return std::nullopt;
    }
    return openGuardedLink(opener, *release.download_url, LinkSource::backend);
}

std::optional<LinkOpening> startUpdate(const UpdateState& state, UrlOpener& opener) {
    return startUpdate(state.check, opener);
}

UpdateViewState::UpdateViewState(QObject* parent) : ScreenState(parent) {}

void UpdateViewState::attached() {
    connect(&scope().updaterProvider(), &UpdaterNotifier::stateChanged, this,
            &UpdateViewState::followUpdater);
    connect(&scope().killSwitchProvider(), &KillSwitchNotifier::changed, this,
            &UpdateViewState::changed);
    // Takes over the state the updater already has, since its signal reports only later changes.
    followUpdater();
}

// The copy is replaced only by another blocking release; a check that no longer blocks leaves it
// as it was.
void UpdateViewState::followUpdater() {
    const UpdateState& state = scope().updaterProvider().state();
    if (state.blocksApp()) {
        _requiredRelease = state.check;
    }
    Q_EMIT changed();
}

// Needs the scope, so callers test isAttached first. The reference points into the member or the
// updater's state and should not be kept past the next check.
const ReleaseCheck& UpdateViewState::shownRelease() const {
    return _requiredRelease ? *_requiredRelease : scope().updaterProvider().state().check;
}

QString UpdateViewState::latestOrEmpty() const {
    return isAttached() ? shownRelease().latest_version.value_or(QString()) : QString();
}

QString UpdateViewState::bodyText() const {
    if (!isAttached()) {
        return {};
    }
    const QString latest = shownRelease().latest_version.value_or(QStringLiteral("—"));
    // Both values go in with one arg call, so a "%2" inside the version name would stay as
    // written.
    return QStringLiteral(
               "Текущая версия (%1) больше не поддерживается. Доступна важная версия "
               "%2. Обнови приложение, чтобы продолжить пользоваться Qvarn.")
        .arg(scope().updaterProvider().currentVersionName(), latest);
}

QString UpdateViewState::releaseNotes() const {
    return isAttached() ? shownRelease().release_notes.value_or(QString()) : QString();
}

QString UpdateViewState::downloadLabel() const {
    return QStringLiteral("Скачать ") + latestOrEmpty();
}

bool UpdateViewState::canDownload() const {
    return isAttached() && shownRelease().download_url.has_value();
}

QString UpdateViewState::checkError() const {
    return isAttached() ? scope().updaterProvider().checkErrorText() : QString();
}

// Needs a release that once blocked and an updater that no longer does; in a run where nothing was
// required the line stays empty.
QString UpdateViewState::noLongerRequiredLine() const {
    if (!isAttached() || !_requiredRelease || scope().updaterProvider().blocksApp()) {
        return {};
    }
    return QStringLiteral(
        "Обновление больше не обязательно — перезапусти Qvarn, чтобы продолжить.");
}

QString UpdateViewState::blockedLine() const {
    if (!isAttached() || !scope().killSwitchProvider().blocksWithoutTunnel()) {
        return {};
    }
    return QStringLiteral("Интернет заблокирован без VPN — сними блокировку, чтобы скачать.");
}

bool UpdateViewState::bannerShown() const {
    return isAttached() && scope().updaterProvider().hasOptionalBanner();
}

QString UpdateViewState::bannerTitle() const {
    return QStringLiteral("Есть обновление ") + latestOrEmpty();
}

QString UpdateViewState::bannerSubtitle() const {
    const bool recommended =
        isAttached() && scope().updaterProvider().importance() == QLatin1String("recommended");
    return recommended ? QStringLiteral("Рекомендуем установить в ближайшее время.")
                       : QStringLiteral("Необязательное — можно отложить.");
}

void UpdateViewState::download() {
    if (isAttached()) {
        // A missing address gives an empty optional, which does not equal refused, so only a
        // refused link brings up the message.
        if (startUpdate(shownRelease(), scope().urlOpener()) == LinkOpening::refused) {
            ui().showSnack(QStringLiteral("Не удалось открыть ссылку на загрузку"));
        }
    }
}

void UpdateViewState::checkAgain() {
    if (isAttached()) {
        scope().updaterProvider().check();
    }
}

void UpdateViewState::dismiss() {
    if (isAttached()) {
        scope().updaterProvider().dismissCurrent();
    }
}

void UpdateViewState::unblock() {
    if (isAttached()) {
        confirmUnblock();
    }
}

// Uses the host at once, so the screen must be attached; unblock checks that.
QCoro::Task<> UpdateViewState::confirmUnblock() {
    QPointer<UpdateViewState> self(this);
    // Named first: g++ 12 destroys a braced temporary inside co_await twice.
    DialogRequest request =
        unblockQuestion(QStringLiteral(" — браузер сможет скачать обновление."), this);
    const QString answer = co_await ui().showDialog(std::move(request));
    // Any answer but unblockAnswer leaves the kill switch on, and a screen destroyed while the
    // dialog was open does nothing more.
    if (!self || answer != unblockAnswer) {
        co_return;
    }
    try {
        scope().killSwitchProvider().unblock();
    } catch (const StateError& failure) {
        ui().showSnack(failure.message());
    }
}

}  // namespace qvarn
