// The diagnosis holder's rules without any network: when a run may start, what it publishes,
// the zone rules, and the texts the home screen shows for a state.

#include <QTest>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "base/resume_gate.h"
#include "diagnosis/network_diagnosis.h"
#include "diagnosis/network_diagnosis_readers.h"
#include "screens/home/network_diagnosis_texts.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

// Exercises the diagnosis holder, the functions that classify and read its input, and the
// functions that turn its state into screen texts. HolderBed supplies a holder with hand-driven
// timers, a fake clock and scripted site checks, and records a copy of the state at each change
// signal. A run goes from a fired timer or a direct refresh, through one check per table site, to
// a published state that tests compare as short text. Most cases are table-driven: a slot ending
// in _data fills rows and the slot of the same name without that ending runs once per row. The
// text cases need no holder, since they build a state by hand and pass it straight to the function
// under test.
Q_DECLARE_METATYPE(qvarn::VpnState)

namespace {

using Target = DiagnosisEndpoints::Target;

// "c/n/r": working sites of control (of 4), neutral (of 4) and restricted (of 6).
QList<NetworkProbeResult> resultsFor(int control, int neutral, int restricted) {
    QList<NetworkProbeResult> results;
    const auto add = [&results](ProbeGroup group, int working, int total) {
        for (int i = 0; i < total; ++i) {
            // With working 3 and total 4, indexes 0, 1 and 2 are ok and index 3 is tlsBlock.
            results.append({group, i < working ? ProbeVerdict::ok : ProbeVerdict::tlsBlock});
        }
    };
    add(ProbeGroup::control, control, 4);
    add(ProbeGroup::neutral, neutral, 4);
    add(ProbeGroup::restricted, restricted, 6);
    return results;
}

// The results are all working whatever zone is passed, so the zone and its counts may disagree.
// That suits tests whose expected value depends on the zone alone; a test that looks at counts has
// to build its own results.
NetworkDiagnosis diagnosisOf(NetworkZone zone) {
    return NetworkDiagnosis{zone, resultsFor(4, 4, 6), QDateTime::fromSecsSinceEpoch(0)};
}

// A holder over the real target table whose site checks are the test's: immediate, held
// until released, or failing.
struct HolderBed {
    explicit HolderBed(bool create = true) {
        if (create) {
            build();
        }
    }

    // The hooks and the signal handler capture this, so the bed has to stay at one address for as
    // long as its holder lives.
    void build() {
        NetworkDiagnosisNotifier::Hooks hooks;
        // Reads the field at the moment of the call, so a test can change vpn after the holder
        // exists and the next refresh sees the new value.
        hooks.vpnState = [this] { return vpn; };
        hooks.check = [this](Target target) { return check(std::move(target)); };
        holder = std::make_unique<NetworkDiagnosisNotifier>(std::make_shared<DiagnosisContext>(),
                                                            timers, clock, hooks);
        // The handler runs inside the signal, so intermediate states such as loading are stored
        // before the run moves on. Comparing only the final state would miss them.
        QObject::connect(holder.get(), &NetworkDiagnosisNotifier::changed,
                         [this] { published.append(holder->state()); });
    }

    // Takes the target by value because the coroutine may be suspended, and a reference could
    // outlive the caller's object by the time the verdict is computed.
    QCoro::Task<NetworkProbeResult> check(Target target) {
        // Counted before any suspension, so the number means checks started, not checks finished.
        // oneRunAtATime relies on this to see 14 while every check is still held.
        ++checks;
        // Holding takes two switches: this flag routes the check through the sleeper, and the
        // sleeper's own setHold makes it wait for release.
        if (hold) {
            co_await sleeper.sleep(1ms);
        }
        if (failWith) {
            // The exception leaves through the task the holder awaits, and its text is what
            // failedRunKeepsPreviousDiagnosisAndNextRunClearsTheError expects to find in the
            // state's error.
            throw std::runtime_error(failWith->toStdString());
        }
        co_return NetworkProbeResult{target.group, verdict(target)};
    }

    // Runs a whole diagnosis now and returns what it published last.
    const NetworkDiagnosisState& runOnce() {
        // Calls refresh directly, so the zero-delay timer armed at creation is not used up. When
        // the holder refuses the run, the state returned is the one from before.
        await(holder->refresh());
        return holder->state();
    }

