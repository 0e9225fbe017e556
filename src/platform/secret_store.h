#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qvarn {

class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The protected store for secrets (texts by key). Failures raise SecretStoreError.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Secrets kept in memory for this run only, never written anywhere: where the machine has no
// protected store, and in the demo.
class RunOnlySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QHash<QString, QString> _values;
};

// What one operation on the operating system's store came to.
struct KeychainAnswer {
    enum class Outcome { done, notFound, noBackend, failed };
    Outcome outcome = Outcome::done;
    QString text;   // a read's secret
    QString error;  // the store's own description, for noBackend and failed
};

// The operating system's store, one operation at a time: QtKeychain jobs in production, a
// double in tests.
class KeychainJobs {
public:
    virtual ~KeychainJobs() = default;
    virtual QCoro::Task<KeychainAnswer> read(QString service, QString key) = 0;
    virtual QCoro::Task<KeychainAnswer> write(QString service, QString key, QString value) = 0;
    virtual QCoro::Task<KeychainAnswer> remove(QString service, QString key) = 0;
};

// The operating system's store (Windows Credential Manager, the secret service on Linux).
// When no such store exists it says so once in the debug log and keeps secrets in memory for
// the rest of the run; operations already under way when that turns out land there too.
class KeychainSecretStore final : public SecretStore {
public:
    // jobs: QtKeychain when none.
    explicit KeychainSecretStore(QString service = QStringLiteral("Qvarn"),
                                 std::shared_ptr<KeychainJobs> jobs = {});

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Whether secrets are kept in memory now.
    bool inMemory() const { return _fallback.has_value(); }

private:
    RunOnlySecretStore& fallBackToMemory(const QString& reason);
    // Numbers a write or removal of the key in the order they were asked for.
    quint64 noteChange(const QString& key);
    // Whether no later write or removal of the key was asked for since `change`.
    bool latestChange(const QString& key, quint64 change) const;

    QString _service;
    std::shared_ptr<KeychainJobs> _jobs;
    std::optional<RunOnlySecretStore> _fallback;
    QHash<QString, quint64> _lastChange;
    quint64 _changes = 0;
};

}  // namespace qvarn
