#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QColor>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

#include "api/models.h"
#include "screens/screen_state.h"
#include "servers/ping.h"

namespace qvarn {

// The protocol badge of a server: its label and colour, by the server's type.
struct ProtocolBadgeStyle {
    QString label;
    QColor color;
};
ProtocolBadgeStyle styleFor(const ServerDto& server);

// "— ms" without a measurement, "{ms} ms" with one.
QString pingBadgeText(Latency ms);
// The colour that grades a measured latency: green below 80 ms, orange up to 199 ms, red from
// 200 ms on.
QColor pingBadgeColor(int ms);

// The servers screen: "Авто" or one pinned server, each with its protocol and latency. Every
// visit measures the latencies once, the refresh button again; the runs belong to the app-wide
// prober and go on after the screen has closed.
class ServersScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString listState READ listState NOTIFY changed)
    // "Ошибка: {error}" while the list failed.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // A probe run is in progress.
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(bool autoSelected READ autoSelected NOTIFY changed)
    Q_PROPERTY(QString autoSubtitle READ autoSubtitle NOTIFY changed)
    // One map per listed server, in list order: flag, title, subtitle, badgeLabel, badgeColor,
    // pingText, pingMs (-1 without a measurement), pingColor, selected.
    Q_PROPERTY(QVariantList servers READ serverRows NOTIFY changed)

public:
    explicit ServersScreenState(QObject* parent = nullptr);

    QString listState() const;
    QString errorText() const;
    bool probing() const;
    bool autoSelected() const;
    QString autoSubtitle() const;
    QVariantList serverRows() const;
    bool probedOnce() const { return _probedOnce; }

    // Waits for the server list, then probes it; a failed list does nothing.
    Q_INVOKABLE void refresh();
    // Clears the pin (the automatic choice) and returns.
    Q_INVOKABLE void chooseAuto();
    // Pins the server at that position of the list and returns.
    Q_INVOKABLE void chooseServer(int index);

    QCoro::Task<> refreshProbes();

Q_SIGNALS:
    void changed();

protected:
    void attached() override;

private:
    // The shared server list; null until the screen is shown.
    const AsyncValue<QList<ServerDto>>* servers() const;
    QList<ServerDto> listedServers() const;
    void onListShown();
    void probeAfterFrame(QList<ServerDto> servers);

    bool _probedOnce = false;
};

}  // namespace qvarn