    ManualTimers timers;
    FakeClock clock;
    RecordingSleeper sleeper;
    VpnState vpn = VpnState::disconnected;
    bool hold = false;
    std::optional<QString> failWith;
    std::function<ProbeVerdict(const Target&)> verdict = [](const Target&) {
        return ProbeVerdict::ok;
    };
    int checks = 0;
    QList<NetworkDiagnosisState> published;
    // Declared last, so it is destroyed first, while the timers, the clock and the fields its
    // hooks use still exist. Keep new fields above it.
    std::unique_ptr<NetworkDiagnosisNotifier> holder;
};

// Joins the loading flag, the zone if there is a diagnosis, and the error if there is one. A
// finished run that failed over an older open result reads "idle open «boom»", so a single string
// comparison covers all three parts.
QString describe(const NetworkDiagnosisState& state) {
    QString text = state.loading ? QStringLiteral("loading") : QStringLiteral("idle");
    if (state.diagnosis) {
        text += " " + networkZoneName(state.diagnosis->zone);
    }
    if (state.error) {
        text += " «" + *state.error + "»";
    }
    return text;
}

QStringList describeAll(const QList<NetworkDiagnosisState>& states) {
    QStringList all;
    for (const NetworkDiagnosisState& state : states) {
        all.append(describe(state));
    }
    return all;
}

}  // namespace

class NetworkDiagnosisTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Pins the order as well as the content, since run results are expected in table order and the
    // group sizes 4, 4 and 6 are repeated in other tests.
    void targetTableIsFixed() {
        const DiagnosisEndpoints endpoints;
        QStringList labels;
        for (const Target& target : endpoints.targets) {
            labels.append(probeGroupName(target.group) + ":" + target.label);
            QCOMPARE(target.url.scheme(), QStringLiteral("https"));
            QCOMPARE(target.url.path(), QStringLiteral("/"));
            // QUrl returns -1 when the URL names no port, so this requires the scheme's default
            // port.
            QCOMPARE(target.url.port(), -1);
            QVERIFY(!target.url.hasQuery());
        }
        QCOMPARE(labels,
                 (QStringList{"control:Госуслуги", "control:Яндекс", "control:VK", "control:Ozon",
                              "neutral:Wikipedia", "neutral:GitHub", "neutral:Cloudflare",
                              "neutral:Microsoft", "restricted:Instagram", "restricted:X",
                              "restricted:Discord", "restricted:RuTracker",
                              "restricted:Tor Project", "restricted:Proton VPN"}));
    }

    // Row names give the neutral and restricted shares: 1 of 4 neutral is 0.25 and 1 of 6
    // restricted is 0.17. The rows sit on both sides of each boundary, so a moved threshold shows
    // up here.
    void classifyNetworkByWorkingShares_data() {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("neutral");
        QTest::addColumn<int>("restricted");
        QTest::addColumn<QString>("zone");

        QTest::newRow("n 0.25, r 0.17") << 4 << 1 << 1 << "whitelistLikely";
        QTest::newRow("n 0.75, r 0.33") << 4 << 3 << 2 << "rknFiltered";
        QTest::newRow("n 0.75, r 0.83") << 4 << 3 << 5 << "open";
        // One restricted site fewer than the row above, 4 of 6 instead of 5 of 6, turns open into
        // partial.
        QTest::newRow("n 0.75, r 0.67") << 4 << 3 << 4 << "partial";
        // Every other site works, yet the zone is inconclusive: too few working control sites
        // outweigh the other groups. The next row shows that 2 of 4 already suffices.
        QTest::newRow("control 1/4") << 1 << 4 << 6 << "inconclusive";
        QTest::newRow("control 2/4 is enough") << 2 << 4 << 6 << "open";
        QTest::newRow("n 0.5, r 0.33") << 3 << 2 << 2 << "rknFiltered";
        QTest::newRow("n 0.5, r 0.5") << 4 << 2 << 3 << "partial";
        // Compared with the first row, neutral is equally low but restricted is at 0.5, so the
        // pattern no longer counts as a whitelist.
        QTest::newRow("n 0.25, r 0.5") << 4 << 1 << 3 << "partial";
        QTest::newRow("nothing works") << 0 << 0 << 0 << "inconclusive";
    }

    void classifyNetworkByWorkingShares() {
        QFETCH(int, control);
        QFETCH(int, neutral);
        QFETCH(int, restricted);
        QFETCH(QString, zone);
        QCOMPARE(networkZoneName(classifyNetwork(resultsFor(control, neutral, restricted))), zone);
    }

    void groupWithoutResultsCountsAsNothingWorking() {
        // No control results at all: the share is 0, so nothing can be concluded.
        QList<NetworkProbeResult> results = resultsFor(4, 4, 6).mid(4);
        QCOMPARE(classifyNetwork(results), NetworkZone::inconclusive);
        QCOMPARE(classifyNetwork({}), NetworkZone::inconclusive);
    }

    void diagnosisCountsPerGroup() {
        NetworkDiagnosis diagnosis{NetworkZone::partial, resultsFor(3, 2, 1), {}};
        // Index 4 is the first neutral entry, which resultsFor made ok. Turning it into a timeout
        // lowers the working neutral sites from 2 to 1 while the group total stays 4, and shows
        // that a verdict other than tlsBlock also counts as not working.
        diagnosis.results[4].verdict = ProbeVerdict::timeout;
        QCOMPARE(diagnosis.total(ProbeGroup::control), 4);
        QCOMPARE(diagnosis.working(ProbeGroup::control), 3);
        QCOMPARE(diagnosis.working(ProbeGroup::neutral), 1);
        QCOMPARE(diagnosis.total(ProbeGroup::restricted), 6);
        QCOMPARE(diagnosis.working(ProbeGroup::restricted), 1);
        const QList<NetworkProbeResult> neutral = diagnosis.inGroup(ProbeGroup::neutral);
        QCOMPARE(neutral.size(), 4);
        QCOMPARE(neutral.first().verdict, ProbeVerdict::timeout);
    }

    // The rules are that the diagnosis survives the copy, the old error stays unless it is
    // replaced or cleared, and clearing beats a new error passed in the same call.
    void copyWithKeepsDiagnosisAndDecidesError_data() {
        QTest::addColumn<QString>("oldError");
        QTest::addColumn<bool>("clearError");
        QTest::addColumn<QString>("newError");
        QTest::addColumn<QString>("error");

        // Empty texts stand for none.
        QTest::newRow("keeps the old error") << "old" << false << ""
                                             << "old";
        QTest::newRow("takes the given error") << "old" << false << "new"
                                               << "new";
        QTest::newRow("clearing wins over a given error") << "old" << true << "new"
                                                          << "";
        QTest::newRow("nothing stays nothing") << "" << false << ""
                                               << "";
    }

    void copyWithKeepsDiagnosisAndDecidesError() {
        QFETCH(QString, oldError);
        QFETCH(bool, clearError);
        QFETCH(QString, newError);
        QFETCH(QString, error);

        NetworkDiagnosisState state;
        state.diagnosis = diagnosisOf(NetworkZone::open);
        if (!oldError.isEmpty()) {
            state.error = oldError;
        }
        // The table's empty text becomes nullopt here, because an optional holding an empty string
        // would be a given error rather than no error.
        const NetworkDiagnosisState copy = state.copyWith(
            true, clearError, newError.isEmpty() ? std::nullopt : std::optional(newError));
        QVERIFY(copy.loading);
        QVERIFY(copy.diagnosis);
        QCOMPARE(copy.diagnosis->zone, NetworkZone::open);
        QCOMPARE(copy.error.value_or(QString()), error);
        // value_or alone could not tell a missing error from an empty one, so presence is checked
        // separately.
        QCOMPARE(copy.error.has_value(), !error.isEmpty());
    }

    // Each marker is wrapped in a paragraph, so it has to be found inside other text rather than
    // match the whole snippet.
    void everyBlockPageMarkerCounts_data() {
        QTest::addColumn<QString>("snippet");
        QTest::addColumn<bool>("blocked");

        const QStringList markers = {
            "доступ ограничен",      "доступ к запрашиваемому ресурсу",
            "решению роскомнадзора", "решением суда",
            "заблокирован",          "blocked by roskomnadzor",
            "blocked by rkn",        "https://eais.rkn.gov.ru/org/register?x",
            "единый реестр",         "запрещен"};
        for (const QString& marker : markers) {
            QTest::newRow(qPrintable(marker)) << "<p>" + marker + "</p>" << true;
        }
        QTest::newRow("plain page") << "<h1>welcome</h1>" << false;
        // The regulator's address counts as a marker only with host and register path together.
        // This row has the host without the path and the next one has the path without the host;
        // neither may be taken for a block page.
        QTest::newRow("the regulator's host alone") << "eais.rkn.gov.ru" << false;
        QTest::newRow("another register page") << "example.org/org/register" << false;
    }

    void everyBlockPageMarkerCounts() {
        QFETCH(QString, snippet);
        QFETCH(bool, blocked);
        QCOMPARE(looksLikeBlockPage(snippet, DiagnosisEndpoints().regulatorHost), blocked);
    }

    void resolverAnswerReading_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("addresses");  // empty with an error: refused
        QTest::addColumn<QString>("error");

        const QByteArray bom = "\xEF\xBB\xBF";
        // The middle entry has type 5 and must be skipped. The last one writes its type as 1.0,
        // which is the same JSON number as 1, so its address has to be kept.
        const QByteArray answer = R"({"Answer":[{"type":1,"data":"10.0.0.1"},)"
                                  R"({"type":5,"data":"alias."},{"type":1.0,"data":"10.0.0.2"}]})";
        QTest::newRow("type 1 entries only")
            << answer << QStringList{"10.0.0.1", "10.0.0.2"} << QString();
        // A well-formed object without the Answer key means no addresses and is not an error,
        // unlike an Answer of the wrong type in the last row.
        QTest::newRow("no Answer") << QByteArray(R"({"Status":3})") << QStringList() << QString();
        QTest::newRow("one byte-order mark")
            << bom + answer << QStringList{"10.0.0.1", "10.0.0.2"} << QString();
        // One leading mark is dropped. The second stays in the text, where JSON does not allow it,
        // so the answer is refused as not being JSON.
        QTest::newRow("two byte-order marks")
            << bom + bom + answer << QStringList() << "the resolver's answer is not JSON";
        // The byte 0xFF cannot occur in UTF-8. The expected message shows that the encoding is
        // reported in its own right rather than as a JSON failure.
        QTest::newRow("not UTF-8") << QByteArray("{\"Answer\":[\xFF]}") << QStringList()
                                   << "the resolver's answer is not valid UTF-8";
        QTest::newRow("a list") << QByteArray("[]") << QStringList()
                                << "the resolver's answer is not a JSON object";
        QTest::newRow("Answer not a list") << QByteArray(R"({"Answer":{}})") << QStringList()
                                           << "the resolver's Answer is not a list";
    }

    void resolverAnswerReading() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, addresses);
        QFETCH(QString, error);
        try {
            const QSet<QString> read = dohARecords(body);
            // Catches the case where a body that should be refused is read without an exception.
            // The opposite case, an unexpected exception, fails in the handler below because its
            // text is compared with an empty one.
            QVERIFY2(error.isEmpty(), qPrintable("accepted, expected: " + error));
            // Compared as sets, so the order of addresses in the answer does not matter.
            QCOMPARE(read, QSet<QString>(addresses.begin(), addresses.end()));
        } catch (const std::runtime_error& thrown) {
            QCOMPARE(QString::fromUtf8(thrown.what()), error);
        }
    }

    void firstRunStartsRightAfterCreation() {
        HolderBed bed;
        // Creation arms one zero-delay timer and does nothing else: no state is published and no
        // check starts until that timer fires.
        QCOMPARE(bed.timers.armed(), (QList<ManualTimers::Armed>{{0ms, false}}));
        QVERIFY(bed.published.isEmpty());
        QCOMPARE(bed.checks, 0);

        // Set before the timer fires, because the checks ask for their verdict during the run.
        // Control and neutral at 4 of 4 with restricted at 0 of 6 give rknFiltered.
        bed.verdict = [](const Target& target) {
            return target.group == ProbeGroup::restricted ? ProbeVerdict::httpStub
                                                          : ProbeVerdict::ok;
        };
        QVERIFY(bed.timers.fire());
        // The run finishes through the event loop, so the test polls instead of checking once.
        QTRY_VERIFY(!bed.holder->loading());
        QCOMPARE(bed.checks, 14);
        QCOMPARE(describeAll(bed.published), (QStringList{"loading", "idle rknFiltered"}));
        const NetworkDiagnosis& diagnosis = *bed.holder->state().diagnosis;
        QCOMPARE(diagnosis.finishedAt, bed.clock.now());
        QCOMPARE(diagnosis.results.size(), 14);
        QCOMPARE(diagnosis.results.first(),
                 (NetworkProbeResult{ProbeGroup::control, ProbeVerdict::ok}));
        QCOMPARE(diagnosis.results.last(),
                 (NetworkProbeResult{ProbeGroup::restricted, ProbeVerdict::httpStub}));
        QCOMPARE(bed.holder->working("control"), 4);
        QCOMPARE(bed.holder->total("restricted"), 6);
        QCOMPARE(bed.holder->zoneName(), QStringLiteral("rknFiltered"));
    }

    // Guards against results being appended as the checks finish, which would make their order
    // depend on network speed.
    void resultsKeepTableOrderWhateverFinishesFirst() {
        HolderBed bed;
        // The later a site stands in the table, the sooner its check ends.
        int index = 0;
        QHash<QString, int> position;
        for (const Target& target : DiagnosisEndpoints().targets) {
            position.insert(target.label, index++);
        }
        NetworkDiagnosisNotifier::Hooks hooks;
        hooks.vpnState = [] { return VpnState::disconnected; };
        hooks.check = [&position](Target target) -> QCoro::Task<NetworkProbeResult> {
            // Looked up before the wait and kept in the coroutine, so nothing captured by the
            // lambda is needed after it resumes.
            const int at = position.value(target.label);
            ResumeGate done;
            // Site 0 waits 14 * 3 = 42 ms and site 13 waits 3 ms, so the finishing order is the
            // reverse of the table. The timer may refer to the gate because the coroutine that
            // owns it stays suspended until the gate opens.
            QTimer::singleShot((14 - at) * 3, [&done] { done.open(); });
            co_await done.wait();
            co_return NetworkProbeResult{target.group,
                                         at % 2 == 0 ? ProbeVerdict::ok : ProbeVerdict::down};
        };
        NetworkDiagnosisNotifier holder(std::make_shared<DiagnosisContext>(), bed.timers, bed.clock,
                                        hooks);
        await(holder.refresh());
        const QList<NetworkProbeResult> results = holder.state().diagnosis->results;
        QCOMPARE(results.size(), 14);
        for (int i = 0; i < 14; ++i) {
            // Verdicts alternate by table position. Were the list in finishing order, index 0
            // would hold site 13, whose verdict is down, and the first comparison would fail.
            QCOMPARE(results[i].verdict, i % 2 == 0 ? ProbeVerdict::ok : ProbeVerdict::down);
        }
    }

    void refreshOnlyWhileTunnelIsDown_data() {
        // A column of this type and the matching QFETCH need VpnState to be known to Qt's
        // meta-type system.
        QTest::addColumn<VpnState>("state");
        QTest::newRow("connecting") << VpnState::connecting;
        QTest::newRow("connected") << VpnState::connected;
        QTest::newRow("error") << VpnState::error;
    }

    void refreshOnlyWhileTunnelIsDown() {
        QFETCH(VpnState, state);
        HolderBed bed;
        // Leaves an open diagnosis behind, so the refused refresh has something it could wrongly
        // overwrite. The recordings are then reset to count the second attempt alone.
        bed.runOnce();
        bed.published.clear();
        bed.checks = 0;

        bed.vpn = state;
        // If a run slipped through, no control site would work and the zone would become
        // inconclusive instead of staying open.
        bed.verdict = [](const Target&) { return ProbeVerdict::down; };
        const NetworkDiagnosisState& after = bed.runOnce();
        QCOMPARE(bed.checks, 0);
        QVERIFY(bed.published.isEmpty());
        QCOMPARE(describe(after), QStringLiteral("idle open"));
        QVERIFY(!bed.holder->isRunning());
    }

    // The earlier run gives a diagnosis to keep on show. With all checks held, the second refresh
    // arrives while the first is certainly still going.
    void oneRunAtATime() {
        HolderBed bed;
        bed.runOnce();
        bed.published.clear();
        bed.checks = 0;
        bed.hold = true;
        bed.sleeper.setHold(true);

        bed.holder->startRefresh();
        QVERIFY(bed.holder->isRunning());
        QCOMPARE(bed.checks, 14);
        // The previous diagnosis stays on show while the run is going.
        QCOMPARE(describe(bed.holder->state()), QStringLiteral("loading open"));
        // A second refresh returns at once without effect.
        const TaskOutcome<void> second = runTask(bed.holder->refresh(), 1000);
        QVERIFY(second.finished);
        QCOMPARE(bed.checks, 14);
        // The single entry is the first run's loading state, so the refused refresh has published
        // nothing.
        QCOMPARE(bed.published.size(), 1);

        bed.sleeper.release();
        QTRY_VERIFY(!bed.holder->isRunning());
        QCOMPARE(describeAll(bed.published), (QStringList{"loading open", "idle open"}));
        QCOMPARE(bed.checks, 14);
    }

    void failedRunKeepsPreviousDiagnosisAndNextRunClearsTheError() {
        HolderBed bed;
        bed.runOnce();
        bed.published.clear();

        bed.failWith = QStringLiteral("boom");
        QCOMPARE(describe(bed.runOnce()), QStringLiteral("idle open «boom»"));
        QVERIFY(!bed.holder->isRunning());

        bed.failWith.reset();
        bed.verdict = [](const Target& target) {
            return target.group == ProbeGroup::control ? ProbeVerdict::ok : ProbeVerdict::down;
        };
        bed.runOnce();
        // The third entry carries no error, so the old one is cleared when the next run starts,
        // not when it succeeds. The final zone comes from control at 4 of 4 with neutral and
        // restricted at 0.
        QCOMPARE(describeAll(bed.published), (QStringList{"loading open", "idle open «boom»",
                                                          "loading open", "idle whitelistLikely"}));
    }

    void disconnectsWithinTwoSecondsLeadToOneRun() {
        HolderBed bed;
        QVERIFY(bed.timers.fire());  // the first run
        QTRY_VERIFY(!bed.holder->loading());
        bed.checks = 0;

        // These states arm no timer; a refresh is scheduled by the disconnected state alone.
        // bed.vpn stays disconnected throughout, which is why the run started later is allowed.
        bed.holder->onVpnState(VpnState::connecting);
        bed.holder->onVpnState(VpnState::connected);
        bed.holder->onVpnState(VpnState::error);
        QCOMPARE(bed.timers.running(), 0);

        bed.holder->onVpnState(VpnState::disconnected);
        bed.holder->onVpnState(VpnState::disconnected);
        bed.holder->onVpnState(VpnState::disconnected);
        // armed() keeps every timer that was ever armed, so mid(1) skips the creation timer. Three
        // timers were armed but one is still running, meaning each disconnect cancels the wait
        // before it and starts a new one.
        QCOMPARE(bed.timers.armed().mid(1),
                 (QList<ManualTimers::Armed>{{2000ms, false}, {2000ms, false}, {2000ms, false}}));
        QCOMPARE(bed.timers.running(), 1);
        QCOMPARE(bed.checks, 0);

        QVERIFY(bed.timers.fire());
        QTRY_VERIFY(!bed.holder->loading());
        QCOMPARE(bed.checks, 14);
        QVERIFY(!bed.holder->refreshPending());
        // No timer is left to fire, so the three disconnects led to a single run.
        QVERIFY(!bed.timers.fire());
    }

    void disposeCancelsThePendingRefresh() {
        HolderBed bed;
        bed.holder->onVpnState(VpnState::disconnected);
        // The two are the creation timer, not fired in this test, and the 2000 ms one from the
        // disconnect. Dispose has to stop both.
        QCOMPARE(bed.timers.running(), 2);
        bed.holder->dispose();
        QCOMPARE(bed.timers.running(), 0);
        QCOMPARE(bed.checks, 0);
    }

    // No vpnState hook is given here, so the holder works with the real service instance. The
    // instance must therefore be set up before the holder is built.
    void holderFollowsTheVpnServiceUntilDisposed() {
        // The service's stops run no real program.
        VpnService::resetInstance(
            VpnPlatform{.processRunner = std::make_shared<ScriptedProcessRunner>(),
                        .sleeper = std::make_shared<RecordingSleeper>()});
        ManualTimers timers;
        FakeClock clock;
        NetworkDiagnosisNotifier::Hooks hooks;
        hooks.check = [](Target target) -> QCoro::Task<NetworkProbeResult> {
            co_return NetworkProbeResult{target.group, ProbeVerdict::ok};
        };
        NetworkDiagnosisNotifier holder(std::make_shared<DiagnosisContext>(), timers, clock, hooks);
        // Uses up the creation timer and finishes its run, so the one timer counted after the
        // disconnect can only come from the service's state.
        QVERIFY(timers.fire());
        QTRY_VERIFY(holder.hasDiagnosis());

        await(VpnService::instance().disconnect());
        QTRY_COMPARE(timers.running(), 1);
        QCOMPARE(timers.armed().last(), (ManualTimers::Armed{2000ms, false}));
        holder.dispose();
        QCOMPARE(timers.running(), 0);
        await(VpnService::instance().disconnect());
        // Something that must not happen cannot be polled for, so the event loop gets a short time
        // in which a late notification could still arrive.
        QTest::qWait(20);
        QCOMPARE(timers.running(), 0);
        VpnService::clearInstance();
    }

    void labelForState_data() {
        QTest::addColumn<bool>("loading");
        // Other values are cast to NetworkZone: 0 open, 1 rknFiltered, 2 whitelistLikely, 3
        // partial, 4 inconclusive. Reordering that enum breaks the rows here and in the two tables
        // below.
        QTest::addColumn<int>("zone");  // -1: no diagnosis
        QTest::addColumn<bool>("vpnConnected");
        QTest::addColumn<QString>("label");

        // The rows give the order of precedence: a run in progress wins over everything, then
        // comes the missing diagnosis, whose text depends on the tunnel, then the zone, which gets
        // a prefix while the tunnel is up.
        QTest::newRow("running") << true << 0 << false << "Проверяем сеть...";
        QTest::newRow("running, tunnel up") << true << -1 << true << "Проверяем сеть...";
        QTest::newRow("nothing yet, tunnel up")
            << false << -1 << true << "VPN скрывает состояние сети";
        QTest::newRow("nothing yet") << false << -1 << false << "Состояние сети неизвестно";
        QTest::newRow("open") << false << 0 << false << "ограничений не обнаружено";
        QTest::newRow("rkn, tunnel up") << false << 1 << true << "До VPN: фильтрация РКН";
        QTest::newRow("rkn") << false << 1 << false << "фильтрация РКН";
        QTest::newRow("whitelist") << false << 2 << false << "вероятны белые списки";
        QTest::newRow("partial, tunnel up")
            << false << 3 << true << "До VPN: частичные ограничения";
        QTest::newRow("inconclusive") << false << 4 << false << "недостаточно данных";
    }

    void labelForState() {
        QFETCH(bool, loading);
        QFETCH(int, zone);
        QFETCH(bool, vpnConnected);
        QFETCH(QString, label);
        NetworkDiagnosisState state;
        state.loading = loading;
        if (zone >= 0) {
            state.diagnosis = diagnosisOf(static_cast<NetworkZone>(zone));
        }
        QCOMPARE(networkLabel(state, vpnConnected), label);
    }

    void descriptionForState_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("zone");  // -1: no diagnosis
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("vpnConnected");
        QTest::addColumn<QString>("description");

        // Expected after the zone text when a diagnosis exists and the tunnel is up, but not
        // during a run, as the first row shows.
        const QString before = " Показан последний результат, полученный до подключения VPN.";
        QTest::newRow("running") << true << 1 << "" << true
                                 << "Проверяем DNS, TCP, TLS и ответы сайтов.";
        // The error is set on purpose: without a diagnosis, the hint to switch the tunnel off
        // takes precedence over the failure text. With the tunnel down, the next row shows the
        // error word for word.
        QTest::newRow("nothing yet, tunnel up")
            << false << -1 << "boom" << true
            << "Активный VPN маскирует ограничения провайдера. Отключите VPN и повторите "
               "проверку.";
        QTest::newRow("failed run") << false << -1 << "boom" << false << "boom";
        QTest::newRow("never ran") << false << -1 << "" << false << "Проверка ещё не выполнялась.";
        QTest::newRow("open")
            << false << 0 << "" << false
            << "Контрольные, нейтральные и ограничиваемые ресурсы в основном доступны.";
        QTest::newRow("rkn, tunnel up")
            << false << 1 << "" << true
            << "Нейтральные сервисы работают, а известные ограничиваемые ресурсы массово "
               "недоступны." +
                   before;
        QTest::newRow("whitelist")
            << false << 2 << "" << false
            << "Российские контрольные сервисы доступны, но большинство нейтральных и "
               "ограничиваемых внешних ресурсов не открывается.";
        QTest::newRow("partial")
            << false << 3 << "" << false
            << "Обнаружены смешанные признаки фильтрации. Результат может зависеть от оператора "
               "или состояния отдельных сайтов.";
        // An error beside an existing diagnosis is not shown; the zone's text stays.
        QTest::newRow("inconclusive, tunnel up")
            << false << 4 << "boom" << true
            << "Не работает достаточно контрольных сервисов, поэтому нельзя отличить фильтрацию "
               "от проблем соединения." +
                   before;
    }

    void descriptionForState() {
        QFETCH(bool, loading);
        QFETCH(int, zone);
        QFETCH(QString, error);
        QFETCH(bool, vpnConnected);
        QFETCH(QString, description);
        NetworkDiagnosisState state;
        state.loading = loading;
        if (zone >= 0) {
            state.diagnosis = diagnosisOf(static_cast<NetworkZone>(zone));
        }
        if (!error.isEmpty()) {
            state.error = error;
        }
        QCOMPARE(networkDescription(state, vpnConnected), description);
    }

    void barColourAndIconFollowTheZone_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("zone");  // -1: no diagnosis
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("icon");

        // The colour function sees the whole state and the icon function just the zone. A run over
        // an open result therefore changes the colour from green to orange while the icon remains
        // the globe.
        QTest::newRow("running over an old result") << true << 0 << "#ff6a00"
                                                    << "globe";
        QTest::newRow("nothing yet") << false << -1 << "#ff6a00"
                                     << "helpCircle";
        QTest::newRow("open") << false << 0 << "#22c55e"
                              << "globe";
        QTest::newRow("rkn") << false << 1 << "#ff6a00"
                             << "shieldQuestion";
        QTest::newRow("whitelist") << false << 2 << "#ef4444"
                                   << "lock";
        QTest::newRow("partial") << false << 3 << "#eab308"
                                 << "warning";
        QTest::newRow("inconclusive") << false << 4 << "#8a8a93"
                                      << "helpCircle";
    }

    void barColourAndIconFollowTheZone() {
        QFETCH(bool, loading);
        QFETCH(int, zone);
        QFETCH(QString, colour);
        QFETCH(QString, icon);
        NetworkDiagnosisState state;
        state.loading = loading;
        std::optional<NetworkZone> shownZone;
        if (zone >= 0) {
            shownZone = static_cast<NetworkZone>(zone);
            state.diagnosis = diagnosisOf(*shownZone);
        }
        QCOMPARE(networkStatusColor(state).name(), colour);
        QCOMPARE(networkIconName(shownZone), icon);
    }

    // The sheet is built once from the state at the moment it opens.
    void sheetSnapshot_data() {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("withDiagnosis");
        QTest::addColumn<bool>("vpnConnected");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("idle") << false << true << false << "Проверить снова" << true;
        QTest::newRow("never ran") << false << false << false << "Проверить снова" << true;
        QTest::newRow("running") << true << true << false << "Проверить снова" << false;
        QTest::newRow("tunnel up")
            << false << true << true << "Отключите VPN для проверки" << false;
        QTest::newRow("tunnel up, nothing yet")
            << false << false << true << "Отключите VPN для проверки" << false;
    }

    void sheetSnapshot() {
        QFETCH(bool, loading);
        QFETCH(bool, withDiagnosis);
        QFETCH(bool, vpnConnected);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        NetworkDiagnosisState state;
        state.loading = loading;
        if (withDiagnosis) {
            // 3 of 4 Russian, 2 of 4 neutral, none of 6 restricted, finished at 09:05 local.
            state.diagnosis = NetworkDiagnosis{NetworkZone::rknFiltered, resultsFor(3, 2, 0),
                                               QDateTime(QDate(2026, 3, 1), QTime(9, 5, 59))};
        }
        const QVariantMap sheet = networkSheetData(state, vpnConnected);
        QCOMPARE(sheet.value("title").toString(), "Состояние сети");
        QCOMPARE(sheet.value("description").toString(), networkDescription(state, vpnConnected));
        QCOMPARE(sheet.value("buttonLabel").toString(), button);
        QCOMPARE(sheet.value("buttonEnabled").toBool(), enabled);
        QCOMPARE(sheet.value("hasDiagnosis").toBool(), withDiagnosis);
        if (!withDiagnosis) {
            // Without a diagnosis the key is absent altogether, not present with an empty list.
            QVERIFY(!sheet.contains("rows"));
            return;
        }
        QCOMPARE(sheet.value("checkedAt").toString(), "Проверено 09:05");
        QStringList rows;
        for (const QVariant& row : sheet.value("rows").toList()) {
            rows << row.toMap().value("label").toString() + ": " +
                        row.toMap().value("text").toString();
        }
        QCOMPARE(rows, QStringList({"Российские сервисы: 3 из 4 доступны",
                                    "Нейтральные сервисы: 2 из 4 доступны",
                                    "Ограничиваемые сервисы: 0 из 6 доступны"}));
    }
};

// A core application is enough: it provides the event loop the polling needs, and the colour and
// texts are checked without a window. The moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(NetworkDiagnosisTest)
#include "tst_network_diagnosis.moc"
