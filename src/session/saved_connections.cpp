/*
 * Keeps the account, the server list and per-server tunnel configurations as separately named JSON
 * entries. The public methods turn records into bytes and back, while the private ones choose
 * between files in _folder and, when that is empty, items of _memory. A load passes through read()
 * and parseSaved(), so an absent entry and an unparsable one both come out as none. File contents
 * are cached in _known, and whatever writes or removes an entry also drops it there, so that the
 * next read goes to disk.
 */
#include "session/saved_connections.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include "platform/debug_log.h"
#include "platform/private_folder.h"

namespace qvarn {

namespace {

const QString accountFile = QStringLiteral("account.json");
const QString serversFile = QStringLiteral("servers.json");

// Used both to build names and to recognise them: a file saved under another pattern would be
// neither loaded nor pruned, and only clear() would take it away.
const QString configPrefix = QStringLiteral("config-");
const QString configSuffix = QStringLiteral(".json");

QString configFile(qint64 serverId) {
    return configPrefix + QString::number(serverId) + configSuffix;
}

// The server id of a configuration's file name; none for any other name.
std::optional<qint64> serverOfConfigFile(const QString& name) {
    if (!name.startsWith(configPrefix) || !name.endsWith(configSuffix)) {
        return std::nullopt;
    }
    bool isNumber = false;
    // For "config-42.json", 14 characters less 7 and 5 leave "42". An empty middle, other text or
    // a number too large for 64 bits clears isNumber.
    const qint64 id =
        name.mid(configPrefix.size(), name.size() - configPrefix.size() - configSuffix.size())
            .toLongLong(&isNumber);
    return isNumber ? std::optional(id) : std::nullopt;
}

// Parses what was saved; none when it no longer reads as the record.
template <typename Read>
auto parseSaved(const std::optional<QByteArray>& bytes, Read read)
    -> std::optional<decltype(read(nlohmann::json()))> {
    if (!bytes) {
        return std::nullopt;
    }
    // The parser throws on malformed text, and read may throw on a wrong shape, as servers() does;
    // one catch covers both.
    try {
        return read(nlohmann::json::parse(bytes->toStdString()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QByteArray compact(const nlohmann::ordered_json& json) {
    return QByteArray::fromStdString(json.dump());
}

}  // namespace

SavedConnections::SavedConnections(QString folder) : _folder(std::move(folder)) {}

std::optional<Me> SavedConnections::account() const {
    return parseSaved(read(accountFile),
                      [](const nlohmann::json& json) { return Me::fromJson(json); });
}

void SavedConnections::saveAccount(const Me& me) {
    write(accountFile, compact(me.toJson()));
}

std::optional<QList<ServerDto>> SavedConnections::servers() const {
    return parseSaved(read(serversFile), [](const nlohmann::json& json) {
        // Needed because a JSON null also iterates, as nothing, and would pass for an empty list.
        if (!json.is_array()) {
            throw std::runtime_error("not a list");
        }
        QList<ServerDto> servers;
        // An entry that throws fails the whole load, so a shortened list is never returned.
        for (const nlohmann::json& entry : json) {
            servers.append(ServerDto::fromJson(entry));
        }
        return servers;
    });
}

void SavedConnections::saveServers(const QList<ServerDto>& servers) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ServerDto& server : servers) {
        list.push_back(server.toJson());
    }
    write(serversFile, compact(list));
    // With configurations saved for 1, 2 and 3 and a list of 1 and 3, only config-2.json goes. An
    // empty list removes them all.
    QSet<qint64> listed;
    for (const ServerDto& server : servers) {
        listed.insert(server.id);
    }
    // The ids come as a separate list, so remove() can erase from _memory while this loop runs.
    for (const qint64 id : configuredServers()) {
        if (!listed.contains(id)) {
            remove(configFile(id));
        }
    }
}

std::optional<TunnelConfigDto> SavedConnections::config(qint64 serverId) const {
    return parseSaved(read(configFile(serverId)),
                      [](const nlohmann::json& json) { return TunnelConfigDto::fromJson(json); });
}

void SavedConnections::saveConfig(qint64 serverId, const TunnelConfigDto& config) {
    write(configFile(serverId), compact(config.toJson()));
}

void SavedConnections::clear() {
    _memory.clear();
    _known.clear();
    // The empty check matters: QDir takes an empty path for the working directory, which would
    // then be deleted.
    if (!_folder.isEmpty() && QDir(_folder).exists() && !QDir(_folder).removeRecursively()) {
        debugLog(QStringLiteral("[saved] could not remove the saved connections"));
    }
}

std::optional<QByteArray> SavedConnections::read(const QString& name) const {
    if (_folder.isEmpty()) {
        const auto found = _memory.find(name);
        return found == _memory.end() ? std::nullopt : std::optional<QByteArray>(found->second);
    }
    // A remembered none is a hit too, so a file found missing is not looked for again until
    // write(), remove() or clear() drops the entry.
    if (const auto known = _known.find(name); known != _known.end()) {
        return known->second;
    }
    std::optional<QByteArray> bytes;
    QFile file(QDir(_folder).filePath(name));
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    _known[name] = bytes;
    return bytes;
}

QList<qint64> SavedConnections::configuredServers() const {
    QStringList names;
    if (_folder.isEmpty()) {
        for (const auto& [name, bytes] : _memory) {
            names.append(name);
        }
    } else {
        // Lists the disk rather than _known, which holds only the names read so far and would miss
        // files from earlier runs.
        names = QDir(_folder).entryList(QDir::Files);
    }
    QList<qint64> ids;
    for (const QString& name : names) {
        if (const std::optional<qint64> id = serverOfConfigFile(name)) {
            ids.append(*id);
        }
    }
    return ids;
}

void SavedConnections::remove(const QString& name) {
    _known.erase(name);
    if (_folder.isEmpty()) {
        _memory.erase(name);
    } else if (!QFile::remove(QDir(_folder).filePath(name))) {
        debugLog(QStringLiteral("[saved] could not remove %1").arg(name));
    }
}

void SavedConnections::write(const QString& name, const QByteArray& bytes) {
    if (_folder.isEmpty()) {
        _memory[name] = bytes;
        return;
    }
    // Saving is a convenience: a failure leaves the previous copy and is only noted.
    const QString path = QDir(_folder).filePath(name);
    QSaveFile file(path);
    // The order counts: the folder must exist before the file is opened, and a short write stops
    // before commit(), which alone replaces the old file.
    const bool saved = makePrivateFolder(_folder) && file.open(QIODevice::WriteOnly) &&
                       file.write(bytes) == bytes.size() && file.commit();
    // Dropped on success and failure alike; after a success the cached bytes would be out of date.
    _known.erase(name);
    if (!saved) {
        debugLog(QStringLiteral("[saved] could not save %1").arg(name));
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace qvarn
