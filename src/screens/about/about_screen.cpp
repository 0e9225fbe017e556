/*
 * Drives the about page: attached() takes the installed build from the scope, and the actions open
 * a contact link or put text on the clipboard. The actions called from QML do nothing before the
 * screen is attached, because both scope() and ui() are needed to carry them out.
 */
#include "screens/about/about_screen.h"

#include "base/log_redaction.h"
#include "platform/clipboard.h"
#include "platform/link_guard.h"
#include "platform/support_log.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"

namespace qvarn {

QString aboutVersionLine(const std::optional<AppVersion>& version) {
    if (!version || version->versionText.isEmpty()) {
        return QStringLiteral("Qvarn");
    }
    return QStringLiteral("Qvarn %1 (%2)").arg(version->versionText, version->buildNumber);
}

AboutScreenState::AboutScreenState(QObject* parent) : ScreenState(parent) {}

void AboutScreenState::attached() {
    _version = scope().appVersion();
    Q_EMIT changed();
}

void AboutScreenState::openSite() {
    if (isAttached()) {
        openContact(_contacts.siteUrl);
    }
}

void AboutScreenState::openBot() {
    if (isAttached()) {
        openContact(_contacts.botUrl);
    }
}

void AboutScreenState::copyEmail() {
    if (!isAttached()) {
        return;
    }
    scope().clipboard().setText(_contacts.email);
    ui().showSnack(QStringLiteral("Email скопирован"));
}

void AboutScreenState::copySupportLog() {
    if (!isAttached()) {
        return;
    }
    // Asks for at most the last 500 lines; an empty log leaves the clipboard as it was and only
    // shows a snack.
    const QStringList lines = scope().supportLog().lastLines(supportLogLines);
    if (lines.isEmpty()) {
        ui().showSnack(QStringLiteral("Журнал пока пуст"));
        return;
    }
    scope().clipboard().setText(supportLogText(lines));
    ui().showSnack(QStringLiteral("Журнал скопирован — отправь его в поддержку"));
}

// Has no attachment check of its own, so callers must make it first. Only a refusal by the guard
// is reported; other outcomes pass silently.
void AboutScreenState::openContact(const QUrl& link) {
    if (openGuardedLink(scope().urlOpener(), link.toString(QUrl::FullyEncoded),
                        LinkSource::contact) == LinkOpening::refused) {
        ui().showSnack(QStringLiteral("Не удалось открыть ссылку"));
    }
}

void AboutScreenState::goBack() {
    if (isAttached()) {
        ui().pop();
    }
}

}  // namespace qvarn
