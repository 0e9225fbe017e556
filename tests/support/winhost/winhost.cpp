/*
 * Fakes a Windows machine for tests by linking one helper program under the names of system tools
 * and putting those links first on PATH. Tests describe the wanted behaviour through setters,
 * which change an in-memory scenario and rewrite it as JSON in the state folder; the uplink goes
 * into the network state there instead. The helper learns that folder from an environment
 * variable, so a host must exist before the code under test starts commands. Queries read the
 * state folder afresh on each call, so they show the present state. The destructor ends leftover
 * processes and restores the environment.
 */
#include "support/winhost/winhost.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

#include "support/winhost/winhost_files.h"
#include "support/winhost/winhost_process.h"

namespace qvarn::test {

namespace {

using namespace qvarn::winhost;

const QStringList kToolNames = {"netsh",    "route", "powershell", "ping",
                                "taskkill", "net",   "cmd",        "schtasks"};

// A file that is missing or does not hold a JSON object gives an empty object, so callers that
// must tell absence apart check for that themselves.
QJsonObject readJsonObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Reads one JSON object per line. A missing file gives an empty list, which is the normal state
// before anything was logged; blank lines are skipped.
QList<QJsonObject> readJsonLines(const QString& path) {
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return lines;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty()) {
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

QStringList toStringList(const QJsonArray& array) {
    QStringList list;
    for (const QJsonValue& value : array) {
        list.append(value.toString());
    }
    return list;
}

}  // namespace

// The path is fixed at build time by a macro, which must expand to a string literal for
// QStringLiteral to accept it.
QString winHostProgramPath() {
    return QStringLiteral(QVARN_WINHOST_PROGRAM);
}

QJsonObject WinHostRule::toJson() const {
    QJsonObject rule{{"tool", tool},
                     {"fromCall", fromCall},
                     {"toCall", toCall},
                     {"exitCode", exitCode},
                     {"stdout", standardOutput},
                     {"stderr", standardError},
                     {"delayMs", delayMs},
                     {"hang", hang},
                     {"flood", flood}};
    // An empty condition is left out rather than written as an empty value, so in the file it
    // looks the same as one that was never set.
    if (!args.isEmpty()) {
        rule.insert("args", QJsonArray::fromStringList(args));
    }
    if (!argsContain.isEmpty()) {
        rule.insert("argsContain", argsContain);
    }
    return rule;
}

QJsonObject WinHostEngine::toJson() const {
    QJsonObject engine{{"adapter", bringsAdapterUp}, {"adapterDelayMs", adapterDelayMs},
                       {"stdout", standardOutput},   {"stderr", standardError},
                       {"exitCode", exitCode},       {"handshake", handshake}};
    if (ifIndex > 0) {
        engine.insert("ifIndex", ifIndex);
    }
    // The value is optional, so 0 is still written as a real delay; only an unset one is left out.
    if (exitAfterMs) {
        engine.insert("exitAfterMs", *exitAfterMs);
    }
    // JSON strings hold text, not raw bytes, so payloads travel as Base64.
    QJsonArray payloads;
    for (const QByteArray& payload : udpPayloads) {
        payloads.append(QString::fromLatin1(payload.toBase64()));
    }
    engine.insert("udpPayloads", payloads);
    engine.insert("floodOutput", floodOutput);
    engine.insert("ignoresTermination", ignoresTermination);
    QJsonObject stepObject;
    for (auto it = steps.cbegin(); it != steps.cend(); ++it) {
        // Indexed by the enum's numeric value, so this order must match the declaration of the
        // step values: value 2 writes "hangs". A new enum value needs a name here too.
        static const char* const names[] = {"done", "fails", "hangs", "skips"};
        stepObject.insert(it.key(), names[static_cast<int>(it.value())]);
    }
    engine.insert("steps", stepObject);
    return engine;
}

// Arguments are joined without quoting, so {"a b", "c"} and {"a", "b c"} give the same text.
// Compare args itself where the boundaries matter.
QString WinHostInvocation::commandLine() const {
    return (QStringList{tool} + args).join(' ');
}

WinHost::WinHost() {
    if (!_root.isValid()) {
        return;
    }
    const QDir root(_root.path());
    for (const char* folder : {"tools", "exe", "support", "state"}) {
        root.mkpath(folder);
    }
    _valid = true;
    for (const QString& tool : kToolNames) {
        // installAs stands before && so that the remaining links are still made after one has
        // failed, while _valid stays false from then on. Both spellings are linked, so "netsh" and
        // "netsh.exe" are each found.
        _valid = installAs(QDir(toolsFolder()).filePath(tool)) && _valid;
        _valid = installAs(QDir(toolsFolder()).filePath(tool + ".exe")) && _valid;
    }
    writeScenario();

    _savedPath = qgetenv("PATH");
    // qgetenv returns an empty array both for an unset and for an empty variable, so this flag
    // records which it was and lets the destructor unset it again.
    _hadStateVariable = qEnvironmentVariableIsSet(kStateFolderVariable);
    _savedStateVariable = qgetenv(kStateFolderVariable);
    // The tools folder goes in front, so its links win over real programs of the same name, while
    // the rest of the old PATH stays reachable.
    qputenv("PATH", QDir::toNativeSeparators(toolsFolder()).toLocal8Bit() +
                        QDir::listSeparator().toLatin1() + _savedPath);
    qputenv(kStateFolderVariable, stateFolder().toLocal8Bit());
}

WinHost::~WinHost() {
    // Processes are ended first, while the state folder with their records still exists; members
    // such as _root are destroyed only after this body.
    killAll();
    qputenv("PATH", _savedPath);
    if (_hadStateVariable) {
        qputenv(kStateFolderVariable, _savedStateVariable);
    } else {
        qunsetenv(kStateFolderVariable);
    }
}

QString WinHost::toolsFolder() const {
    return QDir(_root.path()).filePath("tools");
}
QString WinHost::exeFolder() const {
    return QDir(_root.path()).filePath("exe");
}
QString WinHost::supportFolder() const {
    return QDir(_root.path()).filePath("support");
}
QString WinHost::stateFolder() const {
    return QDir(_root.path()).filePath("state");
}
QString WinHost::clientExecutablePath() const {
    return QDir(exeFolder()).filePath("qvarn.exe");
}

bool WinHost::installEngine(const QString& fileName) {
    return installAs(QDir(exeFolder()).filePath(fileName));
}

bool WinHost::installAs(const QString& path) {
    // Creating a link fails when the path is already taken, so the old entry goes first and
    // installing the same name twice works.
    QFile::remove(path);
    // A link keeps the name the program sees as argv[0]; that name picks the behaviour.
    return QFile::link(winHostProgramPath(), path);
}

std::shared_ptr<FixedSystemInfo> WinHost::systemInfo() const {
    auto info = std::make_shared<FixedSystemInfo>();
    info->exePath = clientExecutablePath();
    info->exeFolder = exeFolder();
    info->supportFolder = supportFolder();
    return info;
}

void WinHost::addRule(const WinHostRule& rule) {
    // value() returns a copy, so the extended array has to be inserted again. Rules keep the order
    // in which they were added.
    QJsonArray rules = _scenario.value("rules").toArray();
    rules.append(rule.toJson());
    _scenario.insert("rules", rules);
    writeScenario();
}

void WinHost::setPhysicalRoute(const QString& output) {
    _scenario.insert("physicalRoute", output);
    writeScenario();
}

void WinHost::setUplink(const WinHostUplink& uplink) {
    writeUplink(stateFolder(), uplink);
}

// Adds the interface and its default route in one update. Index 7 ties them together: the routes
// name the same index as the Ethernet interface. With ipv6 set, the interface also gets an IPv6
// address and DNS server, and a second default route is added for ::/0.
bool writeUplink(const QString& stateFolder, const WinHostUplink& uplink) {
    return winhost::NetworkState::update(stateFolder, [&](winhost::NetworkState& net) {
        winhost::NetInterface ethernet{
            7, "Ethernet", 6, true, {}, 25, 25, {"192.168.1.10/24"}, {"192.168.1.1"}};
        if (uplink.ipv6) {
            ethernet.addresses.append("2001:db8:1::10/64");
            ethernet.dns.append("2001:db8:1::1");
        }
        net.addInterface(ethernet);
        net.addRoute("0.0.0.0/0", "192.168.1.1", 7, 0);
        if (uplink.ipv6) {
            net.addRoute("::/0", "fe80::1", 7, 0);
        }
    });
}

std::optional<WinHostPath> WinHost::route(const QString& destination) const {
    return winhost::NetworkState::load(stateFolder()).route(QHostAddress(destination));
}

QList<WinHostDnsServer> WinHost::dnsInEffect() const {
    return winhost::NetworkState::load(stateFolder()).dnsInEffect();
}

WinHostVerdict WinHost::flow(const WinHostFlow& flow) const {
    return winhost::NetworkState::load(stateFolder()).flow(flow);
}

QString WinHost::networkSnapshot() const {
    return winhost::NetworkState::load(stateFolder()).snapshot();
}

// Behaviour is keyed by engine name, so a second call for the same engine replaces the first
// entirely instead of merging with it.
void WinHost::setEngine(const QString& engine, const WinHostEngine& behaviour) {
    QJsonObject engines = _scenario.value("engines").toObject();
    engines.insert(engine, behaviour.toJson());
    _scenario.insert("engines", engines);
    writeScenario();
}

void WinHost::setMaxLifetimeMs(int ms) {
    _scenario.insert("maxLifetimeMs", ms);
    writeScenario();
}

void WinHost::setUdpBlocked(bool blocked) {
    _scenario.insert("udpBlocked", blocked);
    writeScenario();
}

// Drops rules, engines and the other scenario settings together. The uplink and the logs are
// separate files and stay as they are.
void WinHost::clearScenario() {
    _scenario = {};
    writeScenario();
}

void WinHost::writeScenario() {
    // QSaveFile puts the new content in place only on commit, so a helper reading at the same
    // moment finds the old or the new scenario, not half of one.
    QSaveFile file(QDir(stateFolder()).filePath(kScenarioFile));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(_scenario).toJson());
        file.commit();
    }
}

