/*
 * Runs other programs through QProcess in three ways: to completion with the output collected, as
 * a child whose output comes through signals, or detached from the client. The name first goes
 * through SystemTools::resolve, which ties the Windows tools to their own folder. Output bytes
 * pass through a ChunkDecoder chosen by the caller's option or the program's name; for a
 * long-lived child an OutputStream may also cut them into lines, and QtChildProcess holds texts
 * back until someone listens. Coroutines wait on QProcess signals and check the state first,
 * because a signal that has already fired does not come again.
 */
#include "platform/process_runner.h"

#include <qcoro/qcorosignal.h>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>

#include "base/signal_wait.h"
#include "base/windows_tools.h"

namespace qvarn {

namespace {

// Both lists are compared with programStem's result, so entries must be lower case and without
// ".exe". A name here changes two things: how the output is decoded and which folder the program
// is started from.
const QStringList kConsoleTools = {"netsh", "route", "ping", "taskkill", "net", "cmd"};
const QStringList kUtf8Programs = {"amneziawg", "sing-box", "sing-box-windows-amd64"};

// "C:\\Qvarn\\amneziawg.exe" → "amneziawg".
QString programStem(const QString& program) {
    // With no separator both searches give -1, so mid(0) keeps the whole name. With mixed
    // separators the later one wins: "C:\\Tools/Ping.EXE" gives "ping". Lower-casing comes first
    // so that ".EXE" is cut off too.
    QString name =
        program.mid(std::max(program.lastIndexOf(u'/'), program.lastIndexOf(u'\\')) + 1).toLower();
    if (name.endsWith(QLatin1String(".exe"))) {
        name.chop(4);
    }
    return name;
}

// Both separators count on every platform, so "./ping" and "tools\\ping" are taken as paths and
// resolve() leaves them alone.
bool namesFolder(const QString& program) {
    return program.contains(u'/') || program.contains(u'\\');
}

// What one program's output is decoded with.
struct TextDecoding {
    OutputDecoding decoding;
    unsigned consoleCodePage;
};

// Turns one stream's bytes into text as they arrive.
class ChunkDecoder {
public:
    // A code page of 0 sends decode() to _decoder. That is the case for UTF-8 and system output,
    // and also for console output when the runner was given 0, where _decoder then uses the system
    // codec.
    explicit ChunkDecoder(TextDecoding text)
        : _decoder(text.decoding == OutputDecoding::Utf8 ? QStringConverter::Utf8
                                                         : QStringConverter::System),
          _codePage(text.decoding == OutputDecoding::ConsoleCodePage ? text.consoleCodePage : 0) {}

    QString decode(const QByteArray& bytes) {
        // Stateless: right for whole outputs (the console tools only ever run to completion)
        // and for the single-byte console code pages of Russian and Western Windows.
        return _codePage != 0 ? decodeCodePage(bytes, _codePage) : _decoder.decode(bytes);
    }

private:
    // Keeps an incomplete character between calls, so each stream needs a decoder of its own. When
    // a chunk ends in D0 and the next begins with AF, the two bytes still become one "Я".
    QStringDecoder _decoder;
    unsigned _codePage;
};

// Waits for the start to succeed or fail; a program that cannot be found may fail inside
// start() already, before any signal could be awaited.
QCoro::Task<bool> startedOrFailed(QProcess& process) {
    // The signal only says that the state changed, so the state is read again after each one.
    while (process.state() == QProcess::Starting) {
        co_await nextSignal(&process, &QProcess::stateChanged);
    }
    co_return process.state() == QProcess::Running;
}

// True once the process has ended, false when `limit` passed first (no limit: waits for it).
QCoro::Task<bool> finishedWithin(QProcess& process,
                                 std::optional<std::chrono::milliseconds> limit) {
    // A process that has already ended will not emit finished again; without this check the wait
    // below would never complete, or would report a timeout for a program that is done.
    if (process.state() == QProcess::NotRunning) {
        co_return true;
    }
    if (limit) {
        co_return co_await signalWithin(&process, &QProcess::finished, *limit);
    }
    co_await nextSignal(&process, &QProcess::finished);
    co_return true;
}

// Must be called while the QProcess still exists, as the system's reason is kept in it.
QString startFailureText(const QString& program, const QProcess& process) {
    return QString("%1: %2").arg(program, process.errorString());
}

// A program that floods its pipes must not fill our memory: a run keeps this much of each
// stream and drops the rest, and a line that never ends is cut at this length.
constexpr qsizetype kMaxKeptOutputBytes = 1024 * 1024;
// Counted in UTF-16 units of decoded text, unlike the limit above, which counts raw bytes.
constexpr qsizetype kMaxLineChars = 64 * 1024;

// Collects one stream of a run as it arrives, up to the limit.
class CappedCapture {
public:
    void take(const QByteArray& chunk) {
        // With 1,048,000 bytes kept, a chunk of 1,000 adds only its first 576. Later chunks find
        // no room and are dropped, but the caller has still read them out of the process, so they
        // do not pile up there.
        const qsizetype room = kMaxKeptOutputBytes - _bytes.size();
        if (room > 0) {
            _bytes += chunk.left(room);
        }
    }
    const QByteArray& bytes() const { return _bytes; }

private:
    QByteArray _bytes;
};

// Turns decoded chunks into whole lines when asked to; otherwise passes chunks through.
class OutputStream {
public:
    OutputStream(TextDecoding text, bool splitLines) : _decoder(text), _splitLines(splitLines) {}

