// The AmneziaWG engine against the simulated Windows host: the file it writes, the two
// amneziawg.exe command lines, and its failures.

#include <qcoro/qcorotask.h>
#include <QtTest>

#include "../stelm/task_outcome.h"
#include "api/models.h"
#include "platform/debug_log.h"
#include "platform/process_runner.h"
#include "support/platform_doubles.h"
#include "support/winhost/winhost.h"
#include "vpn/awg/awg_windows.h"
#include "vpn/split/split_routes.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Several tests depend on the exact shape of this text. The key values are the strings searched
// for in the log, "Jc = 4" is the anchor that replace() swaps for other lines, and the closing
// line break lets a test append a new line, which then falls in the [Peer] section. It has no DNS
// line, so a test about DNS has to add one.
const QString kConfig =
    "[Interface]\nPrivateKey = SECRETPRIVATE=\nAddress = 10.8.0.2/32\nJc = 4\n\n"
    "[Peer]\nPublicKey = PEERKEY=\nEndpoint = 127.0.0.9:51820\nAllowedIPs = 0.0.0.0/0\n";

// Follows the tool's output in every installation failure. It brings its own blank line, so a
// silent tool leaves two blank gaps in a row in the expected message.
const QString kFailureHints =
    "\n\nЧастые причины: нет прав администратора (запусти Qvarn от админа) или рядом с "
    "amneziawg.exe нет wintun.dll.";

// Members are initialised in declaration order, whatever the constructor's list says: host comes
// first because system is taken from it, and engine comes last because it is built from runner and
// system. Destruction runs in reverse, so the engine goes before everything it was built from, and
// the log capture covers its whole life.
struct Fixture {
    Fixture() : system(host.systemInfo()), engine(runner, *system) {}

    QString workDir() const { return host.supportFolder() + "/amneziawg"; }
    QString configPath() const { return workDir() + "/awg0.conf"; }
    QString program() const { return host.exeFolder() + "/amneziawg.exe"; }
    // A file that cannot be opened gives "(missing)" rather than empty bytes, so the "empty" row
    // can tell a written file of zero length from one that was never written.
    QByteArray configBytes() const {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    WinHost host;
    std::shared_ptr<FixedSystemInfo> system;
    QtProcessRunner runner;
    DebugLogCapture log;
    AwgWindows engine;
};

}  // namespace

class TstAwgWindows : public QObject {
    Q_OBJECT

private:
    // Rebuilt for each test function and each data row, so services, rules, files and log lines of
    // one row cannot reach the next.
    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    // Qt Test runs this before each data row as well, and skips the row's body if the check here
    // fails.
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY(f->host.isValid());
    }
    void cleanup() { f.reset(); }

    // No installEngine() call here, so the program is absent from the client's folder. connect()
    // must report that, while stop() treats it as nothing to remove.
    void missingProgramFailsAndUninstallStaysSilent() {
        QCOMPARE(failureOf(f->engine.connect(kConfig)),
                 "amneziawg.exe не найден рядом с " + f->host.clientExecutablePath() +
                     ".\nПоложи amneziawg.exe (сборка из amneziawg-windows, см. "
                     "app/scripts/build-awg-windows.ps1) рядом с qvarn.exe — он нужен для "
                     "AmneziaWG-туннеля на Windows.");
        QCOMPARE(failureOf(f->engine.stop()), QString("(no failure)"));

        // The program is looked for before any other work: no process started, no file written and
        // not even the opening log line.
        QVERIFY(f->host.invocations().isEmpty());
        QVERIFY(!QFile::exists(f->configPath()));
        QVERIFY(f->log.lines().isEmpty());
    }

    void connectWritesTheTextUnchangedAndInstallsFromIt_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("wg-quick") << kConfig;
        // After the replacement the text ends in "\r\n"; chopped(2) takes off just those two
        // characters, leaving the last line unterminated.
        QTest::newRow("crlf, no final line break")
            << QString(kConfig).replace("\n", "\r\n").chopped(2);
        QTest::newRow("tabs, cyrillic, blank lines")
            << QString("# Сервер «Москва»\n\n[Interface]\n\tPrivateKey\t=\tkey\n\n\n");
        // A carriage return as the very last character is accepted, although one in the middle of
        // a line is refused in the tests of unsafe text below.
        QTest::newRow("crlf lines, cr at the very end") << QString("[Interface]\r\nJc = 4\r");
        // Only a whole key name counts as a hook. Here PostUp stands in a comment, PreUp is a
        // value, and PostUpgrade merely begins with a hook's name, so a plain substring or prefix
        // search would wrongly refuse this text.
        QTest::newRow("hook names inside values and comments") << QString(
            "# PostUp = not a key here\n[Interface]\nDescription = PreUp\n"
            "PostUpgrade = 1\n");
        QTest::newRow("empty") << QString();
    }
    void connectWritesTheTextUnchangedAndInstallsFromIt() {
        QFETCH(QString, text);
        QVERIFY(f->host.installEngine("amneziawg.exe"));

        QCOMPARE(failureOf(f->engine.connect(text)), QString("(no failure)"));

        QCOMPARE(f->configBytes(), text.toUtf8());
        const QStringList lines = f->host.commandLines();
        // The removal comes first even when nothing was installed before, so connect() needs no
        // knowledge of an earlier run's tunnel.
        QCOMPARE(lines.mid(0, 2), (QStringList{
                                      "amneziawg /uninstalltunnelservice awg0",
                                      "amneziawg /installtunnelservice " + f->configPath(),
                                  }));
        // Then Windows is asked whether the tunnel carries what the file routes into it.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].startsWith("powershell -NoProfile -NonInteractive -Command ") &&
                lines[2].contains("Get-NetAdapter -IncludeHidden -Name 'awg0'"));
        // Checked on the argument list, because a joined command line looks the same whether the
        // path was passed as one argument or split at a space.
        QCOMPARE(f->host.invocations().at(1).args.size(), 2);
        QCOMPARE(f->host.invocations().at(1).program, QString("amneziawg.exe"));
        QVERIFY(f->host.service("awg0"));
        // The whole log is compared, so a successful removal and the PowerShell query must add no
        // lines of their own.
        QCOMPARE(f->log.lines(),
                 (QStringList{
                     "[awg-win] amneziawg=" + f->program() + ", work=" + f->workDir(),
                     "[awg-win] conf written to " + f->configPath(),
                     "[awg-win] tunnel service installed: awg0",
                 }));
