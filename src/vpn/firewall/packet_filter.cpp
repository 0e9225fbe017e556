/*
 * Replaces or removes the client's packet-filter rules as one transaction, converts rules to and
 * from JSON, and provides an engine that stores them in a file or in memory. PacketFilter drives
 * whichever FilterEngine it owns through begin, removeOurs, the additions and commit, and calls
 * abort when a step after begin fails. Engine errors leave apply and removeAll as StateError with
 * a message for the user. The file engine follows the same protocol on a pending copy, so the kept
 * rules change only at commit.
 */
#include "vpn/firewall/packet_filter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <stdexcept>

#include "base/state_error.h"
#include "platform/debug_log.h"

namespace qvarn {

namespace {

// The position of a name is the numeric value of its enumerator, in both directions of the
// conversion. Reordering a list or its enum alone would change what stored rules mean.
const QStringList kActions = {QStringLiteral("permit"), QStringLiteral("block")};
const QStringList kDirections = {QStringLiteral("both"), QStringLiteral("outbound"),
                                 QStringLiteral("inbound")};
const QStringList kProtocols = {QStringLiteral("any"), QStringLiteral("tcp"), QStringLiteral("udp"),
                                QStringLiteral("icmpv6")};

template <typename Enum>
Enum enumFrom(const QStringList& names, const QString& name, Enum fallback) {
    const qsizetype index = names.indexOf(name);
    return index < 0 ? fallback : static_cast<Enum>(index);
}

// The stand-in keeps the rule set of the last commit in one file.
class FileFilterEngine final : public FilterEngine {
public:
    explicit FileFilterEngine(QString path) : _path(std::move(path)) {}

    void begin() override {
        // Steps work on this copy. Dropping it needs no undo, since the next begin() reads the
        // kept rules afresh.
        _pending = readRules();
        _open = true;
    }
    void removeOurs() override {
        requireOpen();
        _pending = QJsonArray();
    }
    // A file has no provider or sublayer to create; the call still insists on an open transaction,
    // as the other steps do.
    void addProviderAndSublayer() override { requireOpen(); }
    void addRule(const FilterRule& rule) override {
        requireOpen();
        _pending.append(filterRuleToJson(rule));
    }
    void commit() override {
        requireOpen();
        // Closed before anything can fail, so a throw below leaves no transaction open.
        _open = false;
        if (_path.isEmpty()) {
            _kept = _pending;
            return;
        }
        // No rules means no file, and readRules() takes a missing file for an empty set. The
        // existence test keeps removing nothing from counting as a failure.
        if (_pending.isEmpty()) {
            if (QFile::exists(_path) && !QFile::remove(_path)) {
                throw std::runtime_error("cannot remove " + _path.toStdString());
            }
            return;
        }
        QDir().mkpath(QFileInfo(_path).absolutePath());
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
        // leaves the previous rules whole. Write errors also surface there, which is why write()
        // goes unchecked.
        QSaveFile file(_path);
        if (!file.open(QIODevice::WriteOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        file.write(QJsonDocument(_pending).toJson());
        if (!file.commit()) {
            throw std::runtime_error(file.errorString().toStdString());
        }
    }
    void abort() noexcept override { _open = false; }
    bool hasOurs() override { return !readRules().isEmpty(); }

private:
    void requireOpen() const {
        if (!_open) {
            throw std::runtime_error("no transaction");
        }
    }
    QJsonArray readRules() const {
        if (_path.isEmpty()) {
            return _kept;
        }
        QFile file(_path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A file that cannot be opened counts as no rules, as does one whose content is not a
            // JSON array.
            return {};
        }
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    QString _path;
    QJsonArray _kept;  // without a file
    QJsonArray _pending;
    bool _open = false;
};

}  // namespace

QJsonObject filterRuleToJson(const FilterRule& rule) {
    return {{"name", rule.name},
            {"action", kActions.value(static_cast<int>(rule.action))},
            {"weight", rule.weight},
            {"direction", kDirections.value(static_cast<int>(rule.direction))},
            {"remotePrefix", rule.remotePrefix},
            {"protocol", kProtocols.value(static_cast<int>(rule.protocol))},
            {"remotePort", rule.remotePort},
            {"localPort", rule.localPort},
            {"icmpType", rule.icmpType},
            {"localPrefix", rule.localPrefix},
            {"application", rule.application},
            {"interfaceAlias", rule.interfaceAlias},
            {"loopbackOnly", rule.loopbackOnly},
            {"bootTime", rule.bootTime}};
}

// Missing or unknown values fall back to the defaults of FilterRule. In particular an unknown
// action becomes block, and a missing icmpType becomes -1, because 0 is itself a valid ICMP type.
FilterRule filterRuleFromJson(const QJsonObject& json) {
    FilterRule rule;
    rule.name = json.value("name").toString();
    rule.action = enumFrom(kActions, json.value("action").toString(), FilterAction::block);
    rule.weight = json.value("weight").toInt();
    rule.direction =
        enumFrom(kDirections, json.value("direction").toString(), FilterDirection::both);
    rule.remotePrefix = json.value("remotePrefix").toString();
    rule.protocol = enumFrom(kProtocols, json.value("protocol").toString(), FilterProtocol::any);
    rule.remotePort = json.value("remotePort").toInt();
    rule.localPort = json.value("localPort").toInt();
    rule.icmpType = json.value("icmpType").toInt(-1);
    rule.localPrefix = json.value("localPrefix").toString();
    rule.application = json.value("application").toString();
    rule.interfaceAlias = json.value("interfaceAlias").toString();
    rule.loopbackOnly = json.value("loopbackOnly").toBool();
    rule.bootTime = json.value("bootTime").toBool();
    return rule;
}

PacketFilter::PacketFilter(std::unique_ptr<FilterEngine> engine) : _engine(std::move(engine)) {}

void PacketFilter::apply(const FilterRuleSet& rules) {
    change(rules, QStringLiteral("Не удалось включить блокировку интернета"));
}

void PacketFilter::removeAll() {
    // With an empty set, change() stops after removeOurs() and commits, so provider and sublayer
    // are not added back.
    change({}, QStringLiteral("Не удалось снять блокировку интернета"));
}

bool PacketFilter::active() {
    try {
        return _engine->hasOurs();
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("[killswitch] cannot read the filters: ") + errorText(error));
        return false;
    }
}

void PacketFilter::change(const FilterRuleSet& rules, const QString& failureLead) {
    try {
        // Kept apart from the steps below because a failed begin() leaves no transaction to abort.
        _engine->begin();
    } catch (const std::exception& error) {
        throw StateError(
            QStringLiteral("%1: %2. Фильтры не изменились.").arg(failureLead, errorText(error)));
    }
    try {
        // Removal comes first because provider and sublayer have fixed keys and could not be added
        // while the old ones exist. Rules come last because each refers to both. The commit sits
        // inside the same try, so its failure is reported like that of any other step.
        _engine->removeOurs();
        if (!rules.isEmpty()) {
            _engine->addProviderAndSublayer();
            for (const FilterRule& rule : rules.rules) {
                _engine->addRule(rule);
            }
        }
        _engine->commit();
    } catch (const std::exception& error) {
        _engine->abort();
        throw StateError(
            QStringLiteral("%1: %2. Фильтры не изменились.").arg(failureLead, errorText(error)));
    }
}

std::unique_ptr<FilterEngine> fileFilterEngine(const QString& path) {
    return std::make_unique<FileFilterEngine>(path);
}

}  // namespace qvarn
