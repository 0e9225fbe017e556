#pragma once

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace qvarn::test {

// What became of a task run to completion on a nested event loop.
template <typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
};

namespace detail {

template <typename T>
struct TaskRun {
    TaskOutcome<T> outcome;
    QPointer<QEventLoop> loop;
};

template <typename T>
QCoro::Task<> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskRun<T>> run) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            run->outcome.value.emplace();
        } else {
            run->outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        run->outcome.error = std::current_exception();
    }
    run->outcome.finished = true;
    if (run->loop) {
        run->loop->quit();
    }
}

}  // namespace detail

// Runs the task on a nested event loop until it ends (or the generous limit passes, which
// leaves finished false). Unlike QCoro::waitFor it keeps the task's exception.
template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, int limitMs = 30'000) {
    auto run = std::make_shared<detail::TaskRun<T>>();
    QEventLoop loop;
    run->loop = &loop;
    detail::driveTask(std::move(task), run);
    if (!run->outcome.finished) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return std::move(run->outcome);
}

// The task's value; its exception is raised again (a test sees it as a failure).
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    TaskOutcome<T> outcome = runTask(std::move(task));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if (!outcome.finished) {
        throw std::runtime_error("the task did not finish in time");
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

// The task's failure when it is an Exception; none when the task succeeded. Any other
// failure is raised again.
template <typename Exception, typename T>
std::optional<Exception> failureOf(QCoro::Task<T> task) {
    TaskOutcome<T> outcome = runTask(std::move(task));
    if (!outcome.finished) {
        throw std::runtime_error("the task did not finish in time");
    }
    if (!outcome.error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(outcome.error);
    } catch (const Exception& failure) {
        return failure;
    }
    return std::nullopt;
}

// The same as awaitTask, under the shorter name most tests use.
template <typename T>
T await(QCoro::Task<T> task) {
    return awaitTask(std::move(task));
}

}  // namespace qvarn::test
