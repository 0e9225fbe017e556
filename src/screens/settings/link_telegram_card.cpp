#include "screens/settings/link_telegram_card.h"

#include <QPointer>
#include <QUrl>

#include "api/client.h"
#include "base/state_error.h"
#include "platform/clock.h"
#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "session/session.h"

namespace qvarn {

LinkTelegramCardState::LinkTelegramCardState(QObject* parent) : ScreenState(parent) {}

void LinkTelegramCardState::tap() {
    if (!_busy && !_code) {
        start();
    }
}

QCoro::Task<> LinkTelegramCardState::start() {
    if (!isAttached()) {
        co_return;
    }
    QPointer<LinkTelegramCardState> self(this);
    AppScope& scope = this->scope();
    _error.reset();
    _busy = true;
    Q_EMIT changed();

    try {
        const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
        const AuthStart link = co_await api->authLinkStart();
        if (!self) {
            co_return;
        }
        // Whether Telegram opened does not matter; a link the client refuses leads nowhere, so
        // the card waits for nothing and can be tapped again.
        if (openGuardedLink(scope.urlOpener(), link.bot_url, LinkSource::backend) ==
            LinkOpening::refused) {
            throw StateError(QStringLiteral("Не удалось открыть Telegram"));
        }
        _code = link.code;
        Q_EMIT changed();
        _timer = ++_timersStarted;
        runTimer(*_timer);
    } catch (...) {
        if (self) {
            self->_error = qvarn::errorText(std::current_exception());
            self->_busy = false;
            Q_EMIT self->changed();
        }
    }
}

QCoro::Task<> LinkTelegramCardState::runTimer(quint64 timer) {
    QPointer<LinkTelegramCardState> self(this);
    Sleeper& sleeper = scope().sleeper();
    while (self && self->_timer == timer) {
        co_await sleeper.sleep(tickInterval);
        if (!self || self->_timer != timer) {
            co_return;
        }
        // A tick does not wait for the one before.
        self->tick();
    }
}

QCoro::Task<> LinkTelegramCardState::tick() {
    if (!isAttached()) {
        co_return;
    }
    QPointer<LinkTelegramCardState> self(this);
    SessionNotifier& session = scope().sessionProvider();
    UiHost& ui = this->ui();
    try {
        co_await session.refresh();
    } catch (...) {
        co_return;
    }
    if (!self) {
        co_return;
    }
    const std::optional<Me>& me = session.state().me;
    // Ticks may overlap; only the first to see the link still finds the timer running.
    if (me && me->tg_id && _timer) {
        _timer.reset();
        _busy = false;
        _code.reset();
        Q_EMIT changed();
        ui.showSnack(QStringLiteral("Telegram привязан"));
    }
}

}  // namespace qvarn
