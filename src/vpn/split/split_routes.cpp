#include "vpn/split/split_routes.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSet>
#include <coroutine>
#include <memory>
#include <utility>

#include "platform/debug_log.h"
#include "vpn/split/allowed_ips_rewrite.h"

namespace qvarn {

namespace {

// Awaits one system name lookup over every address family. The answer may arrive after the
// waiting coroutine was destroyed; the shared state lets it find nobody to resume then.
class HostLookup {
public:
    explicit HostLookup(QString name) : _name(std::move(name)) {}
    HostLookup(HostLookup&&) = default;
    HostLookup& operator=(HostLookup&&) = delete;
    ~HostLookup() {
        if (_state) {
            _state->waiting = nullptr;
        }
        if (_context) {
            // Never deleted directly: the answer may be delivered to it right now.
            _context.release()->deleteLater();
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        _state->waiting = waiting;
        QHostInfo::lookupHost(_name, _context.get(), [state = _state](const QHostInfo& info) {
            const std::coroutine_handle<> resume = std::exchange(state->waiting, nullptr);
            if (resume) {
                state->answer = info;
                resume.resume();
            }
        });
    }
    QHostInfo await_resume() const { return _state->answer; }

private:
    struct State {
        std::coroutine_handle<> waiting;
        QHostInfo answer;
    };
    QString _name;
    std::unique_ptr<QObject> _context = std::make_unique<QObject>();
    std::shared_ptr<State> _state = std::make_shared<State>();
};

QString hostRange(QHostAddress address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        return address.toString() + QStringLiteral("/32");
    }
    // A zone belongs to one machine's interfaces and is no part of an address range.
    address.setScopeId(QString());
    return address.toString() + QStringLiteral("/128");
}

}  // namespace

WGConfigDto WGConfigDto::fromTunnel(const TunnelConfigDto& tunnel) {
    return {
        .device_id = tunnel.device_id,
        .server_id = tunnel.server_id,
        .wg_quick = tunnel.wg_quick,
        .wg_address = tunnel.wg_address,
        .wg_dns = tunnel.wg_dns,
        .server_endpoint = tunnel.server_endpoint,
        .wg_server_public_key = tunnel.wg_server_public_key,
    };
}

QCoro::Task<WGConfigDto> SplitRouteBuilder::apply(WGConfigDto wg, SplitConfig split) {
    QStringList ranges;
    switch (split.siteMode) {
        case SplitMode::allTraffic:
        case SplitMode::excludeListed:
            ranges = {QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")};
            break;
        case SplitMode::includeOnly:
            ranges = co_await resolveAll(split.sites);
            break;
    }
    if (ranges.isEmpty()) {
        co_return wg;
    }
    wg.wg_quick = replaceAllowedIPs(wg.wg_quick, ranges.join(QStringLiteral(", ")));
    co_return wg;
}

QCoro::Task<QStringList> SplitRouteBuilder::resolveAll(QStringList sites) {
    QStringList ranges;
    QSet<QString> seen;
    for (const QString& site : sites) {
        const QHostInfo answer = co_await HostLookup(site);
        if (answer.error() != QHostInfo::NoError) {
            debugLog(QStringLiteral("[split] failed to resolve ") + site + QStringLiteral(": ") +
                     answer.errorString());
            continue;
        }
        for (const QHostAddress& address : answer.addresses()) {
            const QString range = hostRange(address);
            if (!seen.contains(range)) {
                seen.insert(range);
                ranges.append(range);
            }
        }
    }
    co_return ranges;
}

}  // namespace qvarn
