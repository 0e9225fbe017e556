#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <optional>

#include "api/models.h"
#include "screens/screen_state.h"

namespace qvarn {

// Whole days left until the end: the whole hours left (cut, not rounded), divided by 24 and
// rounded up; 0 once the end has passed.
int subscriptionDaysLeft(const QDateTime& now, const QDateTime& endsAt);
// "Ещё {days} дн. · до {date}".
QString subscriptionRemainingLine(const QDateTime& now, const QDateTime& endsAt);
// "dd MMM yyyy" in English, local time.
QString subscriptionDate(const QDateTime& time);
// "{verb} {title in lower case} · {price} ⭐" for the purchase button.
QString purchaseLabel(const PlanDto& selected, const std::optional<SubscriptionDto>& current);
// What one plan card shows, by the names the card reads.
QVariantMap planCardData(const PlanDto& plan, const QList<PlanDto>& sorted);

// The subscription screen: the current subscription or the pitch, the plans, and the purchase
// through a Telegram Stars invoice that is confirmed when the user comes back to the app.
class SubscriptionScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // The route's plan code (null without one); preselects that plan when it is listed.
    Q_PROPERTY(QVariant plan READ planValue WRITE setPlanValue NOTIFY changed)
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY changed)
    Q_PROPERTY(QString currentPlanTitle READ currentPlanTitle NOTIFY changed)
    Q_PROPERTY(QString remainingLine READ remainingLine NOTIFY changed)
    Q_PROPERTY(bool autoRenew READ autoRenew NOTIFY changed)
    Q_PROPERTY(bool autoRenewBusy READ autoRenewBusy NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    // "loading", "error" or "loaded".
    Q_PROPERTY(QString plansStatus READ plansStatus NOTIFY changed)
    Q_PROPERTY(QString plansError READ plansError NOTIFY changed)
    // One map per card in listed order: code, title, price, monthly, savings, popular,
    // bestValue. Changes only when the plans do, so the cards stay put while one is picked.
    Q_PROPERTY(QVariantList planCards READ planCards NOTIFY planCardsChanged)
    // The code of the card shown as selected; empty when there is none.
    Q_PROPERTY(QString selectedPlanCode READ selectedPlanCode NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)
    Q_PROPERTY(QString purchaseLabel READ selectedPurchaseLabel NOTIFY changed)
    Q_PROPERTY(bool buying READ buying NOTIFY changed)
    Q_PROPERTY(bool pullRefreshing READ pullRefreshing NOTIFY changed)

public:
    explicit SubscriptionScreenState(QObject* parent = nullptr);

    QVariant planValue() const;
    void setPlanValue(const QVariant& plan);
    void setPlan(const std::optional<QString>& plan);

    bool hasSubscription() const;
    QString currentPlanTitle() const;
    QString remainingLine() const;
    bool autoRenew() const;
    bool autoRenewBusy() const { return _autoRenewBusy; }
    QString heading() const;
    QString plansStatus() const;
    QString plansError() const;
    const QVariantList& planCards() const { return _planCards; }
    QString selectedPlanCode() const;
    const std::optional<QString>& error() const { return _error; }
    QString errorText() const { return _error.value_or(QString()); }
    bool hasSelection() const { return selectedPlan().has_value(); }
    QString selectedPurchaseLabel() const;
    bool buying() const { return _buyingCode.has_value(); }
    bool pullRefreshing() const { return _pullRefreshing; }
    bool awaitingPayment() const { return _awaitingPayment; }
    bool refreshing() const { return _refreshing; }
    const std::optional<QString>& selectedCode() const { return _selectedCode; }

    // The loaded plans in listed order; empty while loading or after a failure.
    QList<PlanDto> sortedPlans() const;
    // The plan the purchase button sells.
    std::optional<PlanDto> selectedPlan() const;

    Q_INVOKABLE void selectPlan(const QString& code);
    // The purchase button; ignored while a purchase runs.
    Q_INVOKABLE void buySelected();
    // The reminder switch asks for a change; ignored while one runs.
    Q_INVOKABLE void toggleRenewalReminder(bool wanted);
    Q_INVOKABLE void retryPlans();
    // Pull to refresh, or the refresh action of the top bar.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void close();

    // Sells the plan: an invoice, Telegram for paying it, or at once when the backend already
    // activated it. Never fails: failures end in the error panel.
    QCoro::Task<> buy(PlanDto plan);
    // After a payment: reloads the account and confirms a new end date. Never fails.
    QCoro::Task<> refreshAfterPayment();
    QCoro::Task<> setRenewalReminder(bool on);
    // Reloads the plans and the account; done when the account is.
    QCoro::Task<> pullToRefresh();
    // The application came back to the foreground: the first return after a payment link was
    // handed over refreshes the account, once per purchase.
    void handleResumed();

Q_SIGNALS:
    void changed();
    void planCardsChanged();

protected:
    void attached() override;

private:
    // The plan list; null until the screen is shown.
    const AsyncValue<QList<PlanDto>>* plans() const;
    std::optional<SubscriptionDto> subscription() const;
    void updatePlanCards();

    std::optional<QString> _plan;
    std::optional<QString> _selectedCode;
    std::optional<QString> _buyingCode;
    std::optional<QString> _error;
    bool _autoRenewBusy = false;
    bool _awaitingPayment = false;
    bool _refreshing = false;
    bool _pullRefreshing = false;
    std::optional<QDateTime> _previousEndsAt;
    QVariantList _planCards;
};

}  // namespace qvarn