QList<WinHostInvocation> WinHost::invocations() const {
    QList<WinHostInvocation> list;
    for (const QJsonObject& entry : readJsonLines(QDir(stateFolder()).filePath(kLogFile))) {
        list.append({entry.value("tool").toString(), entry.value("program").toString(),
                     toStringList(entry.value("args").toArray()), entry.value("cwd").toString(),
                     entry.value("pid").toInteger(), entry.value("via").toString()});
    }
    return list;
}

QList<WinHostInvocation> WinHost::invocationsOf(const QString& tool) const {
    QList<WinHostInvocation> list;
    for (const WinHostInvocation& invocation : invocations()) {
        if (invocation.tool == tool) {
            list.append(invocation);
        }
    }
    return list;
}

QStringList WinHost::commandLines() const {
    QStringList lines;
    for (const WinHostInvocation& invocation : invocations()) {
        lines.append(invocation.commandLine());
    }
    return lines;
}

void WinHost::clearLog() {
    QFile::remove(QDir(stateFolder()).filePath(kLogFile));
}

std::optional<WinHostAdapter> WinHost::adapter(const QString& name) const {
    const QJsonObject adapter = readJsonObject(
        QDir(stateFolder()).filePath(QString("%1/%2.json").arg(kAdaptersFolder, name)));
    const qint64 pid = adapter.value("pid").toInteger();
    // The record alone does not prove that the adapter is up: it counts only while the process
    // that wrote its pid is alive. The empty check comes first because a missing file would yield
    // pid 0.
    if (adapter.isEmpty() || !processAlive(pid)) {
        return std::nullopt;
    }
    return WinHostAdapter{adapter.value("name").toString(), adapter.value("address").toString(),
                          adapter.value("ifIndex").toInt(), pid,
                          adapter.value("tool").toString(), adapter.value("handshake").toBool()};
}

