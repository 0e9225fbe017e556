#include "screens/login/login_screen.h"

#include <QPointer>
#include <QUrl>
#include <stdexcept>

#include "api/client.h"
#include "base/state_error.h"
#include "connection/device_registration.h"
#include "platform/clock.h"
#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "session/session.h"
#include "vpn/firewall/kill_switch.h"

namespace qvarn {

namespace {

const QString loginRoute = QStringLiteral("/login");
const QString homeRoute = QStringLiteral("/home");
const QString confirmAction = QStringLiteral("confirm");

// The backend's refusal is told by the status of its answer. The digits alone would also be
// found in a page quoted from a broken answer or in the server's port, and a user who can fix
// nothing would be told the password is wrong.
QString emailFailureMessage(const std::exception_ptr& failure) {
    const QString text = qvarn::errorText(failure);
    // Stays 0 when the failure carries no HTTP answer; neither status below matches then, and the
    // plain error text is returned.
    int status = 0;
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again to find out its
        // type.
        std::rethrow_exception(failure);
    } catch (const HttpRequestError& request) {
        status = request.inner() ? request.inner()->httpStatus() : 0;
    } catch (...) {
    }
    if (status == 409) {
        return QStringLiteral("Этот email уже зарегистрирован");
    }
    if (status == 401) {
        return QStringLiteral("Неверный email или пароль");
    }
    return text;
}

// A step of the Telegram sign-in that went wrong on our side of the conversation; the user
// sees the generic Telegram message for it.
class TelegramFlowError : public std::runtime_error {
public:
    // The message is stored as UTF-8. It only gets as far as telegramError(), which looks for
    // status digits in it; the texts thrown here have none, so they end as the generic message.
    explicit TelegramFlowError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// Signing in ends the same way for both ways in: the device is registered in the background.
void startDeviceRegistration(AppScope& scope) {
    ensureDeviceRegistered(scope.deviceRegistrationContext());
}

// A sign-in that lands while the window is already on its way elsewhere (a required update
// replaced the login screen) leaves that screen in place.
void goHomeFromLogin(UiHost& ui) {
    // The path is read at the moment of navigation, after the waits, because the window may have
    // moved on during them.
    if (ui.currentPath() == loginRoute) {
        ui.go(homeRoute);
    }
}

}  // namespace

LoginScreenState::LoginScreenState(QObject* parent) : ScreenState(parent) {}

void LoginScreenState::attached() {
    connect(&scope().killSwitchProvider(), &KillSwitchNotifier::changed, this,
            &LoginScreenState::changed);
    Q_EMIT changed();
}

QString LoginScreenState::blockedLine() const {
    if (!isAttached() || !scope().killSwitchProvider().blocksWithoutTunnel()) {
        return {};
    }
    // Qvarn itself gets through, so the e-mail sign-in works; Telegram is blocked with the rest.
    return QStringLiteral("Интернет заблокирован без VPN — Telegram не ответит, войди по email");
}

QString LoginScreenState::modeName() const {
    return _mode == Mode::telegram ? QStringLiteral("telegram") : QStringLiteral("email");
}

void LoginScreenState::setEmailText(const QString& text) {
    // An unchanged text emits nothing, so a two-way binding from the input field cannot keep
    // triggering itself.
    if (text != _emailField) {
        _emailField = text;
        Q_EMIT emailTextChanged();
    }
}

void LoginScreenState::setPasswordText(const QString& text) {
    if (text != _passwordField) {
        _passwordField = text;
        Q_EMIT passwordTextChanged();
    }
}

void LoginScreenState::selectMode(const QString& mode) {
    if (mode == QLatin1String("telegram")) {
        selectMode(Mode::telegram);
    } else if (mode == QLatin1String("email")) {
        selectMode(Mode::email);
    }
}

void LoginScreenState::selectMode(Mode mode) {
    _mode = mode;
    _error.reset();
    _pending.reset();
    // Needed besides clearing the code: a poll still waiting for its answer would otherwise go on
    // and write its result under the newly chosen tab.
    stopPolling();
    Q_EMIT changed();
}

void LoginScreenState::stopPolling() {
    // The poll is not cancelled, only outdated: one started with generation 1 finds 2 here at its
    // next test and returns without touching the screen.
    ++_pollGeneration;
    _polling = false;
}

void LoginScreenState::toggleRegister() {
    _isRegister = !_isRegister;
    _error.reset();
    Q_EMIT changed();
}

void LoginScreenState::toggleObscure() {
    _obscure = !_obscure;
    Q_EMIT changed();
}

void LoginScreenState::submit() {
    // The returned task is dropped on purpose. A QCoro task starts at once and runs on without its
    // handle, and failures of the sign-in end in the error box.
    submitEmail();
}

void LoginScreenState::startTelegram() {
    beginTelegram();
}

void LoginScreenState::openTelegramAgain() {
    if (!_pending || !isAttached()) {
        return;
    }
    // Whether Telegram opened is not looked at; a link the client refuses is said so.
    if (openGuardedLink(scope().urlOpener(), _pending->bot_url, LinkSource::backend) ==
        LinkOpening::refused) {
        _error = telegramError(QStringLiteral("Telegram не открылся"));
        Q_EMIT changed();
    }
}

QCoro::Task<> LoginScreenState::submitEmail() {
    if (_busy || !isAttached()) {
        co_return;
    }
    const QString email = _emailField.trimmed();
    // Taken untrimmed, unlike the e-mail, since spaces may belong to a password. Both are copied
    // before the first wait, so typing during the request does not change what is sent.
    const QString password = _passwordField;
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        _error = QStringLiteral("Введи корректный email");
        Q_EMIT changed();
        co_return;
    }
    // Five characters are refused and six pass. size() counts UTF-16 units, so an emoji outside
    // the basic plane counts as two.
    if (password.size() < 6) {
        _error = QStringLiteral("Пароль минимум 6 символов");
        Q_EMIT changed();
        co_return;
    }

