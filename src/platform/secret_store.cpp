/*
 * Keeps secrets in the system's keychain through QtKeychain and switches to a store in memory when
 * the machine has no keychain backend. Each operation of KeychainSecretStore goes to the keychain
 * jobs first, and the outcome decides between a result, the switch to memory and a
 * SecretStoreError. The switch is made once and then serves all later calls. Because operations
 * can overlap while they wait, each write and removal takes a number from a shared counter, so an
 * older one that ends late cannot undo a newer one in memory.
 */
#include "platform/secret_store.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "platform/debug_log.h"

namespace qvarn {

QCoro::Task<std::optional<QString>> RunOnlySecretStore::read(QString key) {
    auto it = _values.constFind(key);
    // A missing key gives nullopt, while a stored empty text comes back as a value, so callers can
    // tell the two apart.
    co_return it == _values.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> RunOnlySecretStore::write(QString key, QString value) {
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> RunOnlySecretStore::remove(QString key) {
    _values.remove(key);
    co_return;
}

namespace {

// Only the two errors that mean "no keychain here at all" become noBackend, since that outcome
// moves the store to memory for good. Any other error, such as a refused access, is a failure of
// this one operation.
KeychainAnswer::Outcome outcomeOf(QKeychain::Error error) {
    switch (error) {
        case QKeychain::NoError:
            return KeychainAnswer::Outcome::done;
        case QKeychain::EntryNotFound:
            return KeychainAnswer::Outcome::notFound;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            return KeychainAnswer::Outcome::noBackend;
        default:
            return KeychainAnswer::Outcome::failed;
    }
}

// Runs a keychain job to completion on the event loop.
QCoro::Task<KeychainAnswer> runJob(std::unique_ptr<QKeychain::Job> job) {
    // By default a job deletes itself after finishing; here the unique_ptr owns it, and its error
    // and text are still read after the signal.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    KeychainAnswer answer;
    answer.outcome = outcomeOf(job->error());
    if (answer.outcome == KeychainAnswer::Outcome::done) {
        // Only a read job carries text; for writes and removals the cast gives null and the answer
        // holds just the outcome.
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job.get())) {
            answer.text = read->textData();
        }
    } else {
        answer.error = job->errorString();
    }
    co_return answer;
}

// Makes a new job for each call, so several operations can be under way at once without sharing
// state.
class QtKeychainJobs final : public KeychainJobs {
public:
    QCoro::Task<KeychainAnswer> read(QString service, QString key) override {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        job->setKey(key);
        co_return co_await runJob(std::move(job));
    }
    QCoro::Task<KeychainAnswer> write(QString service, QString key, QString value) override {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
        job->setKey(key);
        job->setTextData(value);
        co_return co_await runJob(std::move(job));
    }
    QCoro::Task<KeychainAnswer> remove(QString service, QString key) override {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
        job->setKey(key);
        co_return co_await runJob(std::move(job));
    }
};

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::shared_ptr<KeychainJobs> jobs)
    : _service(std::move(service)), _jobs(std::move(jobs)) {
    // Passing no jobs selects the real keychain; a caller can hand in its own KeychainJobs to
    // replace it.
    if (!_jobs) {
        _jobs = std::make_shared<QtKeychainJobs>();
    }
}

RunOnlySecretStore& KeychainSecretStore::fallBackToMemory(const QString& reason) {
    // Several operations may meet the missing store together; the first one switches over,
    // and the secrets written in memory since then stay.
    if (!_fallback) {
        debugLog("[secrets] no protected store on this machine (" + reason +
                 "); secrets are kept in memory for this run");
        _fallback.emplace();
    }
    // The reference stays good for later use because the fallback is created once and not replaced
    // afterwards.
    return *_fallback;
}

quint64 KeychainSecretStore::noteChange(const QString& key) {
    // The counter is shared by all keys, but only the latest number per key is kept. If two writes
    // of one key get 1 and 2, latestChange() is true for 2 alone.
    _lastChange.insert(key, ++_changes);
    return _changes;
}

bool KeychainSecretStore::latestChange(const QString& key, quint64 change) const {
    return _lastChange.value(key) == change;
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    if (_fallback) {
        co_return co_await _fallback->read(key);
    }
    // This copy keeps the jobs object alive while the coroutine is suspended in the call below.
    const std::shared_ptr<KeychainJobs> jobs = _jobs;
    const KeychainAnswer answer = co_await jobs->read(_service, key);
    switch (answer.outcome) {
        case KeychainAnswer::Outcome::done:
            co_return answer.text;
        case KeychainAnswer::Outcome::notFound:
            co_return std::nullopt;
        case KeychainAnswer::Outcome::noBackend:
            // Memory may already hold this key if another operation switched over and wrote it
            // while this read was waiting.
            co_return co_await fallBackToMemory(answer.error).read(key);
        case KeychainAnswer::Outcome::failed:
            break;
    }
    // A failed read throws instead of returning nullopt, so that an unreadable secret is not
    // mistaken for one that was never saved.
    throw SecretStoreError(answer.error.toStdString());
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
    // Numbered before the first wait and even when memory is already in use, so the order of calls
    // is known and an older operation still waiting for the keychain can see that it is outdated.
    const quint64 change = noteChange(key);
    if (_fallback) {
        co_return co_await _fallback->write(key, value);
    }
    const std::shared_ptr<KeychainJobs> jobs = _jobs;
    const KeychainAnswer answer = co_await jobs->write(_service, key, value);
    switch (answer.outcome) {
        case KeychainAnswer::Outcome::done:
            co_return;
        case KeychainAnswer::Outcome::noBackend: {
            RunOnlySecretStore& memory = fallBackToMemory(answer.error);
            // A later write or removal of the key has already landed in memory: this older
            // value must not replace it.
            if (latestChange(key, change)) {
                co_await memory.write(key, value);
            }
            co_return;
        }
        case KeychainAnswer::Outcome::notFound:
        case KeychainAnswer::Outcome::failed:
            break;
    }
    throw SecretStoreError(answer.error.toStdString());
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
    // Removals are numbered too; otherwise an older write that ends late would bring a removed
    // secret back.
    const quint64 change = noteChange(key);
    if (_fallback) {
        co_return co_await _fallback->remove(key);
    }
    const std::shared_ptr<KeychainJobs> jobs = _jobs;
    const KeychainAnswer answer = co_await jobs->remove(_service, key);
    switch (answer.outcome) {
        case KeychainAnswer::Outcome::done:
        // A key that is not there is already in the wanted state, so this counts as success,
        // unlike in write().
        case KeychainAnswer::Outcome::notFound:
            co_return;
        case KeychainAnswer::Outcome::noBackend: {
            RunOnlySecretStore& memory = fallBackToMemory(answer.error);
            // Skipped when a newer write has put a value in memory, which this older removal would
            // delete.
            if (latestChange(key, change)) {
                co_await memory.remove(key);
            }
            co_return;
        }
        case KeychainAnswer::Outcome::failed:
            break;
    }
    throw SecretStoreError(answer.error.toStdString());
}

}  // namespace qvarn
