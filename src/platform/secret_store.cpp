#include "platform/secret_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "platform/debug_log.h"

namespace qvarn {

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key) {
    auto it = _values.constFind(key);
    co_return it == _values.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> MemorySecretStore::write(QString key, QString value) {
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecretStore::remove(QString key) {
    _values.remove(key);
    co_return;
}

namespace {

bool isMissingBackend(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
}

// Runs a keychain job to completion on the event loop.
QCoro::Task<> runJob(QKeychain::Job* job) {
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : _service(std::move(service)) {}

void KeychainSecretStore::fallBackToMemory(const QString& reason) {
    debugLog("[secrets] no protected store on this machine (" + reason +
             "); secrets are kept in memory for this run");
    _fallback.emplace();
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    if (_fallback) {
        co_return co_await _fallback->read(key);
    }
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(_service));
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::NoError) {
        co_return job->textData();
    }
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (isMissingBackend(job->error())) {
        fallBackToMemory(job->errorString());
        co_return co_await _fallback->read(key);
    }
    throw SecretStoreError(job->errorString().toStdString());
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
    if (_fallback) {
        co_return co_await _fallback->write(key, value);
    }
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(_service));
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() == QKeychain::NoError) {
        co_return;
    }
    if (isMissingBackend(job->error())) {
        fallBackToMemory(job->errorString());
        co_return co_await _fallback->write(key, value);
    }
    throw SecretStoreError(job->errorString().toStdString());
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
    if (_fallback) {
        co_return co_await _fallback->remove(key);
    }
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(_service));
    job->setKey(key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
        co_return;
    }
    if (isMissingBackend(job->error())) {
        fallBackToMemory(job->errorString());
        co_return co_await _fallback->remove(key);
    }
    throw SecretStoreError(job->errorString().toStdString());
}

}  // namespace qvarn