    QStringList feed(const QByteArray& bytes) {
        QString text = _decoder.decode(bytes);
        // A chunk that holds only part of a character may decode to nothing; listeners are not
        // bothered with an empty text.
        if (!_splitLines) {
            return text.isEmpty() ? QStringList() : QStringList{text};
        }
        _pending += text;
        QStringList lines;
        qsizetype newline;
        // Takes out every complete line and leaves the rest for the next chunk: "a\r\nb" gives "a"
        // and keeps "b" pending. A carriage return is dropped only right before the line break, so
        // empty lines and returns inside a line are kept.
        while ((newline = _pending.indexOf('\n')) >= 0) {
            QString line = _pending.left(newline);
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            lines.append(line);
            _pending.remove(0, newline + 1);
        }
        // Only the unfinished tail is cut. 150,000 characters without a line break give two pieces
        // of 65,536 and leave 18,928 pending, to be joined with what comes next.
        while (_pending.size() > kMaxLineChars) {
            lines.append(_pending.left(kMaxLineChars));
            _pending.remove(0, kMaxLineChars);
        }
        return lines;
    }

    // Hands out a last line that had no line break. The tail is cleared, so a second call returns
    // nothing.
    QStringList flush() {
        if (!_splitLines || _pending.isEmpty()) {
            return {};
        }
        QStringList rest{_pending};
        _pending.clear();
        return rest;
    }

private:
    ChunkDecoder _decoder;
    bool _splitLines;
    QString _pending;
};

// The handle given out by QtProcessRunner::start. It solely owns the QProcess, feeds each pipe
// through its own OutputStream, and passes texts to listeners or to a waiting list. The exit code
// is recorded once the remaining output has been handed on.
class QtChildProcess final : public ChildProcess {
public:
    QtChildProcess(std::unique_ptr<QProcess> process, TextDecoding text, bool splitLines)
        : _process(std::move(process)), _out(text, splitLines), _err(text, splitLines) {
        // The unique_ptr is the only owner; a QObject parent would delete the process a second
        // time.
        _process->setParent(nullptr);
        connect(_process.get(), &QProcess::readyReadStandardOutput, this, [this] {
            for (const QString& text : _out.feed(_process->readAllStandardOutput())) {
                deliver(Stream::Output, text);
            }
        });
        connect(_process.get(), &QProcess::readyReadStandardError, this, [this] {
            for (const QString& text : _err.feed(_process->readAllStandardError())) {
                deliver(Stream::Error, text);
            }
        });
        // What is still in the pipes is read here, so listeners get the last texts before exited.
        // The exit code is stored just before the signal, so isRunning() is still true during
        // those last texts and already false in a slot of exited.
        connect(_process.get(), &QProcess::finished, this, [this](int exitCode) {
            for (const QString& text :
                 _out.feed(_process->readAllStandardOutput()) + _out.flush()) {
                deliver(Stream::Output, text);
            }
            for (const QString& text : _err.feed(_process->readAllStandardError()) + _err.flush()) {
                deliver(Stream::Error, text);
            }
            flushPending();
            _exitCode = exitCode;
            Q_EMIT exited(exitCode);
        });
    }

    ~QtChildProcess() override {
        // Comes first because killing and waiting below make QProcess emit its signals, which must
        // not reach a handle that is being destroyed.
        disconnect(_process.get(), nullptr, this, nullptr);
        if (_released) {
            // QProcess ends a running child when it is destroyed and has no way to let go of
            // one, so a released child's QProcess is kept for the rest of the run; it only
            // drains the pipes meanwhile.
            static_cast<void>(_process.release());
            return;
        }
        if (_process->state() != QProcess::NotRunning) {
            // Blocks the calling thread for up to a second so that the killed child can be
            // collected before its QProcess is destroyed.
            _process->kill();
            _process->waitForFinished(1000);
        }
    }

