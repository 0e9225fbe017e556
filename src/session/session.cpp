/*
 * Holds the signed-in account and publishes each change by replacing one SessionState. bootstrap()
 * and reload() take the same path: note the epoch, draw a load number, ask the backend, then apply
 * the answer only if both still permit it. The epoch, raised by every sign-out and by reset(),
 * voids whatever began earlier, while load numbers order overlapping answers within it. Loaded
 * accounts are also written to the saved connections, from which bootstrap() restores one when the
 * backend fails.
 */
#include "session/session.h"

#include <QPointer>
#include <algorithm>
#include <exception>

#include "api/client.h"
#include "api/failure_kind.h"
#include "base/state_error.h"
#include "session/saved_connections.h"

namespace qvarn {

SessionState SessionState::copyWith(Changes changes) const {
    SessionState next;
    next.me = changes.me ? std::move(changes.me) : me;
    next.error = changes.clearError ? std::nullopt : std::move(changes.error);
    // changes.me may have been moved from above, but a moved-from optional still counts as holding
    // a value, so this test still tells whether a new account was given.
    next.saved = changes.saved.value_or(changes.me ? false : saved);
    return next;
}

namespace {

// The backend's answer to "who is signed in": the account, or why there is none.
struct AccountAnswer {
    std::optional<Me> me;
    std::exception_ptr failure;
};

// The failure is returned as a value because co_await is not allowed inside a catch handler, and
// callers await further calls after a refusal. The client is taken by shared_ptr so that it
// outlives its replacement during the request.
QCoro::Task<AccountAnswer> askAccount(std::shared_ptr<QVApiClient> client) {
    AccountAnswer answer;
    try {
        answer.me = co_await client->me();
    } catch (...) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}

}  // namespace

SessionNotifier::SessionNotifier(ClientSource client, QObject* parent)
    : QObject(parent), _client(std::move(client)) {}

QCoro::Task<bool> SessionNotifier::bootstrap() {
    // The notifier can be destroyed while the coroutine is suspended, so self is tested before
    // members are used again.
    QPointer<SessionNotifier> self(this);
    const int epoch = _epoch;
    const quint64 load = ++_loadsStarted;
    const std::shared_ptr<QVApiClient> client = _client();
    std::optional<QString> token;
    try {
        token = co_await client->readToken();
    } catch (...) {
        co_return false;  // an unreadable store restores no session
    }
    if (!token) {
        co_return false;
    }
    AccountAnswer answer = co_await askAccount(client);
    // One check serves both awaits above, since only locals are used between them.
    if (!self || epoch != self->_epoch) {
        co_return false;
    }
    if (answer.me) {
        // A lost claim means a newer load has already brought an account, so the session counts as
        // restored either way.
        if (claimLoadedAccount(load)) {
            showLoadedAccount(std::move(*answer.me));
        }
        co_return true;
    }
    const std::exception_ptr failure = answer.failure;
    if (accountRefused(failure)) {
        co_await signOutRefused(client, load);
        co_return false;
    }
    // The backend is out of reach (or answered nonsense): the sign-in stays, and the account
    // known from the last successful load stands in until it answers again.
    std::optional<Me> known = _saved ? _saved->account() : std::nullopt;
    if (!known) {
        co_return false;
    }
    // saved has to be given here, as copyWith() would otherwise set it to false for a new account.
    if (claimFailure(load)) {
        setState(_state.copyWith(
            {.me = std::move(known), .error = qvarn::errorText(failure), .saved = true}));
    }
    co_return true;
}

QCoro::Task<> SessionNotifier::refresh() {
    return reload(/*signOutOnRefusal=*/false);
}

QCoro::Task<> SessionNotifier::revalidate() {
    return reload(/*signOutOnRefusal=*/true);
}

QCoro::Task<> SessionNotifier::reload(bool signOutOnRefusal) {
    QPointer<SessionNotifier> self(this);
    const int epoch = _epoch;
    const quint64 load = ++_loadsStarted;
    const std::shared_ptr<QVApiClient> client = _client();
    AccountAnswer answer = co_await askAccount(client);
    if (!self || epoch != self->_epoch) {
        co_return;
    }
    if (answer.me) {
        if (claimLoadedAccount(load)) {
            showLoadedAccount(std::move(*answer.me));
        }
    } else if (signOutOnRefusal && accountRefused(answer.failure)) {
        // refresh() never gets here: its refusals fall to the next branch, which keeps the account
        // and records only the error.
        co_await signOutRefused(client, load);
    } else if (claimFailure(load)) {
        setState(_state.copyWith({.error = qvarn::errorText(answer.failure)}));
    }
}

QCoro::Task<> SessionNotifier::signOutRefused(std::shared_ptr<QVApiClient> client, quint64 load) {
    // If load 3 is refused after load 4 brought an account, nothing is deleted.
    if (load < _newestAccount) {
        co_return;
    }
    QPointer<SessionNotifier> self(this);
    // Raised before the await, so that loads already running cannot bring the account back while
    // the token is being cleared.
    const int epoch = ++_epoch;
    // Done before the await, while this object surely exists, and so regardless of how
    // clearToken() ends.
    forgetSaved();
    try {
        co_await client->clearToken();
    } catch (...) {
        // Signed out all the same: the backend will not take these tokens again.
    }
    // With no account shown, as in a first start, there is nothing to reset and no signal;
    // bootstrap() reports the refusal by its result.
    if (self && epoch == self->_epoch && self->_state.me) {
        setState(SessionState{});
        Q_EMIT refusedByBackend();
    }
}

QCoro::Task<> SessionNotifier::logout() {
    QPointer<SessionNotifier> self(this);
    // Whatever was asked of the backend before the sign-out may not set the account again.
    const int epoch = ++_epoch;
    const std::shared_ptr<QVApiClient> client = _client();
    // Not caught, unlike in signOutRefused(): a throw ends the sign-out here, with the saved
    // connections and the state still in place.
    co_await client->clearToken();
    if (!self || epoch != self->_epoch) {
        co_return;
    }
    forgetSaved();
    setState(SessionState{});
}

void SessionNotifier::reset() {
    // The load counters are not reset, so later loads still get numbers above those already
    // claimed.
    ++_epoch;
    setState(SessionState{});
}

bool SessionNotifier::claimLoadedAccount(quint64 load) {
    if (load < _newestAccount) {
        return false;
    }
    _newestAccount = load;
    // An older account may arrive after a newer failure: if load 2 failed and load 1 then
    // succeeds, _newestAccount becomes 1 while _newestApplied stays 2.
    _newestApplied = std::max(_newestApplied, load);
    return true;
}

bool SessionNotifier::claimFailure(quint64 load) {
    // Failures count here too, so load 1's failure is dropped after load 2's. _newestAccount is
    // left alone, which lets an older load still bring its account.
    if (load < _newestApplied) {
        return false;
    }
    _newestApplied = load;
    return true;
}

void SessionNotifier::showLoadedAccount(Me me) {
    // Must come first, as the next line moves me away.
    rememberAccount(me);
    setState(_state.copyWith({.me = std::move(me), .clearError = true}));
}

void SessionNotifier::rememberAccount(const Me& me) {
    if (!_saved) {
        return;
    }
    // What cannot be read back as this account's (another account's, damaged, of an older
    // version) may hold another account's tunnel keys.
    if (const std::optional<Me> previous = _saved->account(); !previous || previous->id != me.id) {
        _saved->clear();
    }
    // Comes after the clearing, which would otherwise delete it. For the same account id, the
    // saved servers and configurations stay.
    _saved->saveAccount(me);
}

void SessionNotifier::forgetSaved() {
    if (_saved) {
        _saved->clear();
    }
}

void SessionNotifier::setState(SessionState state) {
    // Stored before the signal, so that slots read the new values.
    _state = std::move(state);
    Q_EMIT stateChanged();
}

QString SessionNotifier::email() const {
    return _state.me ? _state.me->email.value_or(QString()) : QString();
}

QString SessionNotifier::firstName() const {
    return _state.me ? _state.me->first_name.value_or(QString()) : QString();
}

QString SessionNotifier::telegramUsername() const {
    return _state.me ? _state.me->tg_username.value_or(QString()) : QString();
}

QString SessionNotifier::planCode() const {
    // hasSubscription() checks the account as well, which covers both dereferences.
    return hasSubscription() ? _state.me->subscription->plan_code : QString();
}

QString SessionNotifier::planTitle() const {
    return hasSubscription() ? _state.me->subscription->plan_title : QString();
}

QDateTime SessionNotifier::subscriptionEndsAt() const {
    return hasSubscription() ? _state.me->subscription->ends_at : QDateTime();
}

bool SessionNotifier::autoRenew() const {
    return hasSubscription() && _state.me->subscription->auto_renew;
}

}  // namespace qvarn
