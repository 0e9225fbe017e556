/*
 * Turns a list of filter rules into an nftables script and loads it by running the nft program.
 * Rules gather in memory between begin and commit, and the kernel sees nothing until commit
 * renders them all into one script. That script replaces the whole table, so a commit carries the
 * full rule set rather than a change to the earlier one.
 */
#include "support/netlab/nft_filter_engine.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <stdexcept>

namespace qvarn::test::netlab {

namespace {

constexpr char kTable[] = "inet qvarn";

struct NftRun {
    int exitCode = -1;
    QString output;
};

// Blocks until nft ends. A start failure or a crash gives -1, so a caller need only compare with
// 0; errors and normal output come back merged.
NftRun nft(const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable("nft", {"/usr/sbin", "/usr/bin", "/sbin"}), args);
    if (!process.waitForStarted()) {
        return {-1, process.errorString()};
    }
    process.write(input);
    // With "-f -" nft reads its script from standard input and needs end of file to know it is
    // complete.
    process.closeWriteChannel();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

QString family(const QString& prefix) {
    return prefix.contains(':') ? "ip6" : "ip";
}

// The rule's conditions for packets leaving (outbound) or arriving (inbound).
QString conditions(const FilterRule& rule, bool outbound) {
    const QString remote = outbound ? "daddr" : "saddr";
    const QString local = outbound ? "saddr" : "daddr";
    const QString remotePort = outbound ? "dport" : "sport";
    const QString localPort = outbound ? "sport" : "dport";
    const QString interfaceName = outbound ? "oifname" : "iifname";
    QStringList parts;
    if (!rule.remotePrefix.isEmpty()) {
        parts << QString("%1 %2 %3").arg(family(rule.remotePrefix), remote, rule.remotePrefix);
    }
    if (!rule.localPrefix.isEmpty()) {
        parts << QString("%1 %2 %3").arg(family(rule.localPrefix), local, rule.localPrefix);
    }
    if (rule.protocol == FilterProtocol::tcp || rule.protocol == FilterProtocol::udp) {
        const QString protocol = rule.protocol == FilterProtocol::tcp ? "tcp" : "udp";
        parts << "meta l4proto " + protocol;
        if (rule.remotePort > 0) {
            parts << QString("%1 %2 %3").arg(protocol, remotePort).arg(rule.remotePort);
        }
        if (rule.localPort > 0) {
            parts << QString("%1 %2 %3").arg(protocol, localPort).arg(rule.localPort);
        }
    } else if (rule.protocol == FilterProtocol::icmpv6) {
        parts << "meta l4proto ipv6-icmp";
        if (rule.icmpType >= 0) {
            parts << QString("icmpv6 type %1").arg(rule.icmpType);
        }
    }
    if (!rule.application.isEmpty()) {
        // The application's path is not compared: the match is on sockets owned by user 0.
        parts << "meta skuid 0";
    }
    if (!rule.interfaceAlias.isEmpty()) {
        parts << QString("%1 \"%2\"").arg(interfaceName, rule.interfaceAlias);
    }
    if (rule.loopbackOnly) {
        parts << QString("%1 \"lo\"").arg(interfaceName);
    }
    // A rule without conditions gives an empty string, leaving a bare verdict that matches every
    // packet.
    return parts.join(' ');
}

QString chain(const QString& name, const QList<FilterRule>& rules, bool outbound) {
    QString text =
        QString("  chain %1 {\n    type filter hook %1 priority 0; policy accept;\n").arg(name);
    // Stands before the rules, so replies pass and connections already tracked continue even under
    // a new block.
    text += "    ct state established,related accept\n";
    // A blocked outbound connection fails at once, as it does at the platform's connect
    // layer; what arrives unasked is dropped.
    const QString blocked = outbound ? "reject" : "drop";
    for (const FilterRule& rule : rules) {
        const FilterDirection against =
            outbound ? FilterDirection::inbound : FilterDirection::outbound;
        // A rule for neither single direction lands in both chains.
        if (rule.direction != against) {
            text += QString("    %1 %2\n")
                        .arg(conditions(rule, outbound),
                             rule.action == FilterAction::permit ? "accept" : blocked);
        }
    }
    return text + "  }\n";
}

}  // namespace

QString NftFilterEngine::render(const QList<FilterRule>& rules) {
    QList<FilterRule> ordered = rules;
    // In nft the first matching verdict ends the chain, so heavier rules go first and a block
    // precedes a permit of equal weight: permit 5, block 5, permit 9 becomes permit 9, block 5,
    // permit 5.
    std::stable_sort(ordered.begin(), ordered.end(), [](const FilterRule& a, const FilterRule& b) {
        if (a.weight != b.weight) {
            return a.weight > b.weight;
        }
        return a.action == FilterAction::block && b.action == FilterAction::permit;
    });
    // Creating the table first lets the deletion succeed when there is none yet.
    QString script = QString("table %1\ndelete table %1\n").arg(kTable);
    // Without rules the script ends at the deletion, so committing an empty list removes the
    // table.
    if (!ordered.isEmpty()) {
        script += QString("table %1 {\n").arg(kTable) + chain("output", ordered, true) +
                  chain("input", ordered, false) + "}\n";
    }
    return script;
}

void NftFilterEngine::begin() {
    _pending.clear();
    _open = true;
}

void NftFilterEngine::removeOurs() {
    _pending.clear();
}

void NftFilterEngine::addProviderAndSublayer() {}

void NftFilterEngine::addRule(const FilterRule& rule) {
    _pending.append(rule);
}

void NftFilterEngine::commit() {
    if (!_open) {
        throw std::runtime_error("no transaction");
    }
    // Cleared before nft runs, so a failed commit also closes the transaction.
    _open = false;
    // nft applies a script file as a whole or not at all, so a rejected one leaves the previous
    // table in force.
    const NftRun run = nft({"-f", "-"}, render(_pending).toUtf8());
    if (run.exitCode != 0) {
        throw std::runtime_error(("nft: " + run.output).toStdString());
    }
}

void NftFilterEngine::abort() noexcept {
    _open = false;
    _pending.clear();
}

bool NftFilterEngine::hasOurs() {
    return nft({"list", "table", "inet", "qvarn"}).exitCode == 0;
}

}  // namespace qvarn::test::netlab
