#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/models.h"
#include "connection/auto_mode.h"
#include "diagnosis/network_diagnosis.h"
#include "screens/screen_state.h"
#include "subscription/plan_offer.h"
#include "vpn/vpn_service.h"

namespace qvarn {

class PingNotifier;
class TransportMismatchException;

// The one word over the connect control.
QString vpnStateWord(VpnState state);

// "до {date} · автопродление {вкл|выкл}" with the end in local time.
QString subscriptionCardSubtitle(const SubscriptionDto& subscription);

// What the user is told when the automatic mode moves to a new phase: the city of the server
// it has switched to, once that tunnel is up (a failover attempt that then fails is no
// switch), or that it gave up; nothing for other phases or when the phase did not change.
std::optional<QString> autoModeMessage(const AutoModeStatus& previous,
                                       const AutoModeStatus& status);

// The dialog text for a server that does not offer the preferred transport.
QString transportMismatchText(const TransportMismatchException& mismatch);

// What the plan upsell sheet shows of an offer: headline, body, the two price rows and the
// button, by the names the sheet reads.
QVariantMap planUpsellSheetData(const UpsellOffer& offer);

// The home screen: the tunnel state, the connect control and what it will connect to.
class HomeScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The published tunnel state ("disconnected" before the first one).
    Q_PROPERTY(QString shownState READ shownStateName NOTIFY changed)
    // What the connect control shows: "connecting" while an attempt starts.
    Q_PROPERTY(QString buttonState READ buttonStateName NOTIFY changed)
    Q_PROPERTY(QString stateWord READ stateWord NOTIFY changed)
    // One line while the kill switch blocks with no tunnel up; empty otherwise.
    Q_PROPERTY(QString blockedLine READ blockedLine NOTIFY changed)
    Q_PROPERTY(bool serverIsAuto READ serverIsAuto NOTIFY changed)
    Q_PROPERTY(QString serverFlag READ serverFlag NOTIFY changed)
    Q_PROPERTY(QString serverTitle READ serverTitle NOTIFY changed)
    Q_PROPERTY(QString serverSubtitle READ serverSubtitle NOTIFY changed)
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY changed)
    Q_PROPERTY(QString subscriptionTitle READ subscriptionTitle NOTIFY changed)
    Q_PROPERTY(QString subscriptionSubtitle READ subscriptionSubtitle NOTIFY changed)
    // The network status bar under the state word.
    Q_PROPERTY(bool networkLoading READ networkLoading NOTIFY changed)
    Q_PROPERTY(QString networkLabel READ networkLabelText NOTIFY changed)
    Q_PROPERTY(QColor networkColor READ networkColor NOTIFY changed)
    Q_PROPERTY(QString networkIcon READ networkIcon NOTIFY changed)
    // The account shown is the saved copy: one quiet line says so.
    Q_PROPERTY(bool showingSavedAccount READ showingSavedAccount NOTIFY changed)
    Q_PROPERTY(QString savedAccountLine READ savedAccountLine CONSTANT)

public:
    explicit HomeScreenState(QObject* parent = nullptr);

    // A connect attempt runs, from this screen or an earlier one; the flag is app-wide.
    bool busy() const;
    VpnState shownState() const;
    VpnState buttonState() const;
    QString shownStateName() const { return vpnStateName(shownState()); }
    QString buttonStateName() const { return vpnStateName(buttonState()); }
    QString stateWord() const { return vpnStateWord(shownState()); }
    QString blockedLine() const;

    std::optional<ServerDto> shownServer() const;
    bool serverIsAuto() const;
    QString serverFlag() const;
    QString serverTitle() const;
    QString serverSubtitle() const;

    bool hasSubscription() const;
    QString subscriptionTitle() const;
    QString subscriptionSubtitle() const;

    bool networkLoading() const;
    QString networkLabelText() const;
    QColor networkColor() const;
    QString networkIcon() const;

    bool showingSavedAccount() const;
    static QString savedAccountLine();
    static QString connectingFromSavedText();

    // The connect control was tapped (it ignores taps itself while connecting). Starts
    // nothing while an attempt runs.
    Q_INVOKABLE void tapConnect();
    // The connect at start: what a tap does, unless a tunnel is up or an attempt under way.
    void connectAtStart();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openServers();
    Q_INVOKABLE void openSubscription();
    // Opens the diagnosis sheet with what is known now; it does not change while open.
    Q_INVOKABLE void showNetworkDiagnosis();

    // Disconnects a connected tunnel; otherwise checks the account, picks the server and
    // connects. Every failure of an attempt is shown and none escapes.
    QCoro::Task<> toggle();

    // Offers the next longer plan once per offer while this screen lives, at most once a week
    // per user, a moment after the screen settled and only while it is the top-most screen.
    void schedulePlanUpsell(const Me& me, const QList<PlanDto>& plans);
    static constexpr std::chrono::milliseconds upsellDelay{650};
    const std::optional<QString>& lastUpsellKey() const { return _lastUpsellKey; }

Q_SIGNALS:
    void changed();

protected:
    void attached() override;

private:
    void watch(QObject* source, const char* signal);
    void showFailure(std::exception_ptr failure);
    void showError(const QString& message,
                   const QString& title = QStringLiteral("Ошибка подключения"));
    void snack(const QString& text);
    QCoro::Task<> showDeviceLimitDialog(nlohmann::json detail);
    void onAutoModeStatus(const AutoModeStatus& status);
    QList<ServerDto> listedServers() const;
    void considerPlanUpsell();
    QCoro::Task<> runPlanUpsell(UpsellOffer offer, qint64 userId);
    QCoro::Task<> showPlanUpsell(UpsellOffer offer);
    QCoro::Task<> showNetworkDiagnosisSheet();
    const NetworkDiagnosisState& networkState() const;

    AutoModeStatus _lastAutoModeStatus;
    std::optional<QString> _lastUpsellKey;
};

}  // namespace qvarn
