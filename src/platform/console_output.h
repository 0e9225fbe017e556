#pragma once

#include <QByteArray>
#include <QString>

namespace qvarn {

// Where a command-line run of the client (`qvarn --unblock`) speaks to the user: the console
// of the command line that started it.
class ConsoleOutput {
public:
    enum class Stream { output, error };

    virtual ~ConsoleOutput() = default;
    virtual void writeLine(Stream stream, const QString& line) = 0;
};

// qvarn.exe is a Windows (GUI) program, which Windows starts without a console: it attaches to
// the console of the process that started it and writes there in UTF-16 (WriteConsoleW), or,
// when that output goes to a file or a pipe, in the console's code page, which is what the
// programs reading it expect. Elsewhere standard output and error, in UTF-8.
class ParentConsole final : public ConsoleOutput {
public:
    ParentConsole();
    ~ParentConsole() override;
    ParentConsole(const ParentConsole&) = delete;
    ParentConsole& operator=(const ParentConsole&) = delete;

    void writeLine(Stream stream, const QString& line) override;

private:
    bool _attached = false;
};

// Text in a Windows code page (866, 1251, 65001 …); characters it lacks become "?". Off
// Windows only UTF-8 (65001) can be written, and any code page gives UTF-8.
QByteArray textInCodePage(const QString& text, unsigned codePage);

}  // namespace qvarn
