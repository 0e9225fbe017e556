#pragma once

#include <QList>
#include <memory>
#include <optional>

#include "platform/process_runner.h"

namespace qvarn::test {

// What the test sees of one long-lived child.
struct WatchedStart {
    QString program;
    QStringList arguments;
    int kills = 0;
    bool released = false;
    // Set once the client's side has seen the child end (its last output delivered).
    std::optional<int> exitCode;
};

// Runs programs for real (against the simulated host) and lets the test watch the children it
// starts: how often each was told to end, and when its end reached the client.
class WatchingProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   RunOptions options) override {
        co_return co_await _real.run(program, arguments, options);
    }

    QCoro::Task<std::unique_ptr<ChildProcess>> start(QString program, QStringList arguments,
                                                     StartOptions options) override {
        std::unique_ptr<ChildProcess> inner = co_await _real.start(program, arguments, options);
        auto record = std::make_shared<WatchedStart>(WatchedStart{program, arguments});
        _starts.append(record);
        co_return std::make_unique<Child>(std::move(inner), record);
    }

    bool startDetached(const QString& program, const QStringList& arguments) override {
        return _real.startDetached(program, arguments);
    }
    void exitApplication(int exitCode) override { _real.exitApplication(exitCode); }

    const QList<std::shared_ptr<WatchedStart>>& starts() const { return _starts; }

private:
    class Child final : public ChildProcess {
    public:
        Child(std::unique_ptr<ChildProcess> inner, std::shared_ptr<WatchedStart> record)
            : _inner(std::move(inner)), _record(std::move(record)) {
            connect(_inner.get(), &ChildProcess::standardOutputText, this,
                    [this](const QString& text) { Q_EMIT standardOutputText(text); });
            connect(_inner.get(), &ChildProcess::standardErrorText, this,
                    [this](const QString& text) { Q_EMIT standardErrorText(text); });
            connect(_inner.get(), &ChildProcess::exited, this, [this](int exitCode) {
                _record->exitCode = exitCode;
                Q_EMIT exited(exitCode);
            });
        }

        bool isRunning() const override { return _inner->isRunning(); }
        qint64 processId() const override { return _inner->processId(); }
        void kill() override {
            ++_record->kills;
            _inner->kill();
        }
        QCoro::Task<int> waitForExit() override { co_return co_await _inner->waitForExit(); }
        void release() override {
            _record->released = true;
            disconnect(_inner.get(), nullptr, this, nullptr);
            _inner->release();
        }

    private:
        std::unique_ptr<ChildProcess> _inner;
        std::shared_ptr<WatchedStart> _record;
    };

    QtProcessRunner _real;
    QList<std::shared_ptr<WatchedStart>> _starts;
};

}  // namespace qvarn::test
