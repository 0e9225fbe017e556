#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>

namespace qvarn {

class SystemInfo;

enum class FilterAction { permit, block };
enum class FilterDirection { both, outbound, inbound };
enum class FilterProtocol { any, tcp, udp, icmpv6 };

// One packet-filter rule. Every condition that is set must hold for the rule to match; among
// the matching rules of our sublayer the one with the highest weight decides.
struct FilterRule {
    QString name;  // shown in the system's filter list
    FilterAction action = FilterAction::block;
    int weight = 0;  // 0..15
    FilterDirection direction = FilterDirection::both;
    // "10.0.0.0/8", "fe80::/10", "8.8.8.8/32"; empty: any address of both families.
    QString remotePrefix;
    FilterProtocol protocol = FilterProtocol::any;
    int remotePort = 0;  // 0: any (only with tcp or udp)
    int localPort = 0;   // 0: any (only with tcp or udp)
    int icmpType = -1;   // -1: any (only with icmpv6)
    // The local address the traffic carries, which names the adapter it passes even before
    // the adapter exists: "10.66.0.7/32"; empty: any.
    QString localPrefix;
    QString application;     // the program's full path; empty: any program
    QString interfaceAlias;  // the adapter the traffic passes: "stelm0"; empty: any
    bool loopbackOnly = false;
    // Also in force from boot until the filter engine starts and loads the persistent rules.
    bool bootTime = false;

    bool operator==(const FilterRule&) const = default;
};

struct FilterRuleSet {
    QList<FilterRule> rules;

    bool isEmpty() const { return rules.isEmpty(); }
    bool operator==(const FilterRuleSet&) const = default;
};

QJsonObject filterRuleToJson(const FilterRule& rule);
FilterRule filterRuleFromJson(const QJsonObject& json);

// The steps of one change to the system's packet filter, as the filter engine takes them.
// Every step throws std::runtime_error with the system's reason; nothing a step did is kept
// unless commit() succeeds.
class FilterEngine {
public:
    virtual ~FilterEngine() = default;

    virtual void begin() = 0;
    // Every rule of ours, then our sublayer and provider.
    virtual void removeOurs() = 0;
    // Our provider and our sublayer, which outranks every other sublayer.
    virtual void addProviderAndSublayer() = 0;
    virtual void addRule(const FilterRule& rule) = 0;
    virtual void commit() = 0;
    // Drops everything since begin(); never throws.
    virtual void abort() noexcept = 0;
    // Whether rules of ours are in force now (as a persistent rule outlives the client).
    virtual bool hasOurs() = 0;
};

// The client's rules in the system's packet filter: one rule set in force at a time, replaced
// whole or removed whole in one transaction, so a failure leaves the rules as they were.
class PacketFilter {
public:
    explicit PacketFilter(std::unique_ptr<FilterEngine> engine);

    // Puts exactly `rules` in force. Throws StateError with the reason; the rules that were in
    // force stay.
    void apply(const FilterRuleSet& rules);
    // Takes every rule of ours out. Throws StateError; the rules stay as they were.
    void removeAll();
    // Whether rules of ours are in force (false when the system cannot tell).
    bool active();

private:
    void change(const FilterRuleSet& rules, const QString& failureLead);

    std::unique_ptr<FilterEngine> _engine;
};

// The engine of this system: the Windows Filtering Platform on Windows; elsewhere a stand-in
// that keeps the rules in a file of the application-support folder, so a run that ends and the
// next one see the same rules, as they would on Windows.
std::unique_ptr<FilterEngine> systemFilterEngine(const SystemInfo& system);
// The stand-in: the rules as JSON in the file at `path`, written whole at commit; without a
// path, in memory.
std::unique_ptr<FilterEngine> fileFilterEngine(const QString& path);

}  // namespace qvarn
