/*
 * Copies each queued service state into a holder whose properties screens can bind to.
 */
#include "vpn/vpn_stream.h"

namespace qvarn {

VpnStreamNotifier::VpnStreamNotifier(VpnService& service, QObject* parent) : QObject(parent) {
    service.listen(this, [this](VpnState state) {
        _state = state;
        Q_EMIT changed();
    });
}

}  // namespace qvarn