    // Follows the recorded exit code and not QProcess's own state, so it turns false only after
    // the final output was processed. The code is set by the finished handler alone, which
    // release() disconnects.
    bool isRunning() const override { return !_exitCode.has_value(); }
    qint64 processId() const override { return _process->processId(); }

    void kill() override {
        if (_process->state() != QProcess::NotRunning) {
            _process->kill();
        }
    }

    void release() override {
        if (_released) {
            return;
        }
        _released = true;
        // Cuts only the connections made to this handle; those made below have the process as
        // their receiver and are not touched by the destructor's disconnect either.
        disconnect(_process.get(), nullptr, this, nullptr);
        // Read and forgotten, so a chatty program neither blocks on a full pipe nor fills our
        // memory while the client still runs.
        QProcess* process = _process.get();
        // The lambdas capture the process pointer and not this, since they go on running after the
        // handle is gone.
        connect(process, &QProcess::readyReadStandardOutput, process,
                [process] { process->readAllStandardOutput(); });
        connect(process, &QProcess::readyReadStandardError, process,
                [process] { process->readAllStandardError(); });
    }

    QCoro::Task<int> waitForExit() override {
        // exited is emitted once, so a caller that comes after the end gets the stored code
        // instead of waiting for a signal that has passed.
        if (_exitCode) {
            co_return *_exitCode;
        }
        co_return co_await qCoro(this, &ChildProcess::exited);
    }

protected:
    // Output that arrives before anyone listens is kept and handed to the first listener, so
    // nothing is lost between the start and the caller's connect.
    void connectNotify(const QMetaMethod& signal) override {
        if (signal == QMetaMethod::fromSignal(&ChildProcess::standardOutputText) ||
            signal == QMetaMethod::fromSignal(&ChildProcess::standardErrorText)) {
            // Queued, so the kept texts are emitted from the event loop after the caller's connect
            // has returned, and a caller that connects both signals in a row has both in place by
            // then.
            QMetaObject::invokeMethod(this, &QtChildProcess::flushPending, Qt::QueuedConnection);
        }
    }

private:
    enum class Stream { Output, Error };

    bool hasListener(Stream stream) const {
        return stream == Stream::Output
                   ? isSignalConnected(QMetaMethod::fromSignal(&ChildProcess::standardOutputText))
                   : isSignalConnected(QMetaMethod::fromSignal(&ChildProcess::standardErrorText));
    }

    void deliver(Stream stream, const QString& text) {
        QStringList& pending = stream == Stream::Output ? _pendingOut : _pendingErr;
        // While older texts are still waiting, a new one joins the queue even if a listener is
        // there; emitting it at once would put it ahead of them.
        if (!hasListener(stream) || !pending.isEmpty()) {
            pending.append(text);
            return;
        }
        emitText(stream, text);
    }

    void emitText(Stream stream, const QString& text) {
        if (stream == Stream::Output) {
            Q_EMIT standardOutputText(text);
        } else {
            Q_EMIT standardErrorText(text);
        }
    }

    void flushPending() {
        for (Stream stream : {Stream::Output, Stream::Error}) {
            QStringList& pending = stream == Stream::Output ? _pendingOut : _pendingErr;
            // The streams are handled apart: with only standard output connected, error texts stay
            // kept for a later listener.
            if (!hasListener(stream)) {
                continue;
            }
            // The list is emptied before anything is emitted, so a slot that causes another flush
            // cannot send the same texts twice.
            const QStringList texts = std::exchange(pending, {});
            for (const QString& text : texts) {
                emitText(stream, text);
            }
        }
    }

