/*
 * Drives schtasks to query, create and delete the logon task of one Windows account. The task name
 * is derived from the SID, so registerTask, isRegistered and removeTask all meet at the same task
 * as long as _userSid stays the same. Registering checks the path, writes the task document to a
 * temporary file and lets schtasks read it before the file goes away. The two changes report
 * failure by throwing StateError, while the query gives an empty optional when it cannot tell. The
 * methods are coroutines that use members after suspension, so the object must outlive them.
 */
#include "platform/autostart_task.h"

#include <algorithm>

#include <QDir>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <QXmlStreamWriter>

#include "base/state_error.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"

namespace qvarn {

namespace {

const QString kSchtasks = QStringLiteral("schtasks");
const QString kTaskNamespace =
    QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task");

// The line and paragraph separators (U+2028, U+2029) have Unicode categories of their own, so the
// test for control characters alone would let them through.
bool hasControlCharacter(const QString& text) {
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            return true;
        }
    }
    return false;
}

// Accepts "C:\x" and "C:/x" as well as paths that begin with two backslashes. "C:x" is refused,
// because Windows resolves it against the current folder of that drive. A single leading slash
// counts only where it is the native separator.
bool isAbsolutePath(const QString& path) {
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(path).hasMatch() || path.startsWith(QStringLiteral("\\\\")) ||
           (QDir::separator() == QLatin1Char('/') && path.startsWith(QLatin1Char('/')));
}

// Cuts at the later of the two separators, since a path may mix them: "C:\Apps/qvarn.exe" has them
// at 2 and 7, so the first 7 characters, "C:\Apps", remain.
QString folderOf(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut > 0 ? path.left(cut) : path;
}

void writeElement(QXmlStreamWriter& xml, const QString& name, const QString& value) {
    xml.writeTextElement(name, value);
}

// The first line schtasks wrote about its failure, or its exit code.
QString failureOf(const ProcessResult& result) {
    // Tested first, so a run that hung is reported as such whatever it had written by then.
    if (result.timedOut) {
        return QStringLiteral("schtasks не ответил");
    }
    // Standard error is preferred and standard output is the fallback. The first trim drops
    // leading blank lines, which would otherwise make section 0 empty; the second drops the
    // carriage return left before the newline.
    for (const QString& output : {result.standardError, result.standardOutput}) {
        const QString line = output.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!line.isEmpty()) {
            return QStringLiteral("schtasks: ") + line;
        }
    }
    return QStringLiteral("schtasks завершился с кодом %1").arg(result.exitCode);
}

// Runs schtasks to change a task. Throws StateError when it cannot start.
QCoro::Task<ProcessResult> runSchtasksChange(ProcessRunner& processes,
                                             std::chrono::milliseconds timeout,
                                             QStringList arguments) {
    RunOptions options;
    options.timeout = timeout;
    try {
        // The argument list is this coroutine's own copy, so it stays alive while the run is
        // suspended. The runner is a reference and has to outlive the wait.
        co_return co_await processes.run(kSchtasks, arguments, options);
    } catch (const ProcessStartError& error) {
        throw StateError(QStringLiteral("schtasks не запускается: ") +
                         QString::fromUtf8(error.what()));
    }
}

}  // namespace

// The runner and the system information are kept as references, so both must outlive this object.
AutostartTask::AutostartTask(ProcessRunner& processes, const SystemInfo& system, QString userSid,
                             std::chrono::milliseconds timeout)
    : _processes(processes), _system(system), _userSid(std::move(userSid)), _timeout(timeout) {}

std::optional<QString> AutostartTask::taskNameFor(const QString& userSid) {
    // A SID holds nothing a task name or a command line could read as more than a name.
    if (!isSidText(userSid)) {
        return std::nullopt;
    }
    // The name is what ties later calls to a task made earlier: if its format changed,
    // isRegistered and removeTask would no longer find tasks registered under the old one.
    return QStringLiteral("Qvarn (%1)").arg(userSid);
}

