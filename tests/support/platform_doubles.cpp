/*
 * Implements test doubles for waiting and for a window's dialogs and sheets, plus a bounded event
 * loop pump. A wait is logged and announced, then suspends until release() or the next loop turn.
 * A dialog or sheet request is kept twice: as a copy for the test to inspect, and as the pending
 * object on which the asking coroutine stays suspended until an answer is given. Code that needs
 * these coroutines to progress runs the loop, for instance through spinUntil().
 */
#include "support/platform_doubles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <coroutine>

#include "base/signal_wait.h"

namespace qvarn::test {

QCoro::Task<> RecordingSleeper::sleep(std::chrono::milliseconds duration) {
    // Recording and the slept signal come before the count, so a slot called directly by the
    // signal sees waiting() without this wait.
    _durations.append(duration.count());
    Q_EMIT _signals.slept(duration.count());
    ++_waiting;
    // Lives in the coroutine's frame, not in the sleeper, so it can still be read after the
    // sleeper is gone.
    const QPointer<SleeperSignals> alive(&_signals);
    if (_hold || (_holdFrom && duration >= *_holdFrom)) {
        co_await nextSignal(&_signals, &SleeperSignals::released);
    } else {
        // The next turn of the event loop, through a latch this sleeper owns.
        const QPointer<SignalLatch> turn = new SignalLatch;
        turn->setParent(&_signals);
        QTimer::singleShot(0, turn, &SignalLatch::release);
        co_await nextSignal(turn.data(), &SignalLatch::released);
        if (turn) {
            turn->deleteLater();
        }
    }
    if (!alive) {
        // The sleeper was torn down (with the service that slept) while the wait ended: it
        // stays suspended instead of resuming into freed objects.
        co_await std::suspend_always{};
    }
    --_waiting;
}

QCoro::Task<QString> RecordingUiHost::showDialog(DialogRequest request) {
    dialogs.append(request);
    _dialogs.push_back(std::make_unique<PendingDialog>(std::move(request)));
    PendingDialog* dialog = _dialogs.back().get();
    if (!dialogAnswers.isEmpty()) {
        // A scripted answer is given before the await below, so the caller gets it without a test
        // acting.
        dialog->answer(dialogAnswers.takeFirst());
    }
    co_return co_await dialog->result();
}

QCoro::Task<QString> RecordingUiHost::showSheet(SheetRequest request) {
    sheets.append(request);
    _sheets.push_back(std::make_unique<PendingSheet>(std::move(request)));
    co_return co_await _sheets.back()->result();
}

bool RecordingUiHost::answerSheet(const QString& actionId) {
    for (const auto& sheet : _sheets) {
        // Answered entries stay in the list, so the scan skips them; the first open one is the
        // oldest.
        if (!sheet->answered()) {
            sheet->answer(actionId);
            return true;
        }
    }
    return false;
}

bool RecordingUiHost::answerDialog(const QString& actionId) {
    for (const auto& dialog : _dialogs) {
        if (!dialog->answered()) {
            dialog->answer(actionId);
            return true;
        }
    }
    return false;
}

int RecordingUiHost::openDialogs() const {
    int open = 0;
    for (const auto& dialog : _dialogs) {
        open += dialog->answered() ? 0 : 1;
    }
    return open;
}

int RecordingUiHost::openSheets() const {
    int open = 0;
    for (const auto& sheet : _sheets) {
        open += sheet->answered() ? 0 : 1;
    }
    return open;
}

bool spinUntil(const std::function<bool()>& condition, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        // Tested after the condition: one that already holds succeeds even with a limit of 0.
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace qvarn::test
