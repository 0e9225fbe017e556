#pragma once

#include <QJsonArray>
#include <QString>

#include "vpn/firewall/packet_filter.h"

namespace qvarn::test {

// The client's filter engine on the simulated host: a transaction works on a copy of the
// host's filter rules and writes them back at commit, so the rules outlive the client's
// process (as persistent filters do) and the leak query reads them.
class WinHostFilterEngine final : public FilterEngine {
public:
    explicit WinHostFilterEngine(QString stateFolder) : _stateFolder(std::move(stateFolder)) {}

    // The step (1 = begin, then every removal, provider, rule and commit in order) that fails,
    // as the system would refuse it; 0: none fails.
    void failAtStep(int step) { _failAt = step; }
    // How many steps the last transaction took.
    int stepsTaken() const { return _step; }

    void begin() override;
    void removeOurs() override;
    void addProviderAndSublayer() override;
    void addRule(const FilterRule& rule) override;
    void commit() override;
    void abort() noexcept override;
    bool hasOurs() override;

private:
    void step(const char* name);

    QString _stateFolder;
    QJsonArray _pending;
    bool _open = false;
    int _failAt = 0;
    int _step = 0;
};

}  // namespace qvarn::test
