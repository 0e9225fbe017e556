#include "platform/support_log.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>

#include "base/log_redaction.h"
#include "platform/debug_log.h"
#include "platform/private_folder.h"

namespace qvarn {

namespace {

// Redaction reads the whole line, so a runaway one is first brought down to a length it reads
// quickly; all past it would be cut anyway.
constexpr qsizetype kLongestRedactedLine = 64 * 1024;

// Back to the last space before the bound, so this cut splits no secret either.
QString boundedForRedaction(const QString& line) {
    if (line.size() <= kLongestRedactedLine) {
        return line;
    }
    const QString head = line.left(kLongestRedactedLine);
    const qsizetype space = head.lastIndexOf(QLatin1Char(' '));
    return space > 0 ? head.left(space) : head;
}

// One event, one line, whatever the event's text held; secrets out before the cut, which could
// otherwise leave a piece of one too short to be recognised.
QString fileLine(QString line) {
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString redacted = redactLogLine(boundedForRedaction(line));
    return redacted.size() > SupportLog::maxLineChars
               ? redacted.left(SupportLog::maxLineChars) + QStringLiteral("…")
               : redacted;
}

QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Each stored line ends in a newline, so the split leaves an empty last piece that would count
    // as a line.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

}  // namespace

SupportLog::SupportLog(QString folder, qint64 maxFileBytes)
    : _folder(std::move(folder)), _maxFileBytes(maxFileBytes) {}

QString SupportLog::filePath() const {
    return _folder.isEmpty() ? QString() : QDir(_folder).filePath(QLatin1String(fileName));
}

QString SupportLog::previousFilePath() const {
    return _folder.isEmpty() ? QString() : QDir(_folder).filePath(QLatin1String(previousFileName));
}

bool SupportLog::openForAppend() {
    if (_file.isOpen()) {
        return true;
    }
    if (_failed || _folder.isEmpty()) {
        return false;
    }
    _file.setFileName(filePath());
    if (!makePrivateFolder(_folder) || !_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        // Once is enough: a log that cannot be written is not retried on every line.
        _failed = true;
        return false;
    }
    return true;
}

void SupportLog::rotate() {
    _file.close();
    // QFile::rename does not overwrite, so the older file has to go first.
    QFile::remove(previousFilePath());
    QFile::rename(filePath(), previousFilePath());
}

void SupportLog::append(const QString& line) {
    if (!openForAppend()) {
        return;
    }
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
         fileLine(line) + QLatin1Char('\n'))
            .toUtf8();
    if (_file.size() > 0 && _file.size() + bytes.size() > _maxFileBytes) {
        rotate();
        if (!openForAppend()) {
            return;
        }
    }
    _file.write(bytes);
    _file.flush();
}

QStringList SupportLog::lastLines(int count) const {
    if (_folder.isEmpty() || count <= 0) {
        return {};
    }
    QStringList lines = linesOf(filePath());
    // For a count of 100, 30 current and 500 previous lines join to 530, and mid(430) keeps the
    // newest 100.
    if (lines.size() < count) {
        lines = linesOf(previousFilePath()) + lines;
    }
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

SupportLogSink::SupportLogSink(SupportLog& log) {
    // The sink holds a reference, so the log must outlive this object.
    setDebugLogSink([&log](const QString& line) { log.append(line); });
}

SupportLogSink::~SupportLogSink() {
    setDebugLogSink({});
}

}  // namespace qvarn
