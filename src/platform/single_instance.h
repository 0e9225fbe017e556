#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace qvarn {

class LocalPeerIdentity;

// One running client per user. The first start listens on a local socket named after the
// user's identity, reachable by that user only; a later start finds it, makes sure the
// listener runs as the same user, asks it to show itself and gives way. A socket left behind
// by a crashed run answers nobody, so it is removed and taken over. A listener of another
// user never receives anything: the start then goes on as a normal one.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket name for the user running this process.
    static QString nameForCurrentUser();

    explicit SingleInstance(QString name = nameForCurrentUser(), QObject* parent = nullptr);
    SingleInstance(QString name, std::shared_ptr<const LocalPeerIdentity> peers,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process goes on running: it is now the one instance, or no instance of
    // this user could be reached. False when another instance of this user runs: it has been
    // asked to show itself, and this process should end.
    bool claim();

    const QString& name() const { return _name; }

    // How long a later start waits for the running instance to take its request.
    static constexpr int handOverLimitMs = 2000;
    // What a later start sends.
    static constexpr char showRequest[] = "show\n";

Q_SIGNALS:
    // A later start asked this instance to show its window.
    void activationRequested();

private:
    enum class HandOver { delivered, nobodyListens, foreignListener };

    HandOver handOver();
    HandOver handOverToStartingInstance();
    bool listen();
    void acceptConnections();

    QString _name;
    std::shared_ptr<const LocalPeerIdentity> _peers;
    std::unique_ptr<QLocalServer> _server;
    // Windows lets two servers listen on one pipe name, so the instance is claimed first
    // through a named mutex, held for the life of this object.
    class InstanceMutex;
    std::unique_ptr<InstanceMutex> _mutex;
};

}  // namespace qvarn