    // The screen may be destroyed during any wait below. Scope and window are therefore fetched
    // now, as scope() and ui() read members of this object.
    QPointer<LoginScreenState> self(this);
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    // Fixed before the wait, so flipping the register switch meanwhile cannot affect this attempt.
    const bool registering = _isRegister;
    _busy = true;
    _error.reset();
    Q_EMIT changed();

    const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
    std::optional<QString> failure;
    try {
        if (registering) {
            co_await api->register_(email, password);
        } else {
            co_await api->login(email, password);
        }
        // Inside the same try: a session that cannot be refreshed counts as a failed sign-in, so
        // neither the device registration nor the move to the home screen follows.
        co_await scope.sessionProvider().refresh();
    } catch (...) {
        failure = emailFailureMessage(std::current_exception());
    }

    if (!failure) {
        // Done even if the screen has gone, because the sign-in itself succeeded and only the
        // scope is needed. Navigation does depend on the screen.
        startDeviceRegistration(scope);
        if (self) {
            goHomeFromLogin(ui);
        }
    } else if (self) {
        self->_error = *failure;
    }
    // Tested again rather than relying on the branch above, since navigation may have run in
    // between.
    if (self) {
        self->_busy = false;
        Q_EMIT self->changed();
    }
}

QCoro::Task<> LoginScreenState::beginTelegram() {
    if (_busy || !isAttached()) {
        co_return;
    }
    QPointer<LoginScreenState> self(this);
    AppScope& scope = this->scope();
    _busy = true;
    _error.reset();
    Q_EMIT changed();

    const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
    std::optional<QString> failure;
    try {
        const AuthStart start = co_await api->authStart();
        if (!self) {
            co_return;
        }
        // Raising the counter outdates any earlier poll and gives the new one its own number in a
        // single step.
        const int generation = ++_pollGeneration;
        _pending = start;
        _polling = true;
        Q_EMIT changed();
        // Not awaited: it runs up to its first wait and then continues beside this coroutine, so
        // the link can be opened while the code is being polled.
        pollTelegram(api, start, generation);
        // Stricter than openTelegramAgain(): any result other than opened ends this start, not
        // just a refusal. The throw leads to the common failure path, which also stops the poll.
        if (openGuardedLink(scope.urlOpener(), start.bot_url, LinkSource::backend) !=
            LinkOpening::opened) {
            throw TelegramFlowError(QStringLiteral("Telegram не открылся"));
        }
    } catch (...) {
        failure = qvarn::errorText(std::current_exception());
    }

    if (!self) {
        co_return;
    }
    if (failure) {
        // The poll started above stops at its next look.
        ++_pollGeneration;
        _polling = false;
        _error = telegramError(*failure);
    }
    _busy = false;
    Q_EMIT changed();
}

