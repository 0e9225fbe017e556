#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "api/models.h"

namespace qvarn {

class QVApiClient;
class SavedConnections;

// Who is signed in. Every change replaces the whole value.
struct SessionState {
    // None: signed out, or not known yet.
    std::optional<Me> me;
    // The text form of the last failed refresh; no screen shows it.
    std::optional<QString> error;
    // me is the copy saved at the last successful load: the backend could not be reached.
    bool saved = false;

    struct Changes {
        std::optional<Me> me;
        std::optional<QString> error;
        bool clearError = false;
        std::optional<bool> saved;
    };
    // me: the given one or the old one. error: none with clearError, otherwise the given one;
    // an error is never carried over. saved: the given one; otherwise false for a new me and
    // the old one when me stays.
    SessionState copyWith(Changes changes) const;

    bool operator==(const SessionState&) const = default;
};

// The signed-in account for every screen: restored from the stored token at start, reloaded on
// request, dropped on sign-out. Loads may overlap: an account loaded by a newer load is never
// undone by an older answer that arrives late, and a failure never undoes an account that a
// load started before it brought later.
class SessionNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
    Q_PROPERTY(qint64 userId READ userId NOTIFY stateChanged)
    Q_PROPERTY(QString email READ email NOTIFY stateChanged)
    Q_PROPERTY(QString firstName READ firstName NOTIFY stateChanged)
    Q_PROPERTY(bool telegramLinked READ telegramLinked NOTIFY stateChanged)
    Q_PROPERTY(QString telegramUsername READ telegramUsername NOTIFY stateChanged)
    Q_PROPERTY(qint64 devicesUsed READ devicesUsed NOTIFY stateChanged)
    Q_PROPERTY(qint64 devicesLimit READ devicesLimit NOTIFY stateChanged)
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY stateChanged)
    Q_PROPERTY(QString planCode READ planCode NOTIFY stateChanged)
    Q_PROPERTY(QString planTitle READ planTitle NOTIFY stateChanged)
    Q_PROPERTY(QDateTime subscriptionEndsAt READ subscriptionEndsAt NOTIFY stateChanged)
    Q_PROPERTY(bool autoRenew READ autoRenew NOTIFY stateChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY stateChanged)
    // The account shown is the saved copy, as the backend cannot be reached.
    Q_PROPERTY(bool showingSaved READ showingSaved NOTIFY stateChanged)

public:
    using ClientSource = std::function<std::shared_ptr<QVApiClient>()>;

    // client: the app-wide client at the time of each call.
    explicit SessionNotifier(ClientSource client, QObject* parent = nullptr);

    const SessionState& state() const { return _state; }

    // Where every loaded account is saved, and where a start without the backend finds it; the
    // saved connections go at sign-out. None: nothing is saved.
    void keepAccountIn(SavedConnections* saved) { _saved = saved; }

    // Whether a signed-in session was restored. Never fails: without a stored token it yields
    // false without asking the backend. Only the backend's own refusal of the account (a 401
    // that a token refresh did not cure, or a 403, answered in its JSON) deletes both tokens
    // and the saved connections. Any other failure (no answer, a time limit, a 5xx, a block
    // page of a hoster or a censor, an answer of the wrong shape) keeps the tokens and restores
    // the saved account, marked as saved; without one it yields false.
    QCoro::Task<bool> bootstrap();
    // Reloads the account. Never fails: a failure keeps the known account and records the
    // failure's text in error.
    QCoro::Task<> refresh();
    // Reloads the account where the backend's word on it is still owed (the saved account of
    // a start without the backend, a connect from a saved configuration): a refusal of the
    // account signs out as at start, tokens and saved connections included; any other failure
    // is recorded as by refresh(). Never fails.
    QCoro::Task<> revalidate();
    // Deletes both tokens and the saved connections, then forgets the account. The backend is
    // not told. Operations that
    // started before no longer set the state, also when it fails. Fails only when the secret
    // store cannot delete; the state then stays.
    QCoro::Task<> logout();

    // The client was replaced: back to the initial state, and operations still running on the
    // old client no longer touch it.
    void reset();

    bool signedIn() const { return _state.me.has_value(); }
    qint64 userId() const { return _state.me ? _state.me->id : 0; }
    QString email() const;
    QString firstName() const;
    bool telegramLinked() const { return _state.me && _state.me->tg_id.has_value(); }
    QString telegramUsername() const;
    qint64 devicesUsed() const { return _state.me ? _state.me->devices_used : 0; }
    qint64 devicesLimit() const { return _state.me ? _state.me->devices_limit : 0; }
    bool hasSubscription() const { return _state.me && _state.me->subscription.has_value(); }
    QString planCode() const;
    QString planTitle() const;
    QDateTime subscriptionEndsAt() const;
    bool autoRenew() const;
    QString errorText() const { return _state.error.value_or(QString()); }
    bool showingSaved() const { return _state.me.has_value() && _state.saved; }

Q_SIGNALS:
    void stateChanged();
    // The backend refused the account of a running session (a reload asked again): it is
    // signed out now, as a start with that answer would be.
    void refusedByBackend();

private:
    void setState(SessionState state);
    // Whether the account brought by the load numbered `load` may be shown: no load started
    // after it has brought one. Marks it as the newest that did.
    bool claimLoadedAccount(quint64 load);
    // Whether the failure of the load numbered `load` may still set the state: no load
    // started after it has set it.
    bool claimFailure(quint64 load);
    QCoro::Task<> reload(bool signOutOnRefusal);
    // The backend refused the account: signed out as at start, unless a newer load has
    // brought an account meanwhile (a sign-in keeps its own tokens).
    QCoro::Task<> signOutRefused(std::shared_ptr<QVApiClient> client, quint64 load);
    // A freshly loaded account: saved, then shown with no error.
    void showLoadedAccount(Me me);
    // Saves a freshly loaded account; the saved connections of another account go first.
    void rememberAccount(const Me& me);
    void forgetSaved();

    ClientSource _client;
    SavedConnections* _saved = nullptr;
    SessionState _state;
    // Raised by reset() and logout(): results of operations started before belong to nobody.
    int _epoch = 0;
    // Account loads (restores and reloads) are numbered as they start.
    quint64 _loadsStarted = 0;
    // The newest load that set the state, and the newest that brought an account.
    quint64 _newestApplied = 0;
    quint64 _newestAccount = 0;
};

}  // namespace qvarn
