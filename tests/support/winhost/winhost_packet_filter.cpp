/*
 * Runs a filter transaction as counted steps on an in-memory copy of the host's rules. begin reads
 * the copy, removals and additions edit it, and commit writes it back, so the state file stays
 * unchanged until then and abort only has to drop the copy. A step that throws leaves the
 * transaction open until abort or a new begin.
 */
#include "support/winhost/winhost_packet_filter.h"

#include <stdexcept>

#include "support/winhost/winhost_network.h"

namespace qvarn::test {

void WinHostFilterEngine::step(const char* name) {
    // Counting comes before the check, so with _failAt at 1 begin itself throws.
    ++_step;
    if (_failAt == _step) {
        throw std::runtime_error(std::string(name) + " refused (0x80320009)");
    }
    if (!_open) {
        throw std::runtime_error(std::string(name) + " outside a transaction");
    }
}

void WinHostFilterEngine::begin() {
    _step = 0;
    _open = true;
    step("FwpmTransactionBegin0");
    _pending = winhost::NetworkState::load(_stateFolder).filters;
}

void WinHostFilterEngine::removeOurs() {
    // One step per rule, as each filter is deleted on its own.
    const qsizetype count = _pending.size();
    // The count is taken beforehand because removeFirst shrinks the array.
    for (qsizetype index = 0; index < count; ++index) {
        step("FwpmFilterDeleteById0");
        _pending.removeFirst();
    }
}

void WinHostFilterEngine::addProviderAndSublayer() {
    step("FwpmProviderAdd0");
    step("FwpmSubLayerAdd0");
}

void WinHostFilterEngine::addRule(const FilterRule& rule) {
    step("FwpmFilterAdd0");
    _pending.append(filterRuleToJson(rule));
}

void WinHostFilterEngine::commit() {
    step("FwpmTransactionCommit0");
    _open = false;
    const QJsonArray rules = _pending;
    if (!winhost::NetworkState::update(
            _stateFolder, [&](winhost::NetworkState& state) { state.filters = rules; })) {
        throw std::runtime_error("FwpmTransactionCommit0 failed");
    }
}

void WinHostFilterEngine::abort() noexcept {
    _open = false;
    _pending = {};
}

bool WinHostFilterEngine::hasOurs() {
    return !winhost::NetworkState::load(_stateFolder).filters.isEmpty();
}

}  // namespace qvarn::test