QList<qint64> WinHost::runningProcesses(const QString& image) const {
    QList<qint64> pids;
    const QDir folder(QDir(stateFolder()).filePath(kProcessesFolder));
    for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
        const QJsonObject process = readJsonObject(folder.filePath(name));
        const qint64 pid = process.value("pid").toInteger();
        // Image names compare without regard to case, as on Windows, so "STELM.EXE" finds
        // "stelm.exe". Records of processes that have already ended are passed over.
        if (process.value("image").toString().compare(image, Qt::CaseInsensitive) == 0 &&
            processAlive(pid)) {
            pids.append(pid);
        }
    }
    return pids;
}

QList<WinHostDatagram> WinHost::datagrams() const {
    QList<WinHostDatagram> list;
    for (const QJsonObject& entry : readJsonLines(QDir(stateFolder()).filePath(kDatagramsFile))) {
        list.append({entry.value("tool").toString(), entry.value("from").toString(),
                     QByteArray::fromBase64(entry.value("data").toString().toLatin1())});
    }
    return list;
}

std::optional<QJsonObject> WinHost::service(const QString& name) const {
    const QString path =
        QDir(stateFolder()).filePath(QString("%1/%2.json").arg(kServicesFolder, name));
    // Checked separately so that a service without a record gives nullopt, while an existing
    // record that reads as empty still counts as a service.
    if (!QFile::exists(path)) {
        return std::nullopt;
    }
    return readJsonObject(path);
}

// Asks processes to exit rather than killing them: for pid 412 and exit code 3, a file named after
// 412 plus the suffix receives the text "3". The result counts the requests written, so a process
// may still be running when this returns.
int WinHost::endProcesses(const QString& image, int exitCode) {
    const QString folder = QDir(stateFolder()).filePath(kProcessesFolder);
    int asked = 0;
    for (const qint64 pid : runningProcesses(image)) {
        QSaveFile request(QDir(folder).filePath(QString::number(pid) + kExitRequestSuffix));
        if (request.open(QIODevice::WriteOnly)) {
            request.write(QByteArray::number(exitCode));
            asked += request.commit() ? 1 : 0;
        }
    }
    return asked;
}

void WinHost::killAll() {
    if (!_valid) {
        return;
    }
    const QDir folder(QDir(stateFolder()).filePath(kProcessesFolder));
    for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
        const qint64 pid = readJsonObject(folder.filePath(name)).value("pid").toInteger();
#ifdef Q_OS_UNIX
        // SIGKILL cannot be caught, so this also ends engines set up to ignore termination. A pid
        // whose process is already gone gets no signal.
        if (processAlive(pid)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
#endif
        // The record is removed as well, so later queries no longer list the process.
        QFile::remove(folder.filePath(name));
    }
}

}  // namespace qvarn::test
