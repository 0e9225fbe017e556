#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace qvarn {

// One running client per user. The first start listens on a local socket named per user; a
// later start finds it, asks it to show itself and gives way. A socket left behind by a
// crashed run answers nobody, so it is removed and taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket name for the user running this process.
    static QString nameForCurrentUser();

    explicit SingleInstance(QString name = nameForCurrentUser(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one instance. False when another runs: it has been
    // asked to show itself (or at least was reached), and this process should end.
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
    bool handOver();
    bool listen();
    void acceptConnections();

    QString _name;
    std::unique_ptr<QLocalServer> _server;
};

}  // namespace qvarn
