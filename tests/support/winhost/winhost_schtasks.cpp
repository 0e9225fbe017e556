/*
 * Answers schtasks /Create, /Query and /Delete by keeping each task as one JSON file in a folder
 * below the state folder. runSchtasks reads the task name and picks the command; the handlers
 * share taskPath, so a task exists exactly as long as its file does. Creating goes through
 * documentText, which checks the encoding, and then taskValues, which checks the root and flattens
 * the XML; nothing is written unless both succeed. Failures print to stderr and return 1,
 * successes print to stdout and return 0.
 */
#include "winhost_schtasks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cstdio>
#include <optional>

namespace qvarn::winhost {

namespace {

// taskValues compares the root element's namespace with this exactly; a Task element in another
// namespace, or in none, is refused.
const QString kTaskNamespace =
    QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task");

void writeTo(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Returns the exit code, so that a caller can report and leave in one statement.
int fail(const QString& message) {
    writeTo(stderr, message + QStringLiteral("\n"));
    return 1;
}

// The value after a switch such as /TN, switches compared without regard to case.
std::optional<QString> switchValue(const QStringList& args, const QString& name) {
    // Stops one short of the end, so a switch that comes last counts as having no value. When a
    // switch is repeated, the first one wins.
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
        if (args[i].compare(name, Qt::CaseInsensitive) == 0) {
            return args[i + 1];
        }
    }
    return std::nullopt;
}

bool hasSwitch(const QStringList& args, const QString& name) {
    for (const QString& arg : args) {
        if (arg.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The document's text as schtasks reads it: UTF-16 with its byte-order mark, otherwise UTF-8;
// the declaration must name the encoding the bytes are in.
std::optional<QString> documentText(const QByteArray& bytes) {
    // Only a byte-order mark makes the text UTF-16, FF FE for little endian and FE FF for big
    // endian. Without one the bytes are decoded as UTF-8, and bytes that don't decode refuse the
    // document.
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    QStringDecoder decoder(utf16 ? (bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                 : QStringConverter::Utf16BE)
                                 : QStringConverter::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    // A mark left in the text would stand before the XML declaration, which has to come first.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    QXmlStreamReader declaration(text);
    declaration.readNext();
    const QString declared = declaration.documentEncoding().toString().toUpper();
    // Only whether UTF-16 is declared is compared with the bytes: UTF-8 bytes that declare
    // "UTF-16" are refused, and so is the reverse. A document that declares no encoding passes in
    // either form.
    if (!declared.isEmpty() && declared.startsWith(QStringLiteral("UTF-16")) != utf16) {
        return std::nullopt;
    }
    return text;
}

// Every element that holds text, by its path below the root; none unless the root is a task.
std::optional<QJsonObject> taskValues(const QString& text) {
    // Keeps a stack of the open element names and files text under the joined path: a Command
    // inside Exec inside Actions gets the key "Actions/Exec/Command". Attributes are not kept.
    QXmlStreamReader xml(text);
    QStringList path;
    QJsonObject values;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (!sawRoot) {
                if (xml.name() != QLatin1String("Task") || xml.namespaceUri() != kTaskNamespace) {
                    return std::nullopt;
                }
                sawRoot = true;
                // The root is not put on the path, so keys start below it. That is also why its
                // end tag finds the path empty.
                continue;
            }
            path.append(xml.name().toString());
        } else if (xml.isEndElement()) {
            if (!path.isEmpty()) {
                path.removeLast();
            }
        } else if (xml.isCharacters() && !xml.isWhitespace() && !path.isEmpty()) {
            const QString key = path.join(QLatin1Char('/'));
            // Appends, because the reader may deliver one element's text in several pieces.
            // Elements that repeat at the same path are joined too: "a" and "b" become "ab".
            values.insert(key, values.value(key).toString() + xml.text().toString());
        }
    }
    // A syntax error also ends the loop, so it is told apart from a complete document only here;
    // values gathered before it are dropped.
    if (xml.hasError() || !sawRoot) {
        return std::nullopt;
    }
    return values;
}

QString taskPath(const QString& stateFolder, const QString& name) {
    return QDir(stateFolder)
        .filePath(QString::fromLatin1(kTasksFolder) + QLatin1Char('/') + taskFileName(name));
}

int createTask(const QString& stateFolder, const QStringList& args, const QString& name) {
    // Tasks are made from an XML document only; without /XML the command fails before anything is
    // read.
    const std::optional<QString> documentPath = switchValue(args, QStringLiteral("/XML"));
    if (!documentPath) {
        return fail(QStringLiteral("ERROR: Invalid syntax. Mandatory option 'sc' is missing."));
    }
    QFile file(*documentPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("ERROR: The system cannot find the file specified."));
    }
    const std::optional<QString> text = documentText(file.readAll());
    const std::optional<QJsonObject> values = text ? taskValues(*text) : std::nullopt;
    if (!values) {
        return fail(QStringLiteral("ERROR: The task XML is malformed."));
    }
    const QString path = taskPath(stateFolder, name);
    // An existing task is replaced only with /F; without it the stored file stays as it was.
    if (QFile::exists(path) && !hasSwitch(args, QStringLiteral("/F"))) {
        return fail(QStringLiteral("ERROR: Cannot create a file when that file already exists."));
    }
    QDir(stateFolder).mkpath(QString::fromLatin1(kTasksFolder));
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves an earlier task whole. The folder has to exist before it is opened.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("ERROR: Access is denied."));
    }
    // Stores the decoded text next to the values taken from it, so both can be read back without
    // parsing the XML again.
    out.write(QJsonDocument(QJsonObject{{"name", name}, {"document", *text}, {"values", *values}})
                  .toJson());
    if (!out.commit()) {
        return fail(QStringLiteral("ERROR: Access is denied."));
    }
    writeTo(stdout,
            QStringLiteral("SUCCESS: The scheduled task \"%1\" has successfully been created.\n")
                .arg(name));
    return 0;
}

int queryTask(const QString& stateFolder, const QString& name) {
    // Only the file's existence is checked. Its content is not read, and the status printed is a
    // fixed "Ready".
    if (!QFile::exists(taskPath(stateFolder, name))) {
        return fail(QStringLiteral("ERROR: The system cannot find the file specified."));
    }
    writeTo(stdout, QStringLiteral("\nFolder: \\\nTaskName                                 Next "
                                   "Run Time          Status\n"
                                   "======================================== "
                                   "====================== ===============\n%1 N/A "
                                   "                   Ready\n")
                        .arg(name, -40));
    return 0;
}

int deleteTask(const QString& stateFolder, const QString& name) {
    // The removal is also the test for existence: a task that isn't there makes it fail, and gives
    // the same message as a query.
    if (!QFile::remove(taskPath(stateFolder, name))) {
        return fail(QStringLiteral("ERROR: The system cannot find the file specified."));
    }
    writeTo(
        stdout,
        QStringLiteral("SUCCESS: The scheduled task \"%1\" was successfully deleted.\n").arg(name));
    return 0;
}

}  // namespace

int runSchtasks(const QString& stateFolder, const QStringList& args) {
    const std::optional<QString> name = switchValue(args, QStringLiteral("/TN"));
    // The name is needed by all three commands, so it is checked before the command is looked at.
    if (args.isEmpty() || !name || name->isEmpty()) {
        return fail(QStringLiteral("ERROR: Invalid syntax."));
    }
    // The command has to be the first argument, in any case; the other switches may stand
    // anywhere. The error at the end shows it as it was typed.
    const QString command = args.first().toUpper();
    if (command == QLatin1String("/CREATE")) {
        return createTask(stateFolder, args, *name);
    }
    if (command == QLatin1String("/QUERY")) {
        return queryTask(stateFolder, *name);
    }
    if (command == QLatin1String("/DELETE")) {
        return deleteTask(stateFolder, *name);
    }
    return fail(QStringLiteral("ERROR: Invalid argument/option - '%1'.").arg(args.first()));
}

}  // namespace qvarn::winhost
