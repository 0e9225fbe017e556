#pragma once

#include <qcoro/qcorosignal.h>
#include <QDateTime>
#include <QEventLoop>
#include <QList>
#include <QStringList>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "router/pending_dialog.h"
#include "router/pending_sheet.h"
#include "router/ui_host.h"
#include "support/memory_platform.h"
#include "support/task_runner.h"

namespace qvarn::test {

// A clock the test sets and moves.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'780'000'000'000))
        : _now(std::move(start)) {}
    QDateTime now() const override { return _now; }
    qint64 nowMicros() const override { return nowMs() * 1000 + _micros; }
    void set(const QDateTime& now) { _now = now; }
    void advance(std::chrono::milliseconds by) { _now = _now.addMSecs(by.count()); }
    // Microseconds past the current millisecond, which only nowMicros() tells.
    void setMicros(int micros) { _micros = micros; }

private:
    QDateTime _now;
    int _micros = 0;
};

class SleeperSignals : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
    void slept(qint64 ms);
};

// Records every requested wait. By default a wait ends on the next turn of the event loop;
// with hold() set, waits last until release() so a test can act in the middle of one.
class RecordingSleeper final : public Sleeper {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;

    QList<qint64> durations() const { return _durations; }
    void clear() { _durations.clear(); }
    void setHold(bool hold) { _hold = hold; }
    // Holds only the waits of at least `duration` (the long back-offs), so that short pauses
    // such as the splash's pass at once.
    void holdWaitsFrom(std::chrono::milliseconds duration) { _holdFrom = duration; }
    int waiting() const { return _waiting; }
    // Ends every wait that is held now.
    void release() { Q_EMIT _signals.released(); }
    SleeperSignals& signals() { return _signals; }

private:
    QList<qint64> _durations;
    bool _hold = false;
    std::optional<std::chrono::milliseconds> _holdFrom;
    int _waiting = 0;
    SleeperSignals _signals;
};

// Records what a screen asked of the window.
class RecordingUiHost final : public UiHost {
public:
    void go(const QString& location) override {
        navigation.append("go " + location);
        _path = location.section('?', 0, 0);
    }
    void push(const QString& location) override {
        navigation.append("push " + location);
        _path = location.section('?', 0, 0);
    }
    void pop() override { navigation.append("pop"); }
    QString currentPath() const override { return _path; }
    void showSnack(const QString& text) override { snacks.append(text); }
    // Answers with the next of dialogAnswers at once; with none left the dialog stays open
    // until answerDialog().
    QCoro::Task<QString> showDialog(DialogRequest request) override;
    // Sheets stay open until answerSheet().
    QCoro::Task<QString> showSheet(SheetRequest request) override;

    // Answers the oldest dialog that is still open; false when none is.
    bool answerDialog(const QString& actionId);
    int openDialogs() const;
    // Answers the oldest sheet that is still open; false when none is.
    bool answerSheet(const QString& actionId);
    int openSheets() const;
    bool overlayOpen() const override { return openDialogs() + openSheets() > 0; }

    QStringList navigation;
    QStringList snacks;
    QList<DialogRequest> dialogs;
    QStringList dialogAnswers;
    QList<SheetRequest> sheets;

private:
    QString _path = "/";
    // Destroyed with the recorder: a dialog still open then answers empty.
    std::vector<std::unique_ptr<PendingDialog>> _dialogs;
    std::vector<std::unique_ptr<PendingSheet>> _sheets;
};

// Runs the event loop until the condition holds or the (generous) limit passes; for waiting on
// work that completes on the loop, never for waiting out the client's own timers.
bool spinUntil(const std::function<bool()>& condition, int limitMs = 10000);

}  // namespace qvarn::test
