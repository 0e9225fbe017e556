/*
 * Lifts the block either in this process or through an elevated copy of it, and turns the outcome
 * into console text and an exit code. A plain run starts the copy with both the unblock and the
 * quiet argument; the copy then takes the direct path and reports through its exit code alone,
 * which the waiting first process puts into words.
 */
#include "app/unblock_command.h"

#include "base/state_error.h"
#include "platform/console_output.h"
#include "vpn/firewall/kill_switch.h"

namespace qvarn {

namespace {

using Stream = ConsoleOutput::Stream;

const QString unblockedText = QStringLiteral("Блокировка интернета снята.");
const QString runAsAdministratorHint =
    QStringLiteral("Запусти «qvarn --unblock» в командной строке от имени администратора.");

int unblockHere(const UnblockCommand& command, ConsoleOutput& console) {
    try {
        // Only StateError becomes exit code 1; any other exception passes through to the caller.
        command.unblock();
    } catch (const StateError& error) {
        if (!command.quiet) {
            console.writeLine(Stream::error, error.message());
        }
        return 1;
    }
    if (!command.quiet) {
        console.writeLine(Stream::output, unblockedText);
    }
    return 0;
}

int unblockElevated(const UnblockCommand& command, ConsoleOutput& console) {
    console.writeLine(Stream::output,
                      QStringLiteral("Нужны права администратора — Windows попросит подтвердить."));
    // The quiet argument also prevents a loop: the copy goes to unblockHere even if it does not
    // count as elevated.
    const ElevatedRun run = command.runElevated(
        {QString::fromLatin1(unblockArgument), QString::fromLatin1(quietArgument)});
    switch (run.outcome) {
        case ElevatedRun::Outcome::finished:
            if (run.exitCode == 0) {
                console.writeLine(Stream::output, unblockedText);
                return 0;
            }
            console.writeLine(
                Stream::error,
                QStringLiteral("Не удалось снять блокировку: правила Qvarn не удалось удалить "
                               "(код %1).")
                    .arg(run.exitCode));
            // The copy's code is passed on unchanged, so a script sees the same value as the
            // message.
            return run.exitCode;
        case ElevatedRun::Outcome::declined:
            console.writeLine(Stream::error,
                              QStringLiteral("Без прав администратора блокировку не снять. ") +
                                  runAsAdministratorHint);
            return 1;
        case ElevatedRun::Outcome::failed:
            break;
    }
    // Reached when the copy could not be started, so there is no exit code to show, only
    // run.error.
    console.writeLine(Stream::error, QStringLiteral("Не удалось запросить права администратора (") +
                                         run.error + QStringLiteral("). ") +
                                         runAsAdministratorHint);
    return 1;
}

}  // namespace

int runUnblockCommand(const UnblockCommand& command, ConsoleOutput& console) {
    // A copy that was refused rights never asks again: the user said no once.
    if (command.elevated || command.quiet) {
        return unblockHere(command, console);
    }
    return unblockElevated(command, console);
}

}  // namespace qvarn