// Asks for the code's state until it expires, fails, is declined or leads to a sign-in. The
// parameters are taken by value so that the coroutine owns them across its waits.
QCoro::Task<> LoginScreenState::pollTelegram(std::shared_ptr<QVApiClient> api, AuthStart start,
                                             int generation) {
    if (!isAttached()) {
        co_return;
    }
    QPointer<LoginScreenState> self(this);
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    // Shown and still the poll the screen is waiting for; tested before each pass, after each
    // wait and after each answer, so an outdated poll never touches the screen.
    const auto current = [&] { return self && self->isCurrentPoll(generation); };

    while (current()) {
        // Checked before each request, with the moment of expiry itself already counting as
        // expired.
        if (scope.clock().now() >= start.expires_at) {
            _polling = false;
            _pending.reset();
            _error = QStringLiteral("Код входа истёк. Нажми «Войти через Telegram» ещё раз.");
            Q_EMIT changed();
            co_return;
        }

        std::optional<QString> failure;
        try {
            // Without confirm this only asks who accepted the code. No answer yet means falling
            // through to the pause below.
            const std::optional<AuthExchange> answer = co_await api->authExchange(start.code);
            if (!current()) {
                co_return;
            }
            if (answer) {
                // The first answer must ask for confirmation and carry no token. Anything else
                // would mean a sign-in before the user has said the account is theirs, so it is
                // treated as a failure.
                if (!answer->requires_confirmation || !answer->token.isEmpty()) {
                    throw TelegramFlowError(
                        QStringLiteral("Сервер вернул некорректный этап Telegram-входа"));
                }
                // The loop stands still while the dialog is open. The screen may have dropped this
                // poll by the time the user answers, hence the test that follows.
                const bool confirmed = co_await confirmTelegramIdentity(*answer);
                if (!current()) {
                    co_return;
                }
                // Declining is not an error: the code is dropped and no message is set.
                if (!confirmed) {
                    _polling = false;
                    _pending.reset();
                    Q_EMIT changed();
                    co_return;
                }
                // The second exchange, sent only after the user's consent, is the one that must
                // bring the token. From here the sign-in is carried through even if the poll
                // becomes outdated; only the navigation is then skipped.
                const std::optional<AuthExchange> issued =
                    co_await api->authExchange(start.code, /*confirm=*/true);
                if (!issued || issued->token.isEmpty()) {
                    throw TelegramFlowError(QStringLiteral("Не удалось завершить Telegram-вход"));
                }
                co_await scope.sessionProvider().refresh();
                startDeviceRegistration(scope);
                if (current()) {
                    goHomeFromLogin(ui);
                }
                co_return;
            }
        } catch (...) {
            // Qualified because the member errorText() hides the free function. The failure is
            // kept for after the handler, where co_await is allowed again.
            failure = qvarn::errorText(std::current_exception());
        }

        if (!current()) {
            co_return;
        }
        // A failure whose text contains 425 means not ready yet, and polling goes on; any other
        // one ends it.
        if (failure && !failure->contains(QLatin1String("425"))) {
            _polling = false;
            _error = telegramError(*failure);
            Q_EMIT changed();
            co_return;
        }
        // The pause starts after the answer, so requests of one poll never overlap and a pass
        // takes two seconds plus the request's own time.
        co_await scope.sleeper().sleep(telegramPollInterval);
    }
}

QCoro::Task<bool> LoginScreenState::confirmTelegramIdentity(AuthExchange exchange) {
    DialogRequest request;
    request.icon = QStringLiteral("telegram");
    request.title = QStringLiteral("Подтверди Telegram");
    request.text = QStringLiteral(
                       "Войти в Qvarn как %1?\n\nПродолжай только если это твой "
                       "Telegram-аккаунт.")
                       .arg(telegramIdentityName(exchange));
    request.actions = {{QStringLiteral("cancel"), QStringLiteral("Отмена"), false},
                       {confirmAction, QStringLiteral("Это я"), true}};
    request.owner = this;
    const QString answer = co_await ui().showDialog(std::move(request));
    // Only the confirm action counts as consent; every other answer, an empty one included, is a
    // no.
    co_return answer == confirmAction;
}

QString LoginScreenState::telegramError(const QString& failureText) {
    // The first match wins, so a text containing both numbers gets the expired message. Texts with
    // neither, such as a link that did not open, get the general one.
    if (failureText.contains(QLatin1String("410"))) {
        return QStringLiteral("Код входа истёк или уже использован. Начни вход заново.");
    }
    if (failureText.contains(QLatin1String("403"))) {
        return QStringLiteral("Аккаунт заблокирован. Обратись в поддержку.");
    }
    return QStringLiteral("Не удалось войти через Telegram. Проверь интернет и попробуй снова.");
}

QString LoginScreenState::telegramIdentityName(const AuthExchange& exchange) {
    // A name may be present but empty, so both are tested: an empty username with the first name
    // "Anna" gives "Anna", not a bare "@".
    if (exchange.tg_username && !exchange.tg_username->isEmpty()) {
        return QStringLiteral("@") + *exchange.tg_username;
    }
    if (exchange.first_name && !exchange.first_name->isEmpty()) {
        return *exchange.first_name;
    }
    return QStringLiteral("Telegram ID ") +
           (exchange.tg_id ? QString::number(*exchange.tg_id) : QString());
}

}  // namespace qvarn
