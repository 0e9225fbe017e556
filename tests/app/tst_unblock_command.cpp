// `qvarn --unblock` from a command line: what it does and says with and without administrator
// rights, and that the real program does it where no display can be opened.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/unblock_command.h"
#include "base/state_error.h"
#include "platform/console_output.h"

using namespace qvarn;

Q_DECLARE_METATYPE(qvarn::ElevatedRun::Outcome)

namespace {

// Each line is kept in order with its stream as a prefix, so a single list comparison checks the
// text, the order and whether a line went to output or to errors.
class RecordingConsole final : public ConsoleOutput {
public:
    void writeLine(Stream stream, const QString& line) override {
        // The addition binds tighter than the append, so the prefix and the line are stored as one
        // entry, not two.
        lines << (stream == Stream::output ? "out: " : "err: ") + line;
    }
    QStringList lines;
};

// Carries the prefix that RecordingConsole adds, unlike kHint, which is glued to the end of an
// error line.
const QString kUnblocked = QStringLiteral("out: Блокировка интернета снята.");
const QString kAsking =
    QStringLiteral("out: Нужны права администратора — Windows попросит подтвердить.");
const QString kHint =
    QStringLiteral("Запусти «qvarn --unblock» в командной строке от имени администратора.");

}  // namespace

// The table drives runUnblockCommand with lambdas in place of the real unblocking and the real
// elevated start. The last test starts the built program in a process of its own and reads its
// result from exit code, output and settings file.
class TestUnblockCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatItDoesAndSays_data() {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("rulesRemovable");
        QTest::addColumn<ElevatedRun::Outcome>("elevatedRun");
        QTest::addColumn<int>("elevatedExitCode");
        QTest::addColumn<bool>("unblockedHere");
        QTest::addColumn<bool>("askedForRights");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<int>("exitCode");

