// The servers screen's state against the backend stand-in: the list states, one probe run per
// visit on the app-wide prober, the badges, and what choosing an entry writes.

#include <QTest>
#include <memory>

#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "scope/app_scope.h"
#include "screens/home/home_screen.h"
#include "screens/servers/servers_screen.h"
#include "servers/ping.h"
#include "session/session.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"
#include "support/scripted_process_runner.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Signs in, builds the scope, replaces the process-wide VPN service by one over doubles and counts
// the probe runs of the scope's prober. Tests add servers first, then call visit(), and wait on
// probeRuns together with idle() to know that a certain run has both begun and ended.
struct Fixture : ScopeFixture {
    Fixture() {
        signIn({.email = "user@example.test", .password = "secret1"});
        build();
        // The home screen reads the tunnel state; no program of this machine answers for it.
        VpnService::resetInstance(VpnPlatform{std::make_shared<ScriptedProcessRunner>(),
                                              std::make_shared<FixedSystemInfo>(),
                                              std::make_shared<RecordingSleeper>()});
        // Every probe run the prober starts, counted as it starts.
        QObject::connect(&scope->pingProvider(), &PingNotifier::changed, [this] {
            // Only the step from idle to busy counts. The signal may come several times within a
            // run: busy, busy, idle adds 1, not 2.
            if (scope->pingProvider().busy() && !wasBusy) {
                ++probeRuns;
            }
            // Stored after the comparison, so the next signal is measured against this one.
            wasBusy = scope->pingProvider().busy();
        });
    }

    // Nothing listens on port 1 of loopback: every probe is refused at once, which counts as an
    // answer, so a run ends without waiting.
    qint64 addServer(const QString& code, const QString& type = "stelm", bool premium = false) {
        // Returns the server's id, which is also the key of its entry in the prober's results.
        return bed.backend.addServer({.code = code,
                                      .country = "Testland",
                                      .city = "City " + code,
                                      .isPremium = premium,
                                      .endpoint = "127.0.0.1:1",
                                      .type = type});
    }
    // The service is shared by the whole process, so it is cleared here, or the next test would
    // start with this one's doubles. The destructor body runs before the members and the base go,
    // so the scope still exists at this point.
    ~Fixture() { VpnService::clearInstance(); }

    // Returns without running the event loop, so a test can still see the state before the list
    // arrives. The caller owns the screen, and resetting the pointer ends the visit.
    std::unique_ptr<ServersScreenState> visit() {
        auto screen = std::make_unique<ServersScreenState>();
        screen->attach(*scope, ui);
        return screen;
    }
    // Also true after a failed load: it says that the fetch is over, not that there is a list.
    bool listSettled() const { return !scope->serversFutureProvider().isLoading(); }
    // True before the first run as well, so on its own it does not prove that anything was probed;
    // the tests pair it with a value of probeRuns.
    bool idle() const { return !scope->pingProvider().busy(); }

    RecordingUiHost ui;
    int probeRuns = 0;
    bool wasBusy = false;
};

// Sets nothing but the type, the one field the badge rows vary; the rest keeps its defaults.
ServerDto serverOfType(const QString& type) {
    ServerDto server;
    server.type = type;
    return server;
}

}  // namespace

class TestServersScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
    }
    void cleanup() { f.reset(); }

    // Three types have a badge of their own. The last two rows pin the fallback: an unknown or
    // empty type looks exactly like "awg".
    void theProtocolBadgeFollowsTheType_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("color");
        QTest::newRow("xray") << "xray"
                              << "REALITY"
                              << "#00acc1";
        QTest::newRow("stelm") << "stelm"
                               << "STELM"
                               << "#fb8c00";
        QTest::newRow("stelmwhite") << "stelmwhite"
                                    << "WHITE"
                                    << "#1e88e5";
        QTest::newRow("awg") << "awg"
                             << "AWG"
                             << "#2ea043";
        QTest::newRow("unknown type") << "wireguard"
                                      << "AWG"
                                      << "#2ea043";
        QTest::newRow("empty type") << ""
                                    << "AWG"
                                    << "#2ea043";
    }
    void theProtocolBadgeFollowsTheType() {
        QFETCH(QString, type);
        QFETCH(QString, label);
        QFETCH(QString, color);
        const ProtocolBadgeStyle style = styleFor(serverOfType(type));
        QCOMPARE(style.label, label);
        // QColor::name() gives lower-case #rrggbb, so the expected colours are written that way.
        QCOMPARE(style.color.name(), color);
    }

    // The rows sit on both sides of each limit: 79 is still green and 80 orange, 199 still orange
    // and 200 red. The limits therefore belong to the slower grade.
    void thePingBadgeGradesTheLatency_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color");
        QTest::newRow("0") << 0 << "0 ms"
                           << "#2ea043";
        QTest::newRow("79") << 79 << "79 ms"
                            << "#2ea043";
        QTest::newRow("80") << 80 << "80 ms"
                            << "#fb8c00";
        QTest::newRow("199") << 199 << "199 ms"
                             << "#fb8c00";
        QTest::newRow("200") << 200 << "200 ms"
                             << "#e53935";
        QTest::newRow("1500") << 1500 << "1500 ms"
                              << "#e53935";
    }
    void thePingBadgeGradesTheLatency() {
        QFETCH(int, ms);
        QFETCH(QString, text);
        QFETCH(QString, color);
        QCOMPARE(pingBadgeText(ms), text);
        QCOMPARE(pingBadgeColor(ms).name(), color);
        // No measurement has a text of its own, distinct from "0 ms", which is a real answer.
        QCOMPARE(pingBadgeText(std::nullopt), QString("— ms"));
    }

    // One row for each outcome of the fetch: an error, a list without entries and a list with one.
    void theBodyFollowsTheList_data() {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<QString>("state");
        QTest::newRow("failed") << "failed"
                                << "error";
        QTest::newRow("empty") << "empty"
                               << "empty";
        QTest::newRow("servers") << "servers"
                                 << "list";
    }
    void theBodyFollowsTheList() {
        QFETCH(QString, arrangement);
        QFETCH(QString, state);
        if (arrangement == "failed") {
            f->bed.backend.scriptFault("/servers", Fault::answer(500, {{"detail", "down"}}));
        } else if (arrangement == "servers") {
            f->addServer("A1");
        }
        auto screen = f->visit();
        // Holds because nothing has run the event loop since visit(), so the answer cannot have
        // come in yet.
        QCOMPARE(screen->listState(), QString("loading"));
        QVERIFY(spinUntil([&] { return f->listSettled(); }));
        QCOMPARE(screen->listState(), state);
        if (arrangement == "failed") {
            QVERIFY2(screen->errorText().startsWith("Ошибка: "), qPrintable(screen->errorText()));
            QVERIFY(screen->errorText().contains("500"));
            // The refresh button waits for the list; a failed one does nothing more.
            screen->refresh();
            // Gives anything refresh() may have queued a chance to start, so the zero below means
            // more than "not yet".
            QCoreApplication::processEvents();
            QCOMPARE(f->probeRuns, 0);
        }
    }

    // Follows the run counter through two visits: 0 on opening, 1 once the list is shown, 2 after
    // the refresh button, 3 after the second visit. A run started too early or twice breaks one of
    // these steps.
    void everyVisitProbesOnceAfterTheListIsShown() {
        f->addServer("A1");
        f->addServer("B1");
        auto first = f->visit();
        QCOMPARE(f->probeRuns, 0);  // not before the list has been drawn
        // A run is counted when it starts, so idle() is needed as well to know that it has
        // finished and its results are complete.
        QVERIFY(spinUntil([&] { return f->probeRuns == 1 && f->idle(); }));
        QVERIFY(first->probedOnce());
        // Rebuilds of the same visit start no further run.
        f->scope->selectedServerProvider().set(std::nullopt);
        QCoreApplication::processEvents();
        QCOMPARE(f->probeRuns, 1);
        // One entry for each of the two servers. The cast gives both sides the same type, which
        // QCOMPARE requires.
        QCOMPARE(f->scope->pingProvider().state().results.size(), std::size_t(2));

        // The refresh button starts another run.
        QVERIFY(spinUntil([&] { return f->probeRuns == 1; }));
        first->refresh();
        QVERIFY(spinUntil([&] { return f->probeRuns == 2 && f->idle(); }));
        // The first screen is gone before the second opens, so the third run can only come from
        // the new visit.
        first.reset();

        // The list is loaded already: still the run waits for the list to be drawn first.
        auto second = f->visit();
        // Read straight after visit(), before the event loop turns: a run started directly on
        // attaching would already show as 3.
        QCOMPARE(f->probeRuns, 2);
        QVERIFY(spinUntil([&] { return f->probeRuns == 3 && f->idle(); }));
        // One more pass of the event loop, so that a queued fourth run would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(f->probeRuns, 3);
    }

    // The screen only starts the run; the prober of the scope carries it on and keeps the results.
    // Closing the screen must therefore neither stop the run nor lose its measurement.
    void theRunBelongsToTheProberAndOutlivesTheScreen() {
        f->addServer("A1");
        auto screen = f->visit();
        // Waits for the start only, not for idle(), so that the screen can be closed during the
        // run.
        QVERIFY(spinUntil([&] { return f->probeRuns == 1; }));
        screen.reset();  // closed while probing
        QVERIFY(spinUntil([&] { return f->idle(); }));
        // A refused connection counts as an answer, so the server has a latency although the
        // screen that asked for it is gone.
        QVERIFY(f->scope->pingProvider()
                    .state()
                    .latencyOf(f->scope->serversFutureProvider().value()->first().id)
                    .has_value());
    }

    void tilesShowTheServerAndItsMeasurement() {
        // The three servers differ in type, and only the first is premium, so its subtitle alone
        // carries the extra word.
        const qint64 a = f->addServer("A1", "xray", true);
        const qint64 b = f->addServer("B1", "stelm");
        f->addServer("C1", "awg");
        auto screen = f->visit();
        QVERIFY(spinUntil([&] { return f->probeRuns == 1 && f->idle(); }));
        // Replaces the real measurements by fixed ones, and only after the run has ended, since a
        // late result could overwrite them. A1 gets 120, B1 is present without a value and C1 has
        // no entry at all; the last two must read the same.
        f->scope->pingProvider().setState({.results = {{a, 120}, {b, std::nullopt}}});
        const QList<ServerDto> servers = *f->scope->serversFutureProvider().value();
        // Pins B1, the second entry, so exactly that row is marked and the automatic tile is not.
        f->scope->selectedServerProvider().set(servers.at(1));

        const QVariantList rows = screen->serverRows();
        QCOMPARE(rows.size(), 3);
        const QVariantMap first = rows.at(0).toMap();
        QCOMPARE(first.value("title").toString(), QString("City A1, Testland"));
        QCOMPARE(first.value("subtitle").toString(), QString("A1 · premium"));
        QCOMPARE(first.value("badgeLabel").toString(), QString("REALITY"));
        QCOMPARE(first.value("pingText").toString(), QString("120 ms"));
        // Compared through the grading function, whose limits have their own test; 120 falls in
        // the orange range.
        QCOMPARE(first.value("pingColor").value<QColor>(), pingBadgeColor(120));
        QCOMPARE(first.value("selected").toBool(), false);
        const QVariantMap second = rows.at(1).toMap();
        QCOMPARE(second.value("subtitle").toString(), QString("B1"));
        QCOMPARE(second.value("pingText").toString(), QString("— ms"));  // unreachable
        QCOMPARE(second.value("selected").toBool(), true);
        QCOMPARE(rows.at(2).toMap().value("pingText").toString(), QString("— ms"));  // unprobed
        QVERIFY(!screen->autoSelected());
        // The automatic tile goes on naming the fastest server while another is pinned; A1 is the
        // only one with a latency here.
        QCOMPARE(screen->autoSubtitle(), QString("сейчас лучший: City A1, Testland"));
    }

    // With no usable latency the first server in the list is named. In the last row B1 and C1 tie
    // at 45 and the earlier one wins, ahead of A1 with 120.
    void theAutoTileNamesTheBestOrElseTheFirstServer_data() {
        QTest::addColumn<QList<int>>("latencies");  // per server, -1: unreachable
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("no measurement") << QList<int>{} << "сейчас лучший: City A1, Testland";
        QTest::newRow("all unreachable")
            << QList<int>{-1, -1, -1} << "сейчас лучший: City A1, Testland";
        QTest::newRow("fastest") << QList<int>{120, 45, 45} << "сейчас лучший: City B1, Testland";
    }
    void theAutoTileNamesTheBestOrElseTheFirstServer() {
        QFETCH(QList<int>, latencies);
        QFETCH(QString, subtitle);
        f->addServer("A1");
        f->addServer("B1");
        f->addServer("C1");
        auto screen = f->visit();
        QCOMPARE(screen->autoSubtitle(), QString("выберем ближайший сервер"));  // no list yet
        // The visit's own run has to end first, or its results would mix with the ones set below.
        QVERIFY(spinUntil([&] { return f->probeRuns == 1 && f->idle(); }));
        const QList<ServerDto> servers = *f->scope->serversFutureProvider().value();
        // Starts without results and replaces the prober's whole state, so nothing of the real run
        // remains; for the "no measurement" row it stays empty.
        PingState measured;
        // The position in the row is the position in the list: {120, 45, 45} gives A1 120, B1 45
        // and C1 45.
        for (qsizetype i = 0; i < latencies.size(); ++i) {
            measured.results[servers.at(i).id] =
                latencies.at(i) < 0 ? Latency() : Latency(latencies.at(i));
        }
        f->scope->pingProvider().setState(measured);
        QCOMPARE(screen->autoSubtitle(), subtitle);
        // Nothing has been pinned, so the automatic choice is the selected one whatever the
        // latencies are.
        QVERIFY(screen->autoSelected());
    }

    // The servers screen and the home screen share nothing but the scope and the UI host. The home
    // card changes because the choice is written to the scope's selection, not because one screen
    // calls the other.
    void choosingWritesTheSelectionAndReturns() {
        f->addServer("A1");
        f->addServer("B1");
        QVERIFY(await(f->scope->sessionProvider().bootstrap()));
        auto screen = f->visit();
        HomeScreenState home;
        home.attach(*f->scope, f->ui);
        QVERIFY(spinUntil([&] { return f->probeRuns == 1 && f->idle(); }));

        // The index counts the servers from 0, without the automatic tile, so 1 is B1.
        screen->chooseServer(1);
        QCOMPARE(f->scope->selectedServerProvider().value()->code, QString("B1"));
        QCOMPARE(f->ui.navigation, QStringList{"pop"});
        QCOMPARE(home.serverTitle(), QString("City B1, Testland"));
        QVERIFY(!home.serverIsAuto());

        // "Авто" clears the pin; the home card shows the automatic choice again.
        screen->chooseAuto();
        QVERIFY(!f->scope->selectedServerProvider().value().has_value());
        // The parentheses are needed: the preprocessor would otherwise split the macro's arguments
        // at the comma inside the braces. The list holds both returns, one for each choice.
        QCOMPARE(f->ui.navigation, (QStringList{"pop", "pop"}));
        QVERIFY(home.serverIsAuto());
        // Only the prefix is fixed, because the name after it depends on how fast the loopback
        // probes happened to be.
        QVERIFY2(home.serverTitle().startsWith("Авто · "), qPrintable(home.serverTitle()));
    }
};

// Supplies main(). The .moc file included after it holds the meta-object code of the class above,
// which is needed because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestServersScreen)
#include "tst_servers_screen.moc"
