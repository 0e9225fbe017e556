#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>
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

// Secrets for this run only: the test double, and where the machine has no protected store.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Direct access for tests.
    const QHash<QString, QString>& values() const { return _values; }
    void set(const QString& key, const QString& value) { _values.insert(key, value); }

private:
    QHash<QString, QString> _values;
};

// The operating system's store (Windows Credential Manager, the secret service on Linux).
// When no such store exists it says so once in the debug log and keeps secrets in memory.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Qvarn"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    void fallBackToMemory(const QString& reason);

    QString _service;
    std::optional<MemorySecretStore> _fallback;
};

}  // namespace qvarn
