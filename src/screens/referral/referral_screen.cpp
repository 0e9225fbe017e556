#include "screens/referral/referral_screen.h"

#include <QPointer>
#include <QUrl>

#include "api/client.h"
#include "api/http_client.h"
#include "base/state_error.h"
#include "platform/clipboard.h"
#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"

namespace qvarn {

QString referralBonusText(const ReferralInfo& info) {
    // Three converted friends at 7 days each give "21д".
    return QStringLiteral("%1д").arg(info.converted_count * info.reward_days);
}

ReferralScreenState::ReferralScreenState(QObject* parent) : ScreenState(parent) {}

ReferralScreenState::~ReferralScreenState() = default;

void ReferralScreenState::attached() {
    AppScope& scope = this->scope();
    _referral = std::make_unique<AsyncValue<ReferralInfo>>([&scope]() -> QCoro::Task<ReferralInfo> {
        const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
        co_return co_await api->referralInfo();
    });
    connect(_referral->notifier(), &AsyncValueSignals::changed, this,
            &ReferralScreenState::changed);
    _referral->loadQuietly();
}

// Null until a record is there. The pointer leads into the holder, so use it at once and do not
// keep it across a wait.
const ReferralInfo* ReferralScreenState::info() const {
    return _referral && _referral->value() ? &*_referral->value() : nullptr;
}

QString ReferralScreenState::status() const {
    return loadStatus(_referral.get(),
                      [](const ReferralInfo&) { return QStringLiteral("loaded"); });
}

QString ReferralScreenState::errorLine() const {
    return loadError(_referral.get(), [](const std::exception_ptr& failure) {
        return QStringLiteral("Ошибка: ") + backendFailureText(failure);
    });
}

QString ReferralScreenState::code() const {
    return info() ? info()->code : QString();
}

QString ReferralScreenState::shareUrl() const {
    return info() ? info()->share_url : QString();
}

QString ReferralScreenState::rewardLine() const {
    return info() ? QStringLiteral("+%1 дней подписки бесплатно").arg(info()->reward_days)
                  : QString();
}

QString ReferralScreenState::invited() const {
    return info() ? QString::number(info()->invited_count) : QString();
}

QString ReferralScreenState::converted() const {
    return info() ? QString::number(info()->converted_count) : QString();
}

QString ReferralScreenState::bonus() const {
    return info() ? referralBonusText(*info()) : QString();
}

QString ReferralScreenState::rewardStep() const {
    return info() ? QStringLiteral(
                        "Когда он купит первую подписку, мы автоматически добавим тебе +%1 дней.")
                        .arg(info()->reward_days)
                  : QString();
}

void ReferralScreenState::copyCode() {
    if (info()) {
        // The confirmation names what was copied; nothing is copied or confirmed before the record
        // has loaded.
        copy(info()->code, QStringLiteral("Код скопирован"));
    }
}

void ReferralScreenState::copyLink() {
    if (info()) {
        copy(info()->share_url, QStringLiteral("Ссылка скопирована"));
    }
}

void ReferralScreenState::share() {
    if (isAttached() && info()) {
        // Whether Telegram opened is not ours to tell; a link the client refuses is.
        if (openGuardedLink(scope().urlOpener(), info()->bot_url, LinkSource::backend) ==
            LinkOpening::refused) {
            ui().showSnack(QStringLiteral("Не удалось открыть Telegram"));
        }
    }
}

void ReferralScreenState::close() {
    if (isAttached()) {
        ui().pop();
    }
}

void ReferralScreenState::copy(const QString& text, const QString& confirmation) {
    // This method is public and can be called before the screen is bound, when scope() and ui()
    // would dereference null pointers.
    if (!isAttached()) {
        return;
    }
    // The clipboard takes the text at once, so the message can follow straight away.
    scope().clipboard().setText(text);
    ui().showSnack(confirmation);
}

}  // namespace qvarn
