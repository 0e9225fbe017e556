#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "vpn/vpn_service.h"

namespace qvarn {

// The tunnel state for screens: loading until the service's next change after this holder was
// created, then the latest state for the rest of the run.
class VpnStreamNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // "disconnected", "connecting", "connected" or "error"; empty while loading.
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)

public:
    explicit VpnStreamNotifier(VpnService& service, QObject* parent = nullptr);

    bool loading() const { return !_state.has_value(); }
    const std::optional<VpnState>& state() const { return _state; }
    QString stateName() const { return _state ? vpnStateName(*_state) : QString(); }

Q_SIGNALS:
    void changed();

private:
    std::optional<VpnState> _state;
};

}  // namespace qvarn
