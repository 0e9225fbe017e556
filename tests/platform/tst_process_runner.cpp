/*
 * Drives QtProcessRunner against real child processes: sh and sleep from the search path, and
 * small shell scripts written into temporary folders to stand in for the console tools. A run is
 * awaited to its end and yields exit code, decoded text and the time-out flag together, while a
 * start yields a live child whose lines arrive as signals until its exit is awaited. The tests
 * share no runner; what they do share is the PATH of the test process, which one of them changes
 * and must put back.
 */
#include <qcoro/qcorotask.h>
#include <QtTest>

#include "platform/process_runner.h"
#include "support/platform_doubles.h"

using namespace std::chrono_literals;
using qvarn::OutputDecoding;
using qvarn::ProcessStartError;
using qvarn::QtProcessRunner;
using qvarn::SystemTools;
namespace test = qvarn::test;

namespace {

// "Ошибка" as the Russian console writes it (code page 866) and as UTF-8.
const QByteArray kErrorCp866("\x8e\xe8\xa8\xa1\xaa\xa0");
const QByteArray kErrorUtf8("\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0");
const QString kError = QString::fromUtf8(kErrorUtf8);

// A shell script under `name` in `folder` that prints `bytes` on both outputs.
bool writeProgram(const QString& folder, const QString& name, const QByteArray& body) {
    // The body is shell source, not raw output; printing() turns bytes into such a body. False
    // means the script could not be created or made executable, so callers verify the result.
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write("#!/bin/sh\n" + body + "\n");
    // Closing flushes the script and gives up the write handle before anyone runs it; Linux
    // refuses to execute a file that is still open for writing.
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Builds shell source that prints the given bytes on standard output and again on standard error.
// Each byte becomes an octal escape, so the script itself stays plain ASCII whatever code page the
// bytes belong to: 0x8e is written as \216. The single quotes keep the backslashes from the shell,
// so that printf is the one to interpret them.
QByteArray printing(const QByteArray& bytes) {
    QByteArray octal;
    for (const char byte : bytes) {
        // Without the cast, a byte above 0x7f would be negative where char is signed and give a
        // wrong escape.
        octal += "\\" + QByteArray::number(static_cast<unsigned char>(byte), 8);
    }
    return "printf '" + octal + "'; printf '" + octal + "' >&2";
}

}  // namespace

class ProcessRunnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runCollectsExitCodeAndBothOutputs() {
        QtProcessRunner runner;
        // The octal pair 320 270 is 0xD0 0xB8, the UTF-8 form of U+0438, so the output matches
        // only if it is decoded as UTF-8. Exit code 3 comes back as a plain result, not as an
        // exception.
        const auto result =
            test::await(runner.run("sh", {"-c", "printf 'out\\320\\270'; printf 'err' >&2; exit 3"},
                                   {.decoding = OutputDecoding::Utf8}));
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QString("out") + QChar(0x0438));
        QCOMPARE(result.standardError, QString("err"));
        QVERIFY(!result.timedOut);
    }

    void aProgramThatIsNotThereFailsToStart() {
        QtProcessRunner runner;
        QVERIFY_THROWS_EXCEPTION(ProcessStartError,
                                 test::await(runner.run("qvarn-no-such-program", {})));
    }

    void aProgramThatNeverAnswersIsKilledAtTheLimit() {
        QtProcessRunner runner;
        const auto result =
            test::await(runner.run("sleep", {"30"}, {.timeout = std::chrono::milliseconds(50)}));
        QVERIFY(result.timedOut);
        // A killed program has no exit code of its own, so -1 stands in its place and timedOut
        // tells why.
        QCOMPARE(result.exitCode, -1);
    }

    void childDeliversWholeLinesAndItsExit() {
        QtProcessRunner runner;
        // The pause splits the output into "a\r\nb" and "c\nlast". The first piece completes "a",
        // whose carriage return is dropped, and leaves "b" pending; the second completes "bc".
        // "last" has no line end and is delivered when the program finishes.
        auto child = test::await(
            runner.start("sh", {"-c", "printf 'a\\r\\nb'; sleep 0.05; printf 'c\\nlast'"},
                         {.decoding = OutputDecoding::Utf8, .splitLines = true}));
        QStringList lines;
        // Connected before the exit is awaited, because lines are signals and one emitted with no
        // listener would be lost.
        connect(child.get(), &qvarn::ChildProcess::standardOutputText,
                [&lines](const QString& line) { lines.append(line); });
        QCOMPARE(test::await(child->waitForExit()), 0);
        QCOMPARE(lines, QStringList({"a", "bc", "last"}));
        QVERIFY(!child->isRunning());
    }

    void codePagesDecode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<unsigned>("codePage");
        QTest::newRow("cp866") << kErrorCp866 << 866u;
        // 65001 is the Windows number for UTF-8; both rows must decode to the same word.
        QTest::newRow("utf-8") << kErrorUtf8 << 65001u;
    }

    void codePagesDecode() {
        QFETCH(QByteArray, bytes);
        QFETCH(unsigned, codePage);
        QCOMPARE(qvarn::decodeCodePage(bytes, codePage), kError);
    }

    // Each program's output is read in the code page it writes: the console tools in the
    // console's, AmneziaWG in UTF-8.
    void eachToolIsDecodedInItsOwnCodePage_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("route") << "route"
                               << "route" << kErrorCp866;
        QTest::newRow("netsh") << "netsh"
                               << "netsh" << kErrorCp866;
        QTest::newRow("powershell") << "powershell"
                                    << "powershell" << kErrorCp866;
        // The temporary folder does not exist yet when rows are built, so "<folder>" marks where
        // the test body puts its path.
        QTest::newRow("amneziawg by path") << "<folder>/amneziawg.exe"
                                           << "amneziawg.exe" << kErrorUtf8;
    }

    void eachToolIsDecodedInItsOwnCodePage() {
        QFETCH(QString, program);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QTemporaryDir folder;
        QVERIFY(writeProgram(folder.path(), fileName, printing(bytes)));
        QtProcessRunner runner(SystemTools{folder.path(), folder.path()}, 866);
        // No decoding is passed, so the runner has to choose it from the program: the 866 given
        // above for the console tools, UTF-8 for amneziawg.exe even when named by its full path.
        const auto result = test::await(runner.run(program.replace("<folder>", folder.path()), {}));
        QCOMPARE(result.standardOutput, kError);
        QCOMPARE(result.standardError, kError);
    }

    // A tool of the same name in the working folder or first on the search path is never run
    // in place of the system's own.
    void toolsRunFromTheSystemFolders() {
        QTemporaryDir system;
        QTemporaryDir powerShellFolder;
        QTemporaryDir planted;
        for (const QString& tool : {"route", "powershell"}) {
            QVERIFY(writeProgram(planted.path(), tool, "echo planted"));
        }
        QVERIFY(writeProgram(system.path(), "route", "echo system"));
        QVERIFY(writeProgram(powerShellFolder.path(), "powershell", "echo powershell"));
        const QByteArray path = qgetenv("PATH");
        // The planted folder goes in front of the old search path and also serves as working
        // folder below, so both ways of picking up the wrong tool are open at once.
        qputenv("PATH", planted.path().toUtf8() + ":" + path);
        QtProcessRunner runner(SystemTools{system.path(), powerShellFolder.path()});
        const auto route =
            test::await(runner.run("route", {}, {.workingDirectory = planted.path()}));
        const auto powershell =
            test::await(runner.run("powershell", {}, {.workingDirectory = planted.path()}));
        // Restored before the comparisons, since a failing QCOMPARE leaves the function at once
        // and later tests would inherit the changed path.
        qputenv("PATH", path);
        QCOMPARE(route.standardOutput, QString("system\n"));
        QCOMPARE(powershell.standardOutput, QString("powershell\n"));
    }

    // A program that asks a question gets no answer at once, rather than waiting until its
    // time limit.
    void childrenReadFromTheNullDevice() {
        QtProcessRunner runner;
        // On the null device, read meets end of input and fails at once, giving exit code 7. If
        // the child waited for input instead, the 20 s limit would end it and timedOut would show
        // it.
        const auto result = test::await(
            runner.run("sh", {"-c", "read answer || exit 7; exit 0"}, {.timeout = 20s}));
        QVERIFY(!result.timedOut);
        QCOMPARE(result.exitCode, 7);
    }

    void killedChildReportsItsEnd() {
        QtProcessRunner runner;
        auto child = test::await(runner.start("sleep", {"30"}));
        QVERIFY(child->isRunning());
        child->kill();
        // The exit code is ignored here, as a killed child has no meaningful one; waiting matters
        // because kill() only asks for the end.
        test::await(child->waitForExit());
        QVERIFY(!child->isRunning());
        child->kill();  // harmless once ended
    }
};

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "tst_process_runner.moc"
