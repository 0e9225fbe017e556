#include "vpn/admin_check.h"

#include "platform/process_runner.h"

namespace qvarn {

QCoro::Task<bool> isWindowsAdmin(ProcessRunner& processes, std::chrono::milliseconds timeout) {
    RunOptions options;
    options.timeout = timeout;
    // Through the command interpreter, which finds "net" the way an interactive shell does.
    QStringList arguments;
    arguments << QStringLiteral("/c") << QStringLiteral("net session");
    try {
        const ProcessResult result =
            co_await processes.run(QStringLiteral("cmd"), arguments, options);
        co_return !result.timedOut && result.exitCode == 0;
    } catch (...) {
        co_return false;
    }
}

}  // namespace qvarn