    QStringList _pendingOut;
    QStringList _pendingErr;
    std::unique_ptr<QProcess> _process;
    OutputStream _out;
    OutputStream _err;
    // Unset until the finished handler has run; isRunning() and waitForExit() both rely on this.
    std::optional<int> _exitCode;
    bool _released = false;
};

}  // namespace

OutputDecoding outputDecodingFor(const QString& program) {
    const QString stem = programStem(program);
    if (kConsoleTools.contains(stem) || stem == kPowerShell) {
        return OutputDecoding::ConsoleCodePage;
    }
    return kUtf8Programs.contains(stem) ? OutputDecoding::Utf8 : OutputDecoding::SystemCodePage;
}

QString SystemTools::resolve(const QString& program) const {
    if (namesFolder(program)) {
        return program;
    }
    const QString stem = programStem(program);
    // An empty folder, whether from an unknown program or from SystemTools without folders, means
    // the name is returned unchanged and looked up on the search path.
    const QString& toolFolder = stem == kPowerShell            ? powerShellFolder
                                : kConsoleTools.contains(stem) ? folder
                                                               : QString();
    if (toolFolder.isEmpty()) {
        return program;
    }
#ifdef Q_OS_WIN
    // Built from the stem, so "Ping" and "ping.exe" both end in "\\ping.exe" and the search path
    // is not consulted.
    return toolFolder + u'\\' + stem + QStringLiteral(".exe");
#else
    return toolFolder + u'/' + program;
#endif
}

QtProcessRunner::QtProcessRunner(SystemTools tools)
    : QtProcessRunner(std::move(tools), consoleCodePageOfThisSystem()) {}

QtProcessRunner::QtProcessRunner(SystemTools tools, unsigned consoleCodePage)
    : _tools(std::move(tools)), _consoleCodePage(consoleCodePage) {}

QCoro::Task<ProcessResult> QtProcessRunner::run(QString program, QStringList arguments,
                                                RunOptions options) {
    // An explicit choice in the options wins over the guess by name.
    const TextDecoding text{options.decoding.value_or(outputDecodingFor(program)),
                            _consoleCodePage};
    program = _tools.resolve(program);
    // Declared before the process, which may still signal while it is destroyed.
    CappedCapture out;
    CappedCapture err;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty()) {
        process.setWorkingDirectory(options.workingDirectory);
    }
    // Connected before the start so that output is taken from the first chunk on. The lambdas
    // refer to locals of this coroutine, which live in its frame across the awaits.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { out.take(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { err.take(process.readAllStandardError()); });
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!co_await startedOrFailed(process)) {
        throw ProcessStartError(startFailureText(program, process).toStdString());
    }
    ProcessResult result;
    if (!co_await finishedWithin(process, options.timeout)) {
        process.kill();
        // kill() only asks for the end; this wait lets it happen, and its own limit keeps a
        // process that will not die from holding the caller forever.
        co_await finishedWithin(process, std::chrono::seconds(5));
        result.timedOut = true;
    }
    // Picks up bytes not yet fetched by the handlers, under the same limit. After a timeout the
    // caller thus still gets what the program wrote before it was killed.
    out.take(process.readAllStandardOutput());
    err.take(process.readAllStandardError());
    result.standardOutput = ChunkDecoder(text).decode(out.bytes());
    result.standardError = ChunkDecoder(text).decode(err.bytes());
    // A killed or crashed program has no exit code of its own to report, so -1 stands for both;
    // timedOut tells them apart.
    result.exitCode =
        result.timedOut || process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    co_return result;
}

QCoro::Task<std::unique_ptr<ChildProcess>> QtProcessRunner::start(QString program,
                                                                  QStringList arguments,
                                                                  StartOptions options) {
    const TextDecoding text{options.decoding.value_or(outputDecodingFor(program)),
                            _consoleCodePage};
    program = _tools.resolve(program);
    auto process = std::make_unique<QProcess>();
    process->setStandardInputFile(QProcess::nullDevice());
    if (!options.workingDirectory.isEmpty()) {
        process->setWorkingDirectory(options.workingDirectory);
    }
    process->start(program, arguments, QIODevice::ReadOnly);
    if (!co_await startedOrFailed(*process)) {
        throw ProcessStartError(startFailureText(program, *process).toStdString());
    }
    // Output that QProcess has already buffered is not lost: the new handle's next read takes
    // everything collected so far.
    co_return std::make_unique<QtChildProcess>(std::move(process), text, options.splitLines);
}

bool QtProcessRunner::startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(_tools.resolve(program));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

void ProcessRunner::launchDetached(const QString& program, const QStringList& arguments) {
    if (!startDetached(program, arguments)) {
        // startDetached() gives only true or false, so this default can name the program but no
        // reason.
        throw ProcessStartError((program + QStringLiteral(": failed to start")).toStdString());
    }
}

void QtProcessRunner::launchDetached(const QString& program, const QStringList& arguments) {
    // A process object, unlike the static start, keeps the system's reason for a failure.
    QProcess process;
    process.setProgram(_tools.resolve(program));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        throw ProcessStartError(startFailureText(program, process).toStdString());
    }
}

void QtProcessRunner::exitApplication(int exitCode) {
    // Only tells the event loop to return with this code. The call itself returns, code after it
    // still runs, and nothing happens when no loop is running.
    QCoreApplication::exit(exitCode);
}

}  // namespace qvarn
