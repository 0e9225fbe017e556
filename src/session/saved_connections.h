#pragma once

#include <QList>
#include <QString>
#include <map>
#include <optional>

#include "api/models.h"

namespace qvarn {

// What the client keeps of the last good backend answers, so that a signed-in user can still
// connect when the backend cannot be reached: the account (no secrets in it), the server list
// and, per server, the last tunnel configuration fetched for this device. Tunnel
// configurations hold keys, so everything sits in a folder only the user may enter, each file
// readable by its owner only; nothing of it is ever logged. All of it goes at sign-out.
//
// A file that cannot be read back (damaged, edited, of another version) counts as missing.
// Without a folder the values are kept in memory for the run only.
class SavedConnections {
public:
    explicit SavedConnections(QString folder);

    std::optional<Me> account() const;
    void saveAccount(const Me& me);

    std::optional<QList<ServerDto>> servers() const;
    // Saves the backend's current list; the configurations of servers no longer on it go.
    void saveServers(const QList<ServerDto>& servers);

    std::optional<TunnelConfigDto> config(qint64 serverId) const;
    void saveConfig(qint64 serverId, const TunnelConfigDto& config);

    // Forgets everything: the folder and whatever is in it.
    void clear();

    const QString& folder() const { return _folder; }

private:
    std::optional<QByteArray> read(const QString& name) const;
    // The server ids that have a saved configuration.
    QList<qint64> configuredServers() const;
    void remove(const QString& name);
    void write(const QString& name, const QByteArray& bytes);

    QString _folder;
    // Without a folder: file name → contents.
    std::map<QString, QByteArray> _memory;
    // With one: what each file held when this object last read or wrote it (none: no file).
    // The screens ask for the saved configurations on every redraw while the backend is out
    // of reach; they are read from disk once.
    mutable std::map<QString, std::optional<QByteArray>> _known;
};

}  // namespace qvarn
