#include "screens/update_required/update_view_state.h"

#include <QUrl>

#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "updates/updater.h"

namespace qvarn {

std::optional<LinkOpening> startUpdate(const UpdateState& state, UrlOpener& opener) {
    if (!state.check.download_url) {
        return std::nullopt;
    }
    return openGuardedLink(opener, *state.check.download_url, LinkSource::backend);
}

UpdateViewState::UpdateViewState(QObject* parent) : ScreenState(parent) {}

void UpdateViewState::attached() {
    connect(&scope().updaterProvider(), &UpdaterNotifier::stateChanged, this,
            &UpdateViewState::changed);
    Q_EMIT changed();
}

QString UpdateViewState::latestOrEmpty() const {
    return isAttached() ? scope().updaterProvider().latestVersion() : QString();
}

QString UpdateViewState::bodyText() const {
    if (!isAttached()) {
        return {};
    }
    const UpdaterNotifier& updater = scope().updaterProvider();
    const QString latest =
        updater.hasLatestVersion() ? updater.latestVersion() : QStringLiteral("—");
    return QStringLiteral(
               "Текущая версия (%1) больше не поддерживается. Доступна важная версия "
               "%2. Обнови приложение, чтобы продолжить пользоваться Qvarn.")
        .arg(updater.currentVersionName(), latest);
}

QString UpdateViewState::releaseNotes() const {
    return isAttached() ? scope().updaterProvider().releaseNotes() : QString();
}

QString UpdateViewState::downloadLabel() const {
    return QStringLiteral("Скачать ") + latestOrEmpty();
}

bool UpdateViewState::canDownload() const {
    return isAttached() && scope().updaterProvider().hasDownloadUrl();
}

QString UpdateViewState::checkError() const {
    return isAttached() ? scope().updaterProvider().checkErrorText() : QString();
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
        if (startUpdate(scope().updaterProvider().state(), scope().urlOpener()) ==
            LinkOpening::refused) {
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

}  // namespace qvarn
