#pragma once

#include <QStringList>
#include <functional>

#include "platform/elevation.h"

namespace qvarn {

class ConsoleOutput;

// Given with `--unblock` to the copy of the client started with administrator rights: it
// says nothing, since its exit code is told by the copy that started it.
inline constexpr char quietArgument[] = "--quiet";

// `qvarn --unblock`, for a user whose client cannot start while the kill switch blocks: lifts
// the block, and says on the console what happened. Removing the rules needs administrator
// rights; without them it asks Windows for them for a copy of itself.
struct UnblockCommand {
    bool elevated = false;
    bool quiet = false;
    // Turns the kill switch off and removes every rule of ours; throws StateError.
    std::function<void()> unblock;
    // Runs this program again with administrator rights and these arguments, and waits.
    std::function<ElevatedRun(const QStringList& arguments)> runElevated;
};

// Yields the exit code: 0 when the block is gone, 1 (or the elevated copy's code) otherwise.
int runUnblockCommand(const UnblockCommand& command, ConsoleOutput& console);

}  // namespace qvarn
