#pragma once

// The Task Scheduler of the simulated Windows host: what the schtasks look-alike keeps and
// where. Tasks live in the shared state folder as tasks/<name in hex>.json (names compare
// without regard to case, as Windows compares them), each holding:
//   name       the task's name as created
//   document   the task document (XML) schtasks was given, as text
//   values     every element of the document that holds text, by its path below <Task>
//              ("Actions/Exec/Command", "Principals/Principal/RunLevel", ...)

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qvarn::winhost {

inline constexpr char kTasksFolder[] = "tasks";

inline QString taskFileName(const QString& taskName) {
    return QString::fromLatin1(taskName.toLower().toUtf8().toHex()) + QStringLiteral(".json");
}

// schtasks /Create /TN <name> /XML <file> [/F], /Query /TN <name>, /Delete /TN <name> [/F],
// with the answers and exit codes of the real tool (English messages). A document that is not
// a task, or whose declared encoding is not the one it is written in, is refused as malformed.
int runSchtasks(const QString& stateFolder, const QStringList& args);

}  // namespace qvarn::winhost
