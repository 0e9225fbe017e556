#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qvarn {

// How a child's standard output and error bytes become text.
enum class OutputDecoding {
    SystemCodePage,   // the system's ANSI code page on Windows, the locale's codec elsewhere
    ConsoleCodePage,  // the code page console tools write in (OEM: 866 on Russian Windows)
    Utf8,             // malformed bytes replaced
};

// How a program writes its output: the Windows console tools (netsh, route, ping, taskkill,
// net, cmd, powershell) in the console code page, AmneziaWG and sing-box in UTF-8, anything
// else in the system code page. Named with or without folder and ".exe".
OutputDecoding outputDecodingFor(const QString& program);

// The OEM code page on Windows; 0 (the locale's codec) elsewhere.
unsigned consoleCodePageOfThisSystem();

// Text from bytes in a Windows code page (866, 1251, 65001 …); code page 0 means the locale's
// codec. Unknown code pages decode as the locale's codec.
QString decodeCodePage(const QByteArray& bytes, unsigned codePage);

// Where the Windows tools come from, so that a program of the same name next to the client,
// in the working folder or early on the search path is never run in their place.
struct SystemTools {
    // netsh, route, ping, taskkill, net and cmd live here: the system folder on Windows.
    QString folder;
    // powershell lives here: WindowsPowerShell\v1.0 in the system folder on Windows.
    QString powerShellFolder;

    // The system folders on Windows. Elsewhere both stay empty and the look-alikes of the
    // tools are found on the search path.
    static SystemTools ofThisSystem();
    // The full path of a tool named without folder; any other program stays as given.
    QString resolve(const QString& program) const;
};

struct ProcessResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
    bool timedOut = false;  // the program was killed after RunOptions::timeout
};

struct RunOptions {
    // Unset: as the program writes (outputDecodingFor).
    std::optional<OutputDecoding> decoding;
    // A program that never answers is killed after this long; none waits forever.
    std::optional<std::chrono::milliseconds> timeout;
    QString workingDirectory;
};

struct StartOptions {
    // Unset: as the program writes (outputDecodingFor).
    std::optional<OutputDecoding> decoding;
    // Deliver output one line at a time (without the line break) instead of as it arrives.
    bool splitLines = false;
    QString workingDirectory;
};

// The program could not be started at all (missing, not executable).
class ProcessStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A long-lived child process. Output arrives through the signals; the owner ends it.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    virtual bool isRunning() const = 0;
    virtual qint64 processId() const = 0;
    // Ends the process at once; harmless when it already ended.
    virtual void kill() = 0;
    // Completes with the exit code once the process has ended (at once when it already has).
    virtual QCoro::Task<int> waitForExit() = 0;
    // Lets the program run on without this handle: from now on its output and exit are no
    // longer reported, and destroying the handle no longer ends it (which it does otherwise).
    // For tunnel programs that outlive the client.
    virtual void release() = 0;

Q_SIGNALS:
    void standardOutputText(const QString& text);
    void standardErrorText(const QString& text);
    void exited(int exitCode);
};

// Starts programs with separate arguments, never through a shell. A bare program name is
// looked up on the search path, except the Windows tools (SystemTools).
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Runs to completion. Throws ProcessStartError when the program cannot be started.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                           RunOptions options = {}) = 0;
    // Starts a child that outlives this call. Throws ProcessStartError.
    virtual QCoro::Task<std::unique_ptr<ChildProcess>> start(QString program, QStringList arguments,
                                                             StartOptions options = {}) = 0;
    // Starts a program that is not our child; true when it started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
    // The same, for callers that show why a start failed: throws ProcessStartError naming the
    // program and the reason. Runners that cannot tell the reason say only that it failed.
    virtual void launchDetached(const QString& program, const QStringList& arguments);
    // Ends this program with the given exit code.
    virtual void exitApplication(int exitCode) = 0;
    // The running processes whose program file is `imagePath`, from a snapshot of the system's
    // processes, so that only those are ended and never a namesake from another folder.
    virtual QList<qint64> processIdsOf(const QString& imagePath);
};

// Children read from the null device, so a program that asks a question fails at once instead
// of waiting for an answer that never comes.
class QtProcessRunner final : public ProcessRunner {
public:
    explicit QtProcessRunner(SystemTools tools = SystemTools::ofThisSystem());
    // consoleCodePage: what the console tools write in; 0 for the locale's codec.
    QtProcessRunner(SystemTools tools, unsigned consoleCodePage);

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                   RunOptions options = {}) override;
    QCoro::Task<std::unique_ptr<ChildProcess>> start(QString program, QStringList arguments,
                                                     StartOptions options = {}) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
    void launchDetached(const QString& program, const QStringList& arguments) override;
    void exitApplication(int exitCode) override;

private:
    SystemTools _tools;
    unsigned _consoleCodePage;
};

}  // namespace qvarn
