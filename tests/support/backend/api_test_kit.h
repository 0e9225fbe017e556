#pragma once

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>
#include <memory>
#include <optional>

#include "api/client.h"
#include "scope/app_scope.h"
#include "support/backend/backend_stand_in.h"
#include "support/memory_platform.h"
#include "support/task_runner.h"

namespace qvarn::test {

// A started stand-in, an in-memory secret store and a client that trusts the stand-in's CA.
class ApiTestBed {
public:
    // Starts the stand-in and builds the client; false (see backend.errorString()) on failure.
    bool start(ApiTimeouts timeouts = {});
    // A new client with other time limits on the same stand-in and secrets.
    std::shared_ptr<QVApiClient> makeClient(ApiTimeouts timeouts = {}) const;
    // Tokens issued for the account and stored as if it had signed in on this computer.
    backend::TokenPair signIn(qint64 accountId);
    // For tests built on AppScope: the same secrets, settings, base URL, trust and limits; the
    // network diagnosis kept on loopback.
    AppScopeOverrides scopeOverrides() const;
    // One server of each tunnel kind, "stelm-1", "awg-1" and "xray-1" (TCP), all at
    // 127.0.0.88:443.
    void addServerOfEachKind();

    BackendStandIn backend;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Settings of scopes built from scopeOverrides, kept across their restarts like the file
    // they stand for, and never written to the machine's own application-support folder.
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<QVApiClient> client;
    // The saved account, servers and configurations of scopes built from scopeOverrides: on
    // disk, so that a second scope (a restart) finds them.
    QTemporaryDir savedRoot;
    QString savedFolder() const { return savedRoot.filePath("saved"); }

private:
    ApiTimeouts _timeouts;
};

}  // namespace qvarn::test