std::optional<QString> AutostartTask::pathProblem(const QString& executablePath) {
    if (!isAbsolutePath(executablePath)) {
        return QStringLiteral("путь к программе не полный");
    }
    if (hasControlCharacter(executablePath) || executablePath.contains(QLatin1Char('"')) ||
        executablePath.contains(QLatin1Char('%'))) {
        return QStringLiteral("в пути к программе есть кавычка, «%» или управляющий символ");
    }
    return std::nullopt;
}

QString AutostartTask::taskDocument(const QString& userSid, const QString& executablePath) {
    QString text;
    // The writer appends to the string it is given, so the declaration added to that string by
    // hand has to come before the first element is written.
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    // The declaration names the encoding the file is written in, not this string's.
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
    xml.writeStartElement(QStringLiteral("Task"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.2"));
    // Written while the start tag of Task is still open, so the namespace is declared there and
    // the elements inside, which carry no prefix, inherit it.
    xml.writeDefaultNamespace(kTaskNamespace);

    xml.writeStartElement(QStringLiteral("RegistrationInfo"));
    writeElement(xml, QStringLiteral("Description"),
                 QStringLiteral("Запускает Qvarn при входе в Windows."));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Triggers"));
    xml.writeStartElement(QStringLiteral("LogonTrigger"));
    writeElement(xml, QStringLiteral("Enabled"), QStringLiteral("true"));
    // Limits the trigger to this account's logon; without a user the task would fire when anyone
    // logs on.
    writeElement(xml, QStringLiteral("UserId"), userSid);
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Principals"));
    xml.writeStartElement(QStringLiteral("Principal"));
    // The Context attribute of Actions below names this id; the two must stay equal for the
    // program to run as this principal.
    xml.writeAttribute(QStringLiteral("id"), QStringLiteral("Author"));
    writeElement(xml, QStringLiteral("UserId"), userSid);
    // Runs in the user's own session, which needs no stored password.
    writeElement(xml, QStringLiteral("LogonType"), QStringLiteral("InteractiveToken"));
    writeElement(xml, QStringLiteral("RunLevel"), QStringLiteral("HighestAvailable"));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Settings"));
    writeElement(xml, QStringLiteral("MultipleInstancesPolicy"), QStringLiteral("IgnoreNew"));
    // Two separate switches, both on by default in the scheduler: this one concerns starting on
    // battery, the next one stopping a running client when the charger is unplugged.
    writeElement(xml, QStringLiteral("DisallowStartIfOnBatteries"), QStringLiteral("false"));
    writeElement(xml, QStringLiteral("StopIfGoingOnBatteries"), QStringLiteral("false"));
    writeElement(xml, QStringLiteral("AllowHardTerminate"), QStringLiteral("true"));
    writeElement(xml, QStringLiteral("StartWhenAvailable"), QStringLiteral("false"));
    writeElement(xml, QStringLiteral("RunOnlyIfNetworkAvailable"), QStringLiteral("false"));
    writeElement(xml, QStringLiteral("AllowStartOnDemand"), QStringLiteral("true"));
    writeElement(xml, QStringLiteral("Enabled"), QStringLiteral("true"));
    writeElement(xml, QStringLiteral("Hidden"), QStringLiteral("false"));
    writeElement(xml, QStringLiteral("RunOnlyIfIdle"), QStringLiteral("false"));
    // No time limit: the scheduler's default ends a task after three days.
    writeElement(xml, QStringLiteral("ExecutionTimeLimit"), QStringLiteral("PT0S"));
    // Normal priority; the scheduler's default (7) starts programs below normal.
    writeElement(xml, QStringLiteral("Priority"), QStringLiteral("5"));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("Actions"));
    xml.writeAttribute(QStringLiteral("Context"), QStringLiteral("Author"));
    xml.writeStartElement(QStringLiteral("Exec"));
    // The writer escapes the text, so an ampersand in a folder name cannot break the document.
    writeElement(xml, QStringLiteral("Command"), executablePath);
    writeElement(xml, QStringLiteral("Arguments"), QLatin1String(autostartArgument));
    writeElement(xml, QStringLiteral("WorkingDirectory"), folderOf(executablePath));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}

// Turns a missing name into an exception for registerTask, which cannot go on without one.
// isRegistered and removeTask call taskNameFor directly and treat the same case as "no task".
QString AutostartTask::taskName() const {
    const std::optional<QString> name = taskNameFor(_userSid);
    if (!name) {
        throw StateError(QStringLiteral("не удалось определить учётную запись Windows"));
    }
    return *name;
}

QCoro::Task<std::optional<bool>> AutostartTask::isRegistered() {
    const std::optional<QString> name = taskNameFor(_userSid);
    if (!name) {
        // A definite no rather than "unknown": registerTask refuses such a SID, so it cannot have
        // made a task for it.
        co_return false;
    }
    RunOptions options;
    options.timeout = _timeout;
    // Named first: g++ 12 mishandles a braced list inside co_await.
    const QStringList arguments{QStringLiteral("/Query"), QStringLiteral("/TN"), *name};
    try {
        const ProcessResult result = co_await _processes.run(kSchtasks, arguments, options);
        if (result.timedOut) {
            // Leaves before the exit code is looked at, since a run that was cut short has no
            // answer to give.
            co_return std::nullopt;
        }
        // 1 is schtasks' answer for a task that is not there; anything else says nothing.
        if (result.exitCode == 0 || result.exitCode == 1) {
            co_return result.exitCode == 0;
        }
        co_return std::nullopt;
    } catch (const ProcessStartError&) {
        // A query that cannot start leaves the question open, where runSchtasksChange would throw.
        co_return std::nullopt;
    }
}

QCoro::Task<> AutostartTask::registerTask() {
    const QString name = taskName();
    // Converted before the check, so pathProblem judges the very text that goes into the document.
    // The name and the path are both settled before any file is written.
    const QString executable = QDir::toNativeSeparators(_system.executablePath());
    if (const std::optional<QString> problem = pathProblem(executable)) {
        throw StateError(*problem);
    }

    // schtasks reads task documents in UTF-16 with a byte-order mark.
    QTemporaryFile document(
        QDir(QDir::tempPath()).filePath(QStringLiteral("qvarn-task-XXXXXX.xml")));
    // The encoder puts the mark (bytes FF FE) ahead of its first output only, so the whole
    // document is encoded in one call.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = utf16.encode(taskDocument(_userSid, executable));
    // The steps run in this order and stop at the first failure. A short write counts as one, and
    // the flush brings out a write error here, before schtasks is given the file.
    if (!document.open() || document.write(bytes) != bytes.size() || !document.flush()) {
        throw StateError(QStringLiteral("не удалось записать описание задачи: ") +
                         document.errorString());
    }
    // Closed, so schtasks may open it; the file itself goes when `document` does.
    document.close();

    // With /F an existing task is replaced without a question; otherwise schtasks would ask on its
    // standard input.
    const QStringList arguments{QStringLiteral("/Create"),
                                QStringLiteral("/TN"),
                                name,
                                QStringLiteral("/XML"),
                                QDir::toNativeSeparators(document.fileName()),
                                QStringLiteral("/F")};
    // The temporary file belongs to this coroutine's frame, so it still exists while schtasks runs
    // and is deleted on return as well as on a throw.
    const ProcessResult result = co_await runSchtasksChange(_processes, _timeout, arguments);
    if (result.timedOut || result.exitCode != 0) {
        throw StateError(failureOf(result));
    }
}

QCoro::Task<> AutostartTask::removeTask() {
    const std::optional<QString> name = taskNameFor(_userSid);
    if (!name) {
        co_return;  // no such task could ever have been made
    }
    // Here /F suppresses the confirmation that /Delete would otherwise wait for.
    const QStringList arguments{QStringLiteral("/Delete"), QStringLiteral("/TN"), *name,
                                QStringLiteral("/F")};
    const ProcessResult result = co_await runSchtasksChange(_processes, _timeout, arguments);
    if (!result.timedOut && result.exitCode == 0) {
        co_return;
    }
    // A task removed by hand meanwhile is what was asked for.
    if (co_await isRegistered() == std::optional<bool>(false)) {
        // Reached only on a definite no: an empty optional differs from false and falls through to
        // the throw, which reports the failed deletion and not the query.
        co_return;
    }
    throw StateError(failureOf(result));
}

}  // namespace qvarn
