#pragma once

#include <QString>
#include <QStringList>

namespace qvarn {

// Whether this process holds administrator rights: on Windows, whether its own token is
// elevated (or, where elevation does not apply, holds the built-in Administrators group).
// Elsewhere the client only ever drives look-alikes of the Windows tools, which need no
// rights, so it counts as elevated.
bool processIsElevated();

// How a start of a program with administrator rights ended.
struct ElevatedRun {
    enum class Outcome {
        finished,  // it ran; exitCode is its exit code
        declined,  // the user said no to Windows' confirmation
        failed,    // it could not be started; error says why
    };
    Outcome outcome = Outcome::failed;
    int exitCode = 0;
    QString error;
};

// Starts the program with administrator rights, Windows asking the user to confirm, and waits
// for it to end. The arguments are the caller's own words, each free of spaces and quotes.
// Elsewhere nothing can be asked for, and the run fails.
ElevatedRun runElevatedAndWait(const QString& executablePath, const QStringList& arguments);

}  // namespace qvarn
