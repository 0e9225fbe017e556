#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace qvarn {

// The debug log kept on disk for support: every line with its local time and with its secrets
// and public addresses taken out (base/log_redaction.h), in a file that starts afresh once it
// would pass its size, the one before kept beside it, so the two never hold more than twice
// that. The folder is made private to the user on first use. A log that cannot be written
// stays quiet; the program runs on without it.
class SupportLog {
public:
    static constexpr qint64 defaultMaxFileBytes = 1024 * 1024;
    // A line longer than this once redacted is cut: one runaway line must not push out all the
    // others.
    static constexpr qsizetype maxLineChars = 4096;
    static constexpr char fileName[] = "qvarn.log";
    static constexpr char previousFileName[] = "qvarn.log.1";

    // An empty folder keeps no log at all.
    explicit SupportLog(QString folder, qint64 maxFileBytes = defaultMaxFileBytes);

    void append(const QString& line);
    // The last `count` lines over both files, oldest first.
    QStringList lastLines(int count) const;

    QString filePath() const;
    QString previousFilePath() const;

private:
    bool openForAppend();
    void rotate();

    QString _folder;
    qint64 _maxFileBytes;
    QFile _file;
    bool _failed = false;
};

// Sends every debugLog line to the support log while alive, and stops before the log goes.
class SupportLogSink {
public:
    explicit SupportLogSink(SupportLog& log);
    ~SupportLogSink();
    SupportLogSink(const SupportLogSink&) = delete;
    SupportLogSink& operator=(const SupportLogSink&) = delete;
};

}  // namespace qvarn
