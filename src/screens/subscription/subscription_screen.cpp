/*
 * Turns the session's account and the loaded plans into the texts, plan cards and purchase flow of
 * the subscription screen. The getters compute from the scope at each call and give empty values
 * before the screen is attached, so the changed signal is what makes the view read them again.
 * Longer work runs in coroutines, each holding its own busy mark from before its first wait until
 * its end. A purchase spans two of them: buy opens the invoice link and remembers the old end
 * date, and the next return to the app starts refreshAfterPayment, which compares against it.
 */
#include "screens/subscription/subscription_screen.h"

#include <QLocale>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <cmath>

#include "api/client.h"
#include "api/exceptions.h"
#include "api/http_client.h"
#include "base/state_error.h"
#include "platform/clock.h"
#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "router/ui_host.h"
#include "scope/app_scope.h"
#include "screens/screen_host.h"
#include "session/session.h"
#include "subscription/plan_offer.h"

namespace qvarn {

namespace {

constexpr qint64 secondsPerHour = 3600;
constexpr qint64 hoursPerDay = 24;

// What the user reads of a failure: a backend refusal by its own text, anything else whole.
}  // namespace

// With 25 h 59 min left the cut gives 25 hours, and (25 + 23) / 24 = 2 days; exactly 24 hours give
// 47 / 24 = 1. The last 59 minutes already count as 0.
int subscriptionDaysLeft(const QDateTime& now, const QDateTime& endsAt) {
    const qint64 hours = now.secsTo(endsAt) / secondsPerHour;  // cut towards zero
    if (hours <= 0) {
        return 0;
    }
    return static_cast<int>((hours + hoursPerDay - 1) / hoursPerDay);
}

QString subscriptionDate(const QDateTime& time) {
    // The locale is fixed, so the month name does not follow the system language; only the time
    // zone is the machine's.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(time.toLocalTime(), QStringLiteral("dd MMM yyyy"));
}

QString subscriptionRemainingLine(const QDateTime& now, const QDateTime& endsAt) {
    return QStringLiteral("Ещё %1 дн. · до %2")
        .arg(subscriptionDaysLeft(now, endsAt))
        .arg(subscriptionDate(endsAt));
}

QString purchaseLabel(const PlanDto& selected, const std::optional<SubscriptionDto>& current) {
    QString verb = QStringLiteral("Выбрать");
    if (current) {
        // Three verbs: choose without a subscription, renew for the plan already held, switch to
        // any other.
        verb = selected.code == current->plan_code ? QStringLiteral("Продлить на")
                                                   : QStringLiteral("Перейти на");
    }
    // One substitution: a "%1" inside a backend title stays as written.
    return QStringLiteral("%1 %2 · %3 ⭐")
        .arg(verb, selected.title.toLower(), QString::number(selected.price_stars));
}

QVariantMap planCardData(const PlanDto& plan, const QList<PlanDto>& sorted) {
    // The saving is relative to the rest of the list, which is why one card needs all the plans.
    const int savings = planSavingsPercent(plan, sorted);
    return {
        {"code", plan.code},
        {"title", plan.title},
        {"price", QStringLiteral("%1 ⭐").arg(plan.price_stars)},
        {"monthly", formatMonthlyStars(monthlyStars(plan)) + QStringLiteral(" ⭐ в месяц")},
        {"savings", savings > 0 ? QStringLiteral("Экономия %1%").arg(savings) : QString()},
        {"popular", isPopularPlan(plan)},
        {"bestValue", isBestValuePlan(plan, sorted)},
    };
}

SubscriptionScreenState::SubscriptionScreenState(QObject* parent) : ScreenState(parent) {}

// Connects first and loads last, so a change raised during the load already finds its listeners.
void SubscriptionScreenState::attached() {
    AppScope& scope = this->scope();
    connect(&scope.sessionProvider(), &SessionNotifier::stateChanged, this,
            &SubscriptionScreenState::changed);
    connect(scope.plansFutureProvider().notifier(), &AsyncValueSignals::changed, this,
            &SubscriptionScreenState::changed);
    // The return from Telegram is the window becoming active again; the shell reports it.
    if (ScreenHost* host = ScreenHost::forEngine(qmlEngine(this))) {
        connect(host, &ScreenHost::resumed, this, &SubscriptionScreenState::handleResumed);
    }
    // The cards hang on the same signal as the rest, so the emit that ends this method also builds
    // the first ones.
    connect(this, &SubscriptionScreenState::changed, this,
            &SubscriptionScreenState::updatePlanCards);
    scope.plansFutureProvider().loadQuietly();
    Q_EMIT changed();
}

QVariant SubscriptionScreenState::planValue() const {
    return _plan ? QVariant(*_plan) : QVariant();
}

// A null or undefined value from QML clears the route's plan; anything else is taken as the code's
// text.
void SubscriptionScreenState::setPlanValue(const QVariant& plan) {
    if (plan.isNull() || !plan.isValid()) {
        setPlan(std::nullopt);
    } else {
        setPlan(plan.toString());
    }
}

void SubscriptionScreenState::setPlan(const std::optional<QString>& plan) {
    _plan = plan;
    // The route's code replaces a card picked earlier, and a null one returns the selection to the
    // default.
    _selectedCode = plan;
    Q_EMIT changed();
}

// Empty in three cases that callers treat alike: not attached, no account in the session, or an
// account without a subscription.
std::optional<SubscriptionDto> SubscriptionScreenState::subscription() const {
    if (!isAttached()) {
        return std::nullopt;
    }
    const std::optional<Me>& me = scope().sessionProvider().state().me;
    return me ? me->subscription : std::nullopt;
}

bool SubscriptionScreenState::hasSubscription() const {
    return subscription().has_value();
}

QString SubscriptionScreenState::currentPlanTitle() const {
    const std::optional<SubscriptionDto> current = subscription();
    return current ? current->plan_title : QString();
}

QString SubscriptionScreenState::remainingLine() const {
    const std::optional<SubscriptionDto> current = subscription();
    // The clock is read at the call, so the days shown move on only when changed makes the view
    // ask again.
    return current ? subscriptionRemainingLine(scope().clock().now(), current->ends_at) : QString();
}

bool SubscriptionScreenState::autoRenew() const {
    const std::optional<SubscriptionDto> current = subscription();
    return current && current->auto_renew;
}

QString SubscriptionScreenState::heading() const {
    return hasSubscription() ? QStringLiteral("Продлить на выгодный срок")
                             : QStringLiteral("Выберите срок");
}

QString SubscriptionScreenState::plansStatus() const {
    return loadStatus(plans(), [](const QList<PlanDto>&) { return QStringLiteral("loaded"); });
}

QString SubscriptionScreenState::plansError() const {
    return loadError(plans(), backendFailureText);
}

const AsyncValue<QList<PlanDto>>* SubscriptionScreenState::plans() const {
    return isAttached() ? &scope().plansFutureProvider() : nullptr;
}

QList<PlanDto> SubscriptionScreenState::sortedPlans() const {
    if (!isAttached()) {
        return {};
    }
    return sortPlansByDuration(scope().plansFutureProvider().value().value_or(QList<PlanDto>()));
}

// A picked or preselected code wins while the list has it; otherwise the default for the current
// plan is used. The code is kept when it is not found, so one set before the plans load takes
// effect once they arrive.
std::optional<PlanDto> SubscriptionScreenState::selectedPlan() const {
    const QList<PlanDto> sorted = sortedPlans();
    if (std::optional<PlanDto> chosen = planByCode(sorted, _selectedCode)) {
        return chosen;
    }
    const std::optional<SubscriptionDto> current = subscription();
    return defaultSelectedPlan(sorted, current ? std::optional(current->plan_code) : std::nullopt);
}

// Runs after every changed, also for a mere selection, and announces itself by a separate signal
// only when the card values differ.
void SubscriptionScreenState::updatePlanCards() {
    const QList<PlanDto> sorted = sortedPlans();
    QVariantList cards;
    for (const PlanDto& plan : sorted) {
        cards.append(planCardData(plan, sorted));
    }
    // A new list would make the view build every card anew, losing focus and animations.
    if (cards != _planCards) {
        _planCards = std::move(cards);
        Q_EMIT planCardsChanged();
    }
}

QString SubscriptionScreenState::selectedPlanCode() const {
    const std::optional<PlanDto> selected = selectedPlan();
    return selected ? selected->code : QString();
}

QString SubscriptionScreenState::selectedPurchaseLabel() const {
    const std::optional<PlanDto> selected = selectedPlan();
    return selected ? purchaseLabel(*selected, subscription()) : QString();
}

void SubscriptionScreenState::selectPlan(const QString& code) {
    _selectedCode = code;
    Q_EMIT changed();
}

void SubscriptionScreenState::buySelected() {
    if (!isAttached() || _buyingCode) {
        return;
    }
    if (const std::optional<PlanDto> plan = selectedPlan()) {
        buy(*plan);
    }
}

void SubscriptionScreenState::toggleRenewalReminder(bool wanted) {
    if (isAttached() && !_autoRenewBusy) {
        setRenewalReminder(wanted);
    }
}

void SubscriptionScreenState::retryPlans() {
    if (isAttached()) {
        scope().plansFutureProvider().invalidate();
        scope().plansFutureProvider().loadQuietly();
    }
}

void SubscriptionScreenState::refresh() {
    if (isAttached() && !_pullRefreshing) {
        pullToRefresh();
    }
}

void SubscriptionScreenState::close() {
    if (isAttached()) {
        ui().pop();
    }
}

// The plan is taken by value because the coroutine outlives the local of buySelected across its
// waits. Failures of the request, the link or the reload are collected as text and end in _error.
QCoro::Task<> SubscriptionScreenState::buy(PlanDto plan) {
    if (!isAttached() || _buyingCode) {
        co_return;
    }
    // The screen may be destroyed during a wait, so members are touched afterwards only behind
    // this pointer, and the scope and host are fetched now.
    QPointer<SubscriptionScreenState> self(this);
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    // Set before the first wait, so a second press is turned away while the invoice is being made.
    _buyingCode = plan.code;
    _error.reset();
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        // Read before the request: this is the end date that the payment has to move.
        const std::optional<SubscriptionDto> current = subscription();
        const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
        const InvoiceDto invoice = co_await api->createInvoice(plan.code);
        // A link means the user still has to pay; without one the plan is already active and only
        // the account needs reloading.
        if (!invoice.invoice_link.isEmpty()) {
            if (self) {
                _previousEndsAt = current ? std::optional(current->ends_at) : std::nullopt;
                // Set before the link opens, so a return to the window finds it however early it
                // comes.
                _awaitingPayment = true;
            }
            if (openGuardedLink(scope.urlOpener(), invoice.invoice_link, LinkSource::backend) !=
                LinkOpening::opened) {
                if (self) {
                    // Nothing was opened, so a later return must not be taken for one from a
                    // payment.
                    _awaitingPayment = false;
                }
                throw StateError(QStringLiteral("Не удалось открыть Telegram"));
            }
        } else {
            co_await scope.sessionProvider().refresh();
            if (self) {
                ui.showSnack(QStringLiteral("Подписка активирована"));
            }
        }
    } catch (...) {
        // Kept in a local, since the screen itself may be gone by now.
        failure = backendFailureText(std::current_exception());
    }