#ifdef Q_OS_UNIX
        // The file carries the tunnel's private key.
        QCOMPARE(QFile::permissions(f->configPath()) & 0x0077, QFileDevice::Permissions());
#endif
    }

    // amneziawg.exe runs script hooks with the client's administrator rights, and a stray
    // control character can split or hide a line for some reader of the file: such a
    // configuration is refused before the old tunnel is touched or a file is written.
    void unsafeConfigurationIsRefusedBeforeAnything_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString hook =
            "Сервер выдал AmneziaWG-конфиг с командой %1 — Qvarn не запускает "
            "команды из конфига. Обнови бэкенд.";
        const QString character =
            "Сервер выдал повреждённый AmneziaWG-конфиг (недопустимый "
            "символ в строке %1) — обнови бэкенд.";
        // Lands in [Peer], since that is the last section of kConfig: a hook is refused there as
        // well as in [Interface].
        QTest::newRow("PostUp") << kConfig + "PostUp = calc.exe\n" << hook.arg("PostUp");
        QTest::newRow("PreUp in the interface")
            << QString(kConfig).replace("Jc = 4", "PreUp=powershell -c x") << hook.arg("PreUp");
        // Key matching ignores case and surrounding blanks, and the message names the hook in its
        // standard spelling, not as the file wrote it.
        QTest::newRow("PreDown, other case, blanks")
            << "[Interface]\n  predown\t =  net user x /add\n"
            << hook.arg("PreDown");
        QTest::newRow("PostDown with crlf") << "[Interface]\r\nPOSTDOWN = x\r\n"
                                            << hook.arg("PostDown");
        QTest::newRow("lone cr hides a line")
            << "[Interface]\nAddress = 10.8.0.2/32\rPostUp = calc\n"
            << character.arg(2);
        // The explicit length keeps the NUL, where the conversion would otherwise stop: 12
        // characters for the first line with its break, 6 for "Jc = 4", then the NUL and the last
        // break make 20.
        QTest::newRow("nul") << QString::fromUtf8("[Interface]\nJc = 4\0\n", 20)
                             << character.arg(2);
        QTest::newRow("vertical tab") << "A\nB\nC\vD" << character.arg(3);
        QTest::newRow("unicode line separator")
            << QString("[Interface]\u2028PostUp = calc") << character.arg(1);
        QTest::newRow("next line") << QString("A = 1\u0085B = 2") << character.arg(1);
    }
    void unsafeConfigurationIsRefusedBeforeAnything() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        // With the program present, the refusal can only come from the text and not from the
        // missing-program check.
        QVERIFY(f->host.installEngine("amneziawg.exe"));

        QCOMPARE(failureOf(f->engine.connect(text)), message);
        QVERIFY(f->host.invocations().isEmpty());
        QVERIFY(!QFile::exists(f->configPath()));
    }

    void secondConnectRemovesTheFirstTunnelBeforeInstallingTheNewOne() {
        QVERIFY(f->host.installEngine("amneziawg.exe"));
        QCOMPARE(failureOf(f->engine.connect("first")), QString("(no failure)"));
        QCOMPARE(failureOf(f->engine.connect("second")), QString("(no failure)"));

        const QString install = "amneziawg /installtunnelservice " + f->configPath();
        const QString uninstall = "amneziawg /uninstalltunnelservice awg0";
        // The filter drops the PowerShell queries that follow each installation, leaving the order
        // of the tunnel commands alone.
        QCOMPARE(f->host.commandLines().filter("amneziawg"),
                 (QStringList{uninstall, install, uninstall, install}));
        QCOMPARE(f->host.service("awg0")->value("text").toString(), QString("second"));
        QCOMPARE(f->configBytes(), QByteArray("second"));
    }

    void failedInstallationReportsCodeAndOutput_data() {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<QString>("output");
        QTest::newRow("silent") << 1 << ""
                                << ""
                                << "";
        // Standard output comes first, then a line break, then standard error, with blanks trimmed
        // only at the outer ends. The "\r\n" that ended the first channel therefore stays inside,
        // followed by the joining "\n".
        QTest::newRow("both channels") << 5 << "  Error: access denied\r\n"
                                       << "wintun.dll missing\n"
                                       << "Error: access denied\r\n\nwintun.dll missing";
        QTest::newRow("error channel only") << 87 << ""
                                            << "\n  bad config\n"
                                            << "bad config";
    }
    void failedInstallationReportsCodeAndOutput() {
        QFETCH(int, exitCode);
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardError);
        QFETCH(QString, output);
        QVERIFY(f->host.installEngine("amneziawg.exe"));
        // The leading slash matters: "/installtunnelservice" does not occur in
        // "/uninstalltunnelservice", so the removal before it still succeeds.
        f->host.addRule({.tool = "amneziawg",
                         .argsContain = "/installtunnelservice",
                         .exitCode = exitCode,
                         .standardOutput = standardOutput,
                         .standardError = standardError});

        QCOMPARE(failureOf(f->engine.connect(kConfig)),
                 QString("Не удалось поднять AmneziaWG-туннель (amneziawg.exe "
                         "/installtunnelservice, код %1).\n\n")
                         .arg(exitCode) +
                     output + kFailureHints);
        QVERIFY(!f->log.contains("installed"));
    }

    // The service sets its own routes, metric and DNS; installed is not yet carrying. A step
    // it got wrong (or an installer that failed half-way) takes the whole attempt down again.
    void tunnelThatWouldNotCarryTheTrafficIsRemoved_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("fault");  // WinHostStep
        QTest::addColumn<QString>("message");
        const QString bypassing = "Туннель awg0 поднялся, но трафик пошёл бы мимо него: ";
        const QString undone = ". Подключение отменено, всё, что было настроено для него, убрано.";
        QTest::newRow("no routes")
            << "routes" << 3 << bypassing + "нет маршрута по умолчанию через awg0" + undone;
        // A default route that loses to the uplink's metric is reported just like a missing one,
        // since either way traffic does not go through awg0.
        QTest::newRow("the uplink's metric wins")
            << "metric" << 3 << bypassing + "нет маршрута по умолчанию через awg0" + undone;
        QTest::newRow("no DNS") << "dns" << 3
                                << bypassing + "DNS-серверы туннеля не заданы" + undone;
        // Here the installer itself exits with 1, so the message is the installation failure with
        // the tool's output, not the one about bypassed traffic. The clean-up must be the same.
        QTest::newRow("a step fails: installed, but broken")
            << "dns" << 1
            << "Не удалось поднять AmneziaWG-туннель (amneziawg.exe /installtunnelservice, код "
               "1).\n\nError: Unable to configure dns of awg0" +
                   kFailureHints;
    }
    void tunnelThatWouldNotCarryTheTrafficIsRemoved() {
        QFETCH(QString, step);
        QFETCH(int, fault);
        QFETCH(QString, message);
        QVERIFY(f->host.installEngine("amneziawg.exe"));
        f->host.setUplink();
        f->host.setEngine("amneziawg", {.steps = {{step, static_cast<WinHostStep>(fault)}}});
        // Taken after the uplink is set and before connect(), so equality at the end proves that
        // the rollback removed the tunnel's changes and left the uplink's alone.
        const QString before = f->host.networkSnapshot();

        // Without a DNS line in the configuration there would be no tunnel DNS to find missing,
        // and the "dns" rows could not fail.
        const QString withDns = QString(kConfig).replace("Jc = 4", "Jc = 4\nDNS = 10.8.0.1");
        QCOMPARE(failureOf(f->engine.connect(withDns)), message);
        QVERIFY(!f->host.service("awg0"));
        QCOMPARE(f->host.networkSnapshot(), before);
    }

    // A removal that runs but exits with an error is the normal case when no tunnel exists, so it
    // is neither reported nor logged. The "ignored" log line is kept for a program that could not
    // be started, as the next test shows.
    void failedRemovalIsIgnored() {
        QVERIFY(f->host.installEngine("amneziawg.exe"));
        f->host.addRule({.tool = "amneziawg",
                         .argsContain = "/uninstalltunnelservice",
                         .exitCode = 1,
                         .standardError = "Error: Tunnel service does not exist\r\n"});

        QCOMPARE(failureOf(f->engine.connect(kConfig)), QString("(no failure)"));
        QVERIFY(f->host.service("awg0"));
        QVERIFY(!f->log.contains("ignored"));
    }

    void programThatCannotRunIsLoggedOnRemovalAndFailsTheInstall() {
        // The file exists, so it passes the search for the program, but it is neither a valid
        // program nor executable, so starting it fails.
        QFile program(f->program());
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("not a program");
        program.close();
        QVERIFY(QFile::setPermissions(f->program(), QFileDevice::ReadOwner));

        QCOMPARE(failureOf(f->engine.stop()), QString("(no failure)"));
        QCOMPARE(f->log.lines().size(), 2);
        QVERIFY(f->log.lines().at(1).startsWith("[awg-win] uninstall (ignored): "));

        const QString failure = failureOf(f->engine.connect(kConfig));
        QVERIFY2(failure.startsWith("(other) ") && failure.contains("amneziawg.exe"),
                 qPrintable(failure));
        // The configuration is written before the installer is started, so it is still on disk
        // after this failure.
        QCOMPARE(f->configBytes(), kConfig.toUtf8());
    }

    void keysNeverReachTheLog() {
        QVERIFY(f->host.installEngine("amneziawg.exe"));
        // The installation is made to fail so that the failure path is covered too; the rule's
        // slash keeps it from matching the removal.
        f->host.addRule({.tool = "amneziawg", .argsContain = "/install", .exitCode = 1});
        failureOf(f->engine.connect(kConfig));
        for (const QString& line : f->log.lines()) {
            QVERIFY2(!line.contains("SECRETPRIVATE") && !line.contains("PEERKEY"),
                     qPrintable(line));
        }
    }

    // The kind, the VLESS outbound and the stelm link are filled in although WGConfigDto gets
    // nothing from them. The two ids differ, so swapping them would show.
    void tunnelConfigurationGivesTheAmneziaWgPart() {
        TunnelConfigDto tunnel;
        tunnel.kind = "awg";
        tunnel.device_id = 11;
        tunnel.server_id = 22;
        tunnel.server_endpoint = "127.0.0.9:51820";
        tunnel.wg_quick = kConfig;
        tunnel.wg_address = "10.8.0.2/32";
        tunnel.wg_dns = "10.8.0.1";
        tunnel.wg_server_public_key = "PEERKEY=";
        tunnel.vless_outbound = "{}";
        tunnel.stelm_link = "stelm://x";

        const WGConfigDto expected{.device_id = 11,
                                   .server_id = 22,
                                   .wg_quick = kConfig,
                                   .wg_address = "10.8.0.2/32",
                                   .wg_dns = "10.8.0.1",
                                   .server_endpoint = "127.0.0.9:51820",
                                   .wg_server_public_key = "PEERKEY="};
        QCOMPARE(WGConfigDto::fromTunnel(tunnel), expected);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstAwgWindows)
#include "tst_awg_windows.moc"