        using Outcome = ElevatedRun::Outcome;
        // Filler for rows where no elevated copy is expected. Should the command start one after
        // all, the recorded arguments give the row away.
        const Outcome none = Outcome::failed;
        QTest::newRow("administrator")
            << true << false << true << none << 0 << true << false << QStringList{kUnblocked} << 0;
        // The unblock lambda throws here. The exception's text becomes the only error line and the
        // exit code turns to 1.
        QTest::newRow("administrator, rules stay")
            << true << false << false << none << 0 << true << false
            << QStringList{"err: Не удалось удалить правила"} << 1;
        QTest::newRow("user, the copy with rights unblocked")
            << false << false << true << Outcome::finished << 0 << false << true
            << QStringList{kAsking, kUnblocked} << 0;
        // The copy finished, but with exit code 1, and that number is repeated in the message. The
        // starting process has to speak, as the copy runs with --quiet.
        QTest::newRow("user, the copy with rights could not")
            << false << false << true << Outcome::finished << 1 << false << true
            << QStringList{kAsking,
                           "err: Не удалось снять блокировку: правила Qvarn не удалось удалить "
                           "(код 1)."}
            << 1;
        // The exit code column holds 0 while the command must return 1: the outcome counts before
        // the copy's exit code does.
        QTest::newRow("user said no")
            << false << false << true << Outcome::declined << 0 << false << true
            << QStringList{kAsking, "err: Без прав администратора блокировку не снять. " + kHint}
            << 1;
        QTest::newRow("rights cannot be asked for")
            << false << false << true << Outcome::failed << 0 << false << true
            << QStringList{kAsking,
                           "err: Не удалось запросить права администратора (ошибка Windows 5). " +
                               kHint}
            << 1;
        // The copy started with rights tells its result by its exit code alone.
        QTest::newRow("the copy with rights")
            << true << true << true << none << 0 << true << false << QStringList{} << 0;
        // Quiet silences the error as well, so exit code 1 is all that tells of the failure.
        QTest::newRow("the copy with rights, rules stay")
            << true << true << false << none << 0 << true << false << QStringList{} << 1;
    }
    void whatItDoesAndSays() {
        QFETCH(bool, elevated);
        QFETCH(bool, quiet);
        QFETCH(bool, rulesRemovable);
        QFETCH(ElevatedRun::Outcome, elevatedRun);
        QFETCH(int, elevatedExitCode);
        QFETCH(bool, unblockedHere);
        QFETCH(bool, askedForRights);
        QFETCH(QStringList, said);
        QFETCH(int, exitCode);

        bool unblockCalled = false;
        // One entry per call, so a second request for rights would show up as a second entry.
        QList<QStringList> elevatedArguments;
        const UnblockCommand command{
            .elevated = elevated,
            .quiet = quiet,
            .unblock =
                [&] {
                    // Set before the throw, so a failed removal still counts as tried: the rows
                    // where the rules stay expect unblockedHere to be true together with exit code
                    // 1.
                    unblockCalled = true;
                    if (!rulesRemovable) {
                        throw StateError(QStringLiteral("Не удалось удалить правила"));
                    }
                },
            .runElevated =
                [&](const QStringList& arguments) {
                    elevatedArguments << arguments;
                    // The error text is returned for every outcome, but only the row with the
                    // failed outcome expects to see it in a message.
                    return ElevatedRun{.outcome = elevatedRun,
                                       .exitCode = elevatedExitCode,
                                       .error = QStringLiteral("ошибка Windows 5")};
                },
        };
        RecordingConsole console;

        QCOMPARE(runUnblockCommand(command, console), exitCode);
        QCOMPARE(unblockCalled, unblockedHere);
        // Either exactly one call with both arguments or no call at all. With --quiet the copy
        // prints nothing and leaves the wording to the process that started it.
        const QList<QStringList> expectedArguments =
            askedForRights ? QList<QStringList>{{"--unblock", "--quiet"}} : QList<QStringList>{};
        QCOMPARE(elevatedArguments, expectedArguments);
        QCOMPARE(console.lines, said);
    }

    // The program itself, as a user runs it from a console with no desktop session: it opens
    // no display, removes the rules and turns the switch off.
    void theProgramUnblocksWithoutADisplay() {
        const QString program =
            QDir(qEnvironmentVariable("QVARN_TEST_BIN_DIR")).filePath("../src/qvarn");
        // A build without the program skips this test instead of failing it.
        if (!QFile::exists(program)) {
            QSKIP("the qvarn program is not built");
        }
        QTemporaryDir home;
        // Must lie below the XDG_DATA_HOME set further down, or the program would not find the
        // settings written here.
        const QString support = home.filePath("data/Halvern/Qvarn");
        QVERIFY(QDir().mkpath(support));
        QFile settings(support + "/settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"qv_kill_switch": "always"})");
        // Closing flushes the text to disk before the program starts, and lets the same QFile be
        // opened again for reading afterwards.
        settings.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: a test run that sets it to an offscreen platform would let a
        // GUI application start without a display and so hide what is checked here.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(name);
        }
        // Home, data and configuration all point into the temporary directory, so the run leaves
        // the settings of whoever runs the tests alone.
        environment.insert("HOME", home.path());
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(program, {"--unblock"});
        QVERIFY(run.waitForFinished(30'000));
        const QString output = QString::fromUtf8(run.readAllStandardOutput());
        const QString errors = QString::fromUtf8(run.readAllStandardError());
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        // What the program wrote to its error stream becomes the failure message.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 qPrintable(errors));
        QCOMPARE(output, QString("Блокировка интернета снята.\n"));

        // Read back from disk, because the change was made by another process: "always" must have
        // become "off".
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(settings.readAll()).object();
        QCOMPARE(stored.value("qv_kill_switch").toString(), QString("off"));
    }
};

QTEST_GUILESS_MAIN(TestUnblockCommand)
#include "tst_unblock_command.moc"