    if (!self) {
        co_return;
    }
    if (failure) {
        _error = failure;
    }
    // Reached after success and failure alike; left set, it would block every further purchase.
    _buyingCode.reset();
    Q_EMIT changed();
}

void SubscriptionScreenState::handleResumed() {
    if (_awaitingPayment) {
        refreshAfterPayment();
    }
}

// The mark for the awaited payment is cleared only at the end, so a second return during the
// reload gets here too and is stopped by _refreshing.
QCoro::Task<> SubscriptionScreenState::refreshAfterPayment() {
    if (!isAttached() || _refreshing) {
        co_return;
    }
    QPointer<SubscriptionScreenState> self(this);
    AppScope& scope = this->scope();
    UiHost& ui = this->ui();
    _refreshing = true;
    Q_EMIT changed();

    // The session's refresh keeps its failures to itself: a failed one shows nothing new.
    co_await scope.sessionProvider().refresh();
    if (!self) {
        co_return;
    }
    const std::optional<SubscriptionDto> current = subscription();
    // With an old end of 1 March, a new one of 1 April is confirmed and an unchanged 1 March is
    // not. Without an old end, having a subscription is enough.
    if (current && (!_previousEndsAt || current->ends_at > *_previousEndsAt)) {
        ui.showSnack(QStringLiteral("Готово: подписка действует до %1")
                         .arg(subscriptionDate(current->ends_at)));
    }
    // Cleared even when no new date was seen, so further returns do not reload until another
    // purchase opens its link.
    _awaitingPayment = false;
    _refreshing = false;
    Q_EMIT changed();
}

