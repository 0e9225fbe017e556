/*
 * Prepares the state folder of a simulated host by writing a scenario file and then resetting the
 * recorded network to the home uplink, with false from any step passed up to the caller.
 */
#include "support/backend/demo_host.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "support/winhost/winhost.h"
#include "support/winhost/winhost_files.h"
#include "support/winhost/winhost_network.h"

namespace qvarn::test {

namespace {

bool writeScenario(const QString& stateFolder, DemoNetwork network,
                   std::chrono::milliseconds tunnelLifetime) {
    // The lifetime is stored in milliseconds: 24 hours becomes 86400000.
    const QJsonObject scenario{
        {"maxLifetimeMs", static_cast<qint64>(tunnelLifetime.count())},
        {"udpBlocked", network == DemoNetwork::udpBlocked},
    };
    // QSaveFile replaces the target only on commit, so a failed open or write leaves an earlier
    // scenario intact.
    QSaveFile file(QDir(stateFolder).filePath(winhost::kScenarioFile));
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(scenario).toJson()) > 0 &&
           file.commit();
}

// A host that kept the network of an earlier run would carry its tunnels' leftovers along.
bool startWithHomeNetworkOnly(const QString& stateFolder) {
    const bool cleared = winhost::NetworkState::update(
        stateFolder, [](winhost::NetworkState& net) { net = winhost::NetworkState(); });
    return cleared && writeUplink(stateFolder);
}

}  // namespace

bool layOutDemoHost(const QString& stateFolder, DemoNetwork network,
                    std::chrono::milliseconds tunnelLifetime) {
    // The order matters: the folder must exist before files go into it, and the first failure
    // stops the remaining steps.
    return QDir().mkpath(stateFolder) && writeScenario(stateFolder, network, tunnelLifetime) &&
           startWithHomeNetworkOnly(stateFolder);
}

}  // namespace qvarn::test
