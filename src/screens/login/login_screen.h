#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "api/models.h"
#include "screens/screen_state.h"

namespace qvarn {

class QVApiClient;

// The login screen: sign-in by e-mail and password, or through the Telegram bot with a
// one-time code that is polled until the user confirmed it in the bot.
class LoginScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // "telegram" or "email".
    Q_PROPERTY(QString mode READ modeName NOTIFY changed)
    Q_PROPERTY(bool hasPending READ hasPending NOTIFY changed)
    Q_PROPERTY(QString pendingCode READ pendingCode NOTIFY changed)
    Q_PROPERTY(bool polling READ polling NOTIFY changed)
    Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY emailTextChanged)
    Q_PROPERTY(
        QString passwordText READ passwordText WRITE setPasswordText NOTIFY passwordTextChanged)
    Q_PROPERTY(bool isRegister READ isRegister NOTIFY changed)
    Q_PROPERTY(bool obscure READ obscure NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Empty when there is no error.
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    // Empty unless the kill switch blocks the internet.
    Q_PROPERTY(QString blockedLine READ blockedLine NOTIFY changed)

public:
    enum class Mode { telegram, email };

    static constexpr std::chrono::milliseconds telegramPollInterval{2000};

    explicit LoginScreenState(QObject* parent = nullptr);

    Mode mode() const { return _mode; }
    QString modeName() const;
    const std::optional<AuthStart>& pending() const { return _pending; }
    bool hasPending() const { return _pending.has_value(); }
    QString pendingCode() const { return _pending ? _pending->code : QString(); }
    int pollGeneration() const { return _pollGeneration; }
    bool polling() const { return _polling; }
    QString emailText() const { return _emailField; }
    void setEmailText(const QString& text);
    QString passwordText() const { return _passwordField; }
    void setPasswordText(const QString& text);
    bool isRegister() const { return _isRegister; }
    bool obscure() const { return _obscure; }
    bool busy() const { return _busy; }
    const std::optional<QString>& error() const { return _error; }
    QString errorText() const { return _error.value_or(QString()); }
    QString blockedLine() const;

    // A tab was tapped (also the selected one): clears the error and the Telegram code and
    // stops a running poll. "telegram" or "email"; anything else is ignored.
    Q_INVOKABLE void selectMode(const QString& mode);
    void selectMode(Mode mode);
    Q_INVOKABLE void toggleRegister();
    Q_INVOKABLE void toggleObscure();
    // The main button of the e-mail form; ignored while busy.
    Q_INVOKABLE void submit();
    // The Telegram start button; ignored while busy.
    Q_INVOKABLE void startTelegram();
    // Opens the bot link of the code on screen again; whether it opened does not matter.
    Q_INVOKABLE void openTelegramAgain();

    // The e-mail sign-in or registration. Never fails: failures end in the error box.
    QCoro::Task<> submitEmail();
    // Starts a Telegram sign-in: a code, its poll, and the bot link. Never fails.
    QCoro::Task<> beginTelegram();
    // Polls the code every 2 seconds while the screen is shown and the generation is current.
    QCoro::Task<> pollTelegram(std::shared_ptr<QVApiClient> api, AuthStart start, int generation);
    // Asks the user whether the Telegram account found is theirs.
    QCoro::Task<bool> confirmTelegramIdentity(AuthExchange exchange);

    // The user's message for a failed Telegram sign-in, from the failure's text form.
    static QString telegramError(const QString& failureText);
    // How the identity dialog names the account: "@name", else the first name, else the id.
    static QString telegramIdentityName(const AuthExchange& exchange);

Q_SIGNALS:
    void changed();
    void emailTextChanged();
    void passwordTextChanged();

protected:
    void attached() override;

private:
    bool isCurrentPoll(int generation) const { return _pollGeneration == generation; }
    void stopPolling();

    Mode _mode = Mode::telegram;
    std::optional<AuthStart> _pending;
    int _pollGeneration = 0;
    bool _polling = false;
    QString _emailField;
    QString _passwordField;
    bool _isRegister = false;
    bool _obscure = true;
    bool _busy = false;
    std::optional<QString> _error;
};

}  // namespace qvarn
