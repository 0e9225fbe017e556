// The machine letting the client down: no protected store for secrets, a settings folder that
// cannot be written, a disk that fills up during a settings write. The real stores run on
// real files in a private folder; each row checks what the user meets and that nothing that
// was stored is lost.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "platform/debug_log.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "screens/login/login_screen.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/fake_color_scheme_watcher.h"
#include "support/platform_doubles.h"
#include "theme/theme_provider.h"

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace qvarn;
using namespace qvarn::test;

namespace {

const QString kEmail = "ann@example.test";
const QString kPassword = "correct-horse";
const QByteArray kStoredSettings =
    R"({"qv_install_id": "lx2k9a-1234567", "qv_theme_mode": "light", "qv_transport_pref": "tcp"})";

// A machine without a protected store (a Linux box without a secret service, say).
class NoKeychain final : public KeychainJobs {
public:
    QCoro::Task<KeychainAnswer> read(QString, QString) override { co_return missing(); }
    QCoro::Task<KeychainAnswer> write(QString, QString, QString) override { co_return missing(); }
    QCoro::Task<KeychainAnswer> remove(QString, QString) override { co_return missing(); }

private:
    static KeychainAnswer missing() {
        return {KeychainAnswer::Outcome::noBackend, {}, "No keychain service available"};
    }
};

// Writes fail as the kernel makes them fail while alive: the folder as read-only (for an
// administrator, whom permissions do not stop, by acting as an unprivileged user), or every
// file capped at a few bytes as on a full disk.
class WriteFault {
public:
    WriteFault(const QString& fault, const QString& folder) : _folder(folder) {
#ifdef Q_OS_UNIX
        if (fault == "read-only") {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
            _unprivileged = ::geteuid() == 0 && ::seteuid(65534) == 0;
        } else if (fault == "disk full") {
            ::getrlimit(RLIMIT_FSIZE, &_saved);
            _previousSignal = std::signal(SIGXFSZ, SIG_IGN);
            rlimit tiny = _saved;
            tiny.rlim_cur = 16;
            _capped = ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
        }
#endif
    }
    ~WriteFault() {
#ifdef Q_OS_UNIX
        if (_unprivileged) {
            static_cast<void>(::seteuid(0));
        }
        if (_capped) {
            ::setrlimit(RLIMIT_FSIZE, &_saved);
            std::signal(SIGXFSZ, _previousSignal);
        }
#endif
        QFile::setPermissions(_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QString _folder;
    bool _unprivileged = false;
    bool _capped = false;
#ifdef Q_OS_UNIX
    rlimit _saved{};
    void (*_previousSignal)(int) = nullptr;
#endif
};

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

}  // namespace

class TestFaultMachine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("protected store missing") << "no keychain";
        QTest::newRow("settings folder read-only") << "read-only";
        QTest::newRow("disk full on a settings write") << "disk full";
    }

    void faults() {
        QFETCH(QString, fault);
        DebugLogCapture log;
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Others may pass through to the settings folder, as through a user's profile.
        QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ExeGroup | QFile::ExeOther);
        const QString folder = root.filePath("Qvarn");
        const QString settingsPath = folder + "/settings.json";
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(settingsPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kStoredSettings);
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                QFile::ReadOther);
        }

        ApiTestBed bed;
        QVERIFY(bed.start());
        bed.backend.addAccount(
            {.email = kEmail, .password = kPassword, .subscription = backend::Subscription{}});
        AppScopeOverrides overrides = bed.scopeOverrides();
        auto settings = std::make_shared<JsonFileSettingsStore>(settingsPath);
        overrides.settingsStore = settings;
        overrides.colorSchemeWatcher = std::make_shared<FakeColorSchemeWatcher>();
        std::shared_ptr<KeychainSecretStore> keychain;
        if (fault == "no keychain") {
            keychain =
                std::make_shared<KeychainSecretStore>("Qvarn", std::make_shared<NoKeychain>());
            overrides.secretStore = keychain;
        }
        AppScope scope(overrides);
        RecordingUiHost ui;
        ui.go("/login");

        if (fault == "no keychain") {
            // Signing in still works; the tokens stay in memory for this run.
            LoginScreenState screen;
            screen.attach(scope, ui);
            screen.setEmailText(kEmail);
            screen.setPasswordText(kPassword);
            awaitTask(screen.submitEmail());
            qInfo().noquote() << "seen|" << fault << "|" << screen.errorText() << "|"
                              << ui.navigation.join(", ");
            QCOMPARE(screen.errorText(), QString());
            QVERIFY(ui.navigation.contains("go /home"));
            QVERIFY(scope.sessionProvider().state().me.has_value());
            QVERIFY(keychain->inMemory());
            const QString token = *awaitTask(keychain->read("qv_jwt"));
            QVERIFY(!token.isEmpty());
            QCOMPARE(log.lines().filter("[secrets] no protected store").size(), 1);
            // Never written to a plain file instead.
            QVERIFY(!fileText(settingsPath).contains(token.toUtf8()));
            QCOMPARE(fileText(settingsPath), kStoredSettings);
            return;
        }

        QCOMPARE(scope.themeProvider().mode(), AppThemeMode::light);
        {
            WriteFault failing(fault, folder);
            // The user picks the dark theme; another setting is changed too.
            scope.themeProvider().set(AppThemeMode::dark);
            QVERIFY(!settings->setText("qv_transport_pref", "xhttp"));
        }
        qInfo().noquote() << "seen|" << fault << "|"
                          << log.lines().filter("[settings]").join(" / ");
        // The choice applies for this run...
        QCOMPARE(scope.themeProvider().mode(), AppThemeMode::dark);
        QCOMPARE(settings->text("qv_transport_pref"), std::optional<QString>("xhttp"));
        QVERIFY(log.contains("[settings] cannot write settings: "));
        // ...and the file keeps every value it held, readable, with nothing left half-written.
        QCOMPARE(fileText(settingsPath), kStoredSettings);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
        // The next start reads the old values.
        JsonFileSettingsStore next(settingsPath);
        QCOMPARE(next.text("qv_theme_mode"), std::optional<QString>("light"));
        QCOMPARE(next.text("qv_install_id"), std::optional<QString>("lx2k9a-1234567"));
        // Once the folder can be written again, the next change lands whole.
        QVERIFY(settings->setText("qv_transport_pref", "tcp"));
        QCOMPARE(JsonFileSettingsStore(settingsPath).text("qv_theme_mode"),
                 std::optional<QString>("dark"));
    }
};

QTEST_GUILESS_MAIN(TestFaultMachine)
#include "tst_fault_machine.moc"
