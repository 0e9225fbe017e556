#pragma once

#include <QString>

#include "vpn/firewall/packet_filter.h"

namespace qvarn::test::netlab {

// The kill switch's rules as nftables rules in the namespace this process runs in: table
// `inet qvarn`, one output and one input chain, each change one atomic `nft -f`.
//
// The rules are ordered as the filter platform weighs them (highest weight first; block before
// permit at equal weight) and the first match decides. As the platform's connection layers do,
// packets of a connection already let through are let through in both directions. A program
// condition cannot be rendered by path: in the lab every program of ours (the client, the
// tunnel programs) runs as root and the others (a browser, a resolver) as nobody, so a rule
// for a program matches root's sockets.
class NftFilterEngine final : public FilterEngine {
public:
    void begin() override;
    void removeOurs() override;
    void addProviderAndSublayer() override;
    void addRule(const FilterRule& rule) override;
    void commit() override;
    void abort() noexcept override;
    bool hasOurs() override;

    // The nft script the rules render to (for a failing test's message).
    static QString render(const QList<FilterRule>& rules);

private:
    QList<FilterRule> _pending;
    bool _open = false;
};

}  // namespace qvarn::test::netlab