QCoro::Task<> SubscriptionScreenState::setRenewalReminder(bool on) {
    if (!isAttached() || _autoRenewBusy) {
        co_return;
    }
    QPointer<SubscriptionScreenState> self(this);
    AppScope& scope = this->scope();
    _autoRenewBusy = true;
    _error.reset();
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        const std::shared_ptr<QVApiClient> api = scope.apiClientProvider();
        co_await api->setAutoRenew(on);
        // The switch shows the session's value, so the change becomes visible only through this
        // reload.
        co_await scope.sessionProvider().refresh();
    } catch (...) {
        failure = backendFailureText(std::current_exception());
    }

    if (!self) {
        co_return;
    }
    if (failure) {
        _error = failure;
    }
    _autoRenewBusy = false;
    Q_EMIT changed();
}

QCoro::Task<> SubscriptionScreenState::pullToRefresh() {
    if (!isAttached() || _pullRefreshing) {
        co_return;
    }
    QPointer<SubscriptionScreenState> self(this);
    AppScope& scope = this->scope();
    _pullRefreshing = true;
    Q_EMIT changed();
    scope.plansFutureProvider().invalidate();
    // Not awaited: the plans report through their own changed signal, and the busy mark covers
    // only the account's reload.
    scope.plansFutureProvider().loadQuietly();
    co_await scope.sessionProvider().refresh();
    if (!self) {
        co_return;
    }
    _pullRefreshing = false;
    Q_EMIT changed();
}

}  // namespace qvarn
