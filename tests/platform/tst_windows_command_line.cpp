// On Windows a program receives one command line, not an argument list: Qt joins the arguments
// and the program splits them again. The look-alikes here receive argv directly, so a quoting
// fault would pass every other test. Every command line the client sends (the three engines,
// the Windows tools, the start-up clean-up and the elevated restart) goes through a port of
// Qt's Windows joiner and the Windows parser, and must come back as the look-alike got it.

#include <QtTest>

#include "screens/splash/splash_screen.h"
#include "support/task_runner.h"
#include "support/vpn_test_host.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Qt's joiner for Windows (QProcess::start): the program quoted when it holds a blank; in each
// argument a quote is escaped and the backslashes before it doubled; an argument that is empty
// or holds a blank or tab is quoted, with trailing backslashes moved behind the closing quote.
QString joinLikeQt(const QString& program, const QStringList& arguments) {
    QString programName = program;
    if (!programName.startsWith(u'"') && !programName.endsWith(u'"') &&
        programName.contains(u' ')) {
        programName = u'"' + programName + u'"';
    }
    programName.replace(u'/', u'\\');
    QString line = programName + u' ';
    for (const QString& argument : arguments) {
        QString text = argument;
        qsizetype quote = text.indexOf(u'"');
        while (quote >= 0) {
            text.insert(quote++, u'\\');
            for (qsizetype i = quote - 2; i >= 0 && text.at(i) == u'\\'; --i) {
                text.insert(i, u'\\');
                ++quote;
            }
            quote = text.indexOf(u'"', quote + 1);
        }
        if (text.isEmpty() || text.contains(u' ') || text.contains(u'\t')) {
            qsizetype end = text.size();
            while (end > 0 && text.at(end - 1) == u'\\') {
                --end;
            }
            text.insert(end, u'"');
            text.prepend(u'"');
        }
        line += u' ' + text;
    }
    return line;
}

// How a Windows program reads its command line (the C runtime since 2008, and .NET, which
// PowerShell is): the program name up to a blank or inside quotes, taken literally; then
// 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a literal quote,
// other backslashes are literal, and "" inside quotes is a literal quote.
QStringList parseLikeWindows(const QString& line) {
    QStringList argv;
    qsizetype i = 0;
    QString program;
    if (line.startsWith(u'"')) {
        const qsizetype close = line.indexOf(u'"', 1);
        program = line.mid(1, close < 0 ? -1 : close - 1);
        i = close < 0 ? line.size() : close + 1;
    } else {
        while (i < line.size() && line[i] != u' ' && line[i] != u'\t') {
            program += line[i++];
        }
    }
    argv.append(program);
    for (;;) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) {
            ++i;
        }
        if (i >= line.size()) {
            return argv;
        }
        QString argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
            qsizetype backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                argument += QString(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    argument += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument += QString(backslashes, u'\\');
                if (i < line.size() && (quoted || (line[i] != u' ' && line[i] != u'\t'))) {
                    argument += line[i++];
                }
            }
        }
        argv.append(argument);
    }
}

// Where Windows keeps the program an invocation ran, as the client names it there.
QString windowsProgram(const WinHostInvocation& invocation) {
    const QString system = QStringLiteral("C:\\Windows\\System32\\");
    if (invocation.tool == "powershell") {
        return system + "WindowsPowerShell\\v1.0\\powershell.exe";
    }
    if (invocation.tool == "sing-box") {
        return "C:\\Users\\Пётр O'Brien\\AppData\\Roaming\\Halvern\\Qvarn\\sing-box\\sing-box.exe";
    }
    const QStringList engines = {"stelm", "amneziawg", "sing-box-windows-amd64"};
    return engines.contains(invocation.tool) ? "C:\\Program Files\\Qvarn\\" + invocation.program
                                             : system + invocation.tool + ".exe";
}

void checkRoundTrip(const QString& program, const QStringList& arguments) {
    const QString line = joinLikeQt(program, arguments);
    QCOMPARE(parseLikeWindows(line), QStringList{program} + arguments);
}

}  // namespace

class TestWindowsCommandLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The parser port against the documented examples of how Windows splits a command line.
    void parserReadsTheDocumentedExamples_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("quoted") << "p \"abc\" d e" << QStringList{"p", "abc", "d", "e"};
        QTest::newRow("backslashes alone")
            << "p a\\\\b d\"e f\"g h" << QStringList{"p", "a\\\\b", "de fg", "h"};
        QTest::newRow("odd backslashes before a quote")
            << "p a\\\\\\\"b c d" << QStringList{"p", "a\\\"b", "c", "d"};
        QTest::newRow("even backslashes before a quote")
            << "p a\\\\\\\\\"b c\" d e" << QStringList{"p", "a\\\\b c", "d", "e"};
        QTest::newRow("doubled quote inside quotes")
            << "p a\"b\"\" c d" << QStringList{"p", "ab\" c d"};
        QTest::newRow("program path with blanks")
            << "\"C:\\Program Files\\Qvarn\\stelm.exe\" -config x"
            << QStringList{"C:\\Program Files\\Qvarn\\stelm.exe", "-config", "x"};
    }
    void parserReadsTheDocumentedExamples() {
        QFETCH(QString, line);
        QFETCH(QStringList, argv);
        QCOMPARE(parseLikeWindows(line), argv);
    }

    // Hard cases for the joiner: trailing backslashes, quotes after backslashes, blanks, empty.
    void joinerSurvivesHardArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("folder with a trailing backslash") << QStringList{"C:\\Program Files\\"};
        QTest::newRow("quote after backslashes") << QStringList{"a\\\\\"b c", "\\\""};
        QTest::newRow("empty and blank") << QStringList{"", " ", "\t"};
        QTest::newRow("cyrillic path") << QStringList{"C:\\Users\\Пётр\\AppData\\stelm0.conf"};
    }
    void joinerSurvivesHardArguments() {
        QFETCH(QStringList, arguments);
        checkRoundTrip(QStringLiteral("C:\\Windows\\System32\\route.exe"), arguments);
    }

    // Every program the service starts, through a connect of each engine, its disconnect and
    // the start-up clean-up, with the user's folder under a name with blanks, Cyrillic letters
    // and a quote.
    void everyCommandLineOfTheEnginesSurvives() {
        VpnTestHost f;
        QVERIFY(f.valid);
        f.system->supportFolder = f.host.supportFolder() + "/Пётр O'Brien/App Data";
        TunnelConfigDto config;
        config.device_id = 7;
        config.server_id = 3;
        config.server_endpoint = "127.0.0.88:443";
        config.stelm_link =
            "stelm://KEY@127.0.0.88:443?private_key=PRIV&public_key=PUB&client_ip=10.66.0.7/32";
        config.wg_quick =
            "[Interface]\nPrivateKey = PRIV=\nAddress = 10.8.0.5/32\n\n"
            "[Peer]\nPublicKey = PUB=\nEndpoint = 127.0.0.88:51820\nAllowedIPs = 0.0.0.0/0\n";
        config.wg_address = "10.8.0.5/32";
        config.vless_outbound =
            "{\"type\":\"vless\",\"server\":\"127.0.0.88\",\"server_port\":443,\"uuid\":\"u-1\"}";
        for (const QString kind : {"stelm", "vless", "awg"}) {
            config.kind = kind;
            awaitTask(f.vpn().connect(config));
            QCOMPARE(f.vpn().state(), VpnState::connected);
            f.vpn().releaseOnExit();
            awaitTask(f.vpn().stopLeftoverTunnels());
        }

        const QList<WinHostInvocation> invocations = f.host.invocations();
        QStringList tools;
        for (const WinHostInvocation& invocation : invocations) {
            tools.append(invocation.tool);
            // Quoting through cmd /c follows other rules; nothing goes that way.
            QVERIFY(invocation.via.isEmpty());
            checkRoundTrip(windowsProgram(invocation), invocation.args);
            // And the same arguments with Windows' own separators in every path.
            QStringList nativeArguments;
            for (const QString& argument : invocation.args) {
                nativeArguments.append(QString(argument).replace(u'/', u'\\'));
            }
            checkRoundTrip(windowsProgram(invocation), nativeArguments);
        }
        tools.removeDuplicates();
        tools.sort();
        QCOMPARE(tools, (QStringList{"amneziawg", "netsh", "ping", "powershell", "route",
                                     "sing-box", "sing-box-windows-amd64", "stelm", "taskkill"}));
    }

    // The restart as administrator: PowerShell gets the client's path and arguments inside its
    // own single-quoted strings, which themselves hold blanks, quotes and Cyrillic letters.
    void elevatedRestartSurvives() {
        const QString command = SplashScreen::elevatedStartCommand(
            "C:\\Users\\Пётр O'Brien\\Qvarn\\qvarn.exe", {"--from", "a \"b\" c\\", "'x'"});
        checkRoundTrip("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                       {"-NoProfile", "-NonInteractive", "-Command", command});
    }
};

QTEST_GUILESS_MAIN(TestWindowsCommandLine)
#include "tst_windows_command_line.moc"
