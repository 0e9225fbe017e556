// The diagnosis' checks of one site against loopback stand-ins: a table of site behaviours and
// the verdicts they lead to, the snippet at its 2000-byte boundary, the encrypted resolver's
// answers, and a whole run through the app scope.

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <memory>

#include "diagnosis/network_diagnosis.h"
#include "platform/timers.h"
#include "scope/app_scope.h"
#include "support/diagnosis/diagnosis_stand_ins.h"
#include "support/manual_timers.h"
#include "support/platform_doubles.h"
#include "support/scripted_process_runner.h"
#include "vpn/vpn_service.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

// The verdict travels through test data columns and QFETCH as a QVariant, which needs the type
// known to Qt's meta-type system.
Q_DECLARE_METATYPE(qvarn::ProbeVerdict)

namespace {

using Target = DiagnosisEndpoints::Target;

// Which limit a row waits out, shortened so that it runs out quickly.
enum class Shortened { none, pageSteps, tlsHandshake };

// Limits that a loopback exchange never misses, but for the one a row needs to run out.
DiagnosisLimits loopbackLimits(Shortened shortened) {
    // Limits that are not shortened keep their defaults, so a row can only time out quickly at the
    // step it is about. A row that expects timeout or a TLS black hole has to name its limit, or
    // it waits out the default.
    DiagnosisLimits limits;
    if (shortened == Shortened::pageSteps) {
        limits.httpStep = 300ms;
    }
    if (shortened == Shortened::tlsHandshake) {
        limits.tlsHandshake = 300ms;
    }
    return limits;
}

// Port 0 lets the system pick a free port. The listener closes when the function returns, so a
// connection to the returned number finds nobody listening.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A site whose name both resolvers know, with the stand-ins' trust.
struct ProbeBed {
    ProbeBed() {
        for (const QString address : {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}) {
            resolver->set(address, {address});
        }
    }

    // Builds a fresh context on each call, so a test may change one without touching another. The
    // resolver is shared with the bed, so names set on it later are still seen. The target list is
    // emptied because these tests hand their target to the check directly.
    std::shared_ptr<const DiagnosisContext> context(DiagnosisLimits limits = {}) const {
        auto built = std::make_shared<DiagnosisContext>();
        built->endpoints.targets.clear();
        built->endpoints.dohUrl = doh.url();
        // Has to match the host in the register page script, which spells it partly in capitals.
        built->endpoints.regulatorHost = QStringLiteral("regulator.example");
        built->limits = limits;
        built->resolver = resolver;
        built->tls = standInClientTls();
        return built;
    }

    DohStandIn doh;
    std::shared_ptr<TableResolver> resolver = std::make_shared<TableResolver>();
};

Target targetAt(const QUrl& url, ProbeGroup group = ProbeGroup::neutral) {
    return Target{QStringLiteral("site"), url, group};
}

// Offsets in the block page scripts count bytes, not letters: in UTF-8 a Cyrillic letter takes
// two, so a marker of 15 such letters and a space is 31 bytes long.
QByteArray marker(const char* text) {
    return QByteArray(text);
}

// What arrives of a page through readSnippet.
QString snippetOf(const SiteStandIn& site) {
    QNetworkAccessManager client;
    // Keeps a proxy configured on the machine out of the loopback exchange.
    client.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(site.url());
    request.setSslConfiguration(standInClientTls());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = client.get(request);
    const QString snippet = await(NetworkDiagnosisNotifier::readSnippet(reply));
    // A held-open body never finishes by itself, so the reply is ended here. It belongs to the
    // local client and is deleted with it.
    reply->abort();
    return snippet;
}

}  // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope.
Q_DECLARE_METATYPE(Shortened)

class DiagnosisSiteChecksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        ProbeBed bed;
        QVERIFY(bed.doh.valid());
    }

    // The behaviour column is a position in the script list of the test function. A row and its
    // script have to be added, moved or removed together, since nothing else ties them to each
    // other.
    void siteBehaviourGivesVerdict_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<Shortened>("shortened");
        QTest::addColumn<ProbeVerdict>("verdict");
        const Shortened full = Shortened::none;
        const Shortened shortPage = Shortened::pageSteps;

        // Behaviour numbers index the scripts in siteBehaviourGivesVerdict.
        QTest::newRow("normal site") << 0 << full << ProbeVerdict::ok;
        QTest::newRow("block page, marker near the top") << 1 << full << ProbeVerdict::httpStub;
        QTest::newRow("block page, marker in capitals") << 2 << full << ProbeVerdict::httpStub;
        // The marker is 14 bytes long and starts at 1986, so it ends at exactly 1986 + 14 = 2000
        // and is read whole.
        QTest::newRow("marker ends just before byte 2000") << 3 << full << ProbeVerdict::httpStub;
        // Starting at 1990, the marker has only its first 10 bytes inside the limit, "blocked by",
        // and that does not count as a match.
        QTest::newRow("marker cut by byte 2000") << 4 << full << ProbeVerdict::ok;
        QTest::newRow("marker after byte 2000") << 5 << full << ProbeVerdict::ok;
        QTest::newRow("regulator's register page") << 6 << full << ProbeVerdict::httpStub;
        QTest::newRow("451 whatever the body") << 7 << full << ProbeVerdict::httpStub;
        QTest::newRow("redirect, not followed") << 8 << full << ProbeVerdict::ok;
        // The connection stands; the reset comes with the TLS greeting.
        QTest::newRow("reset on the TLS greeting") << 9 << full << ProbeVerdict::tlsBlock;
        QTest::newRow("untrusted certificate") << 10 << full << ProbeVerdict::tlsBlock;
        // The server accepts the connection and the TLS greeting, then stays silent, so only the
        // page step's limit can end the check.
        QTest::newRow("never answers the head") << 11 << shortPage << ProbeVerdict::timeout;
        QTest::newRow("body trickles") << 12 << shortPage << ProbeVerdict::timeout;
        // 2500 bytes arrive and the rest never does. The first 2000 are enough for a verdict, so
        // the normal limits apply and must not run out.
        QTest::newRow("2000 bytes, rest held back") << 13 << full << ProbeVerdict::ok;
        // With 1500 bytes the reader still waits for more, so the shortened page step ends the
        // check.
        QTest::newRow("less than 2000 bytes, then silence")
            << 14 << shortPage << ProbeVerdict::timeout;
        // The marker takes 24 bytes from offset 50 and the filler runs up to byte 1999, so the
        // last letter has one byte on each side of the limit. The broken letter must not spoil the
        // match on the marker before it.
        QTest::newRow("block page, cut character at the boundary")
            << 15 << full << ProbeVerdict::httpStub;
        // Qt reports these statuses as errors of the reply; the site answered all the same.
        QTest::newRow("400 with a short body") << 16 << full << ProbeVerdict::ok;
        QTest::newRow("407 with a short body") << 17 << full << ProbeVerdict::ok;
        QTest::newRow("418 with a short body") << 18 << full << ProbeVerdict::ok;
        // An error status does not exempt the body from the search for markers.
        QTest::newRow("400 with a marker") << 19 << full << ProbeVerdict::httpStub;
        QTest::newRow("TLS black hole") << 20 << Shortened::tlsHandshake << ProbeVerdict::tlsBlock;
        // The issuer is trusted here, so only the comparison of the host name can reject the
        // certificate.
        QTest::newRow("trusted certificate for another name")
            << 21 << full << ProbeVerdict::tlsBlock;
    }

    void siteBehaviourGivesVerdict() {
        QFETCH(int, behaviour);
        QFETCH(Shortened, shortened);
        QFETCH(ProbeVerdict, verdict);

        // The order is fixed by the behaviour numbers of the data rows, counted from 0 to 21.
        const QList<SiteScript> scripts = {
            SiteStandIn::normal(),
            SiteStandIn::blockPage(marker("доступ ограничен"), 100),
            SiteStandIn::blockPage(marker("ДОСТУП ОГРАНИЧЕН"), 100),
            SiteStandIn::blockPage(marker("blocked by rkn"), 1986),
            SiteStandIn::blockPage(marker("blocked by rkn"), 1990),
            SiteStandIn::blockPage(marker("доступ ограничен"), 2001),
            SiteStandIn::blockPage(marker("http://REGULATOR.example/org/register"), 10),
            SiteStandIn::unavailableForLegalReasons(),
            SiteStandIn::redirect(),
            SiteStandIn::resetOnHello(),
            SiteStandIn::badCertificate(),
            SiteStandIn::silentHead(),
            SiteStandIn::trickle(),
            SiteStandIn::holdOpen(pageWith("hello", 0, 2500)),
            SiteStandIn::holdOpen(pageWith("hello", 0, 1500)),
            // "заблокирован" early on, and a two-byte letter cut at byte 2000.
            SiteStandIn::blockPage(marker("заблокирован") + QByteArray(1999 - 50 - 24, 'a') + "д",
                                   50),
            SiteScript{.response = httpAnswer(400, "<h1>Bad request</h1>")},
            SiteScript{.response = httpAnswer(407, "<h1>Proxy authentication required</h1>")},
            SiteScript{.response = httpAnswer(418, "<h1>I'm a teapot</h1>")},
            SiteScript{.response = httpAnswer(400, "<h1>Ресурс заблокирован</h1>")},
            SiteStandIn::tlsBlackHole(),
            SiteStandIn::certificateForAnotherName(),
        };
        ProbeBed bed;
        SiteStandIn site(scripts.at(behaviour));
        QVERIFY2(site.valid(), qPrintable(site.error()));

        // The restricted group differs from the default of targetAt, so the comparison below shows
        // that the result carries the target's own group.
        const NetworkProbeResult result = await(NetworkDiagnosisNotifier::checkTarget(
            bed.context(loopbackLimits(shortened)), targetAt(site.url(), ProbeGroup::restricted)));
        // Compares names instead of enum values so that a mismatch prints readable words.
        QCOMPARE(probeVerdictName(result.verdict), probeVerdictName(verdict));
        QCOMPARE(result.group, ProbeGroup::restricted);
        // Every connection of the check is closed once it has its verdict.
        QTRY_COMPARE_WITH_TIMEOUT(site.openConnections(), 0, 2000);
    }

    void pageRequestIdentifiesItself() {
        ProbeBed bed;
        SiteStandIn site(SiteStandIn::normal());
        QVERIFY(site.valid());
        await(NetworkDiagnosisNotifier::checkTarget(bed.context(), targetAt(site.url())));

        // The TCP and TLS checks connect without a request; only the page step asks.
        QCOMPARE(site.accepted(), 3);
        // Three connections but one request head: the page step alone sends one.
        QCOMPARE(site.requestHeads().size(), 1);
        // Lowered because header names are case-insensitive, which is why the expected strings
        // below are in lower case too.
        const QByteArray head = site.requestHeads().first().toLower();
        QVERIFY2(head.startsWith("get / http/1.1\r\n"), head.constData());
        QVERIFY(head.contains("\r\nuser-agent: mozilla/5.0 qvarn network check\r\n"));
        QVERIFY(head.contains("\r\naccept: text/html,*/*;q=0.8\r\n"));
    }

    // The connections column tells how far a check went: 0 means the names alone settled it, 3
    // means that the TCP, TLS and page steps each connected once.
    void nameResolutionDecidesBeforeAnyConnection_data() {
        QTest::addColumn<bool>("systemKnows");
        QTest::addColumn<QString>("encryptedAnswer");  // empty: it does not know the name
        QTest::addColumn<ProbeVerdict>("verdict");
        QTest::addColumn<int>("connections");

        // A name that the encrypted resolver knows and the system does not is taken as blocked by
        // DNS; if neither knows it, the site counts as down.
        QTest::newRow("only the encrypted resolver answers")
            << false << "127.0.0.1" << ProbeVerdict::dnsBlock << 0;
        QTest::newRow("neither answers") << false << "" << ProbeVerdict::down << 0;
        // When the system answers, the encrypted answer is not compared with it.
        QTest::newRow("only the system answers") << true << "" << ProbeVerdict::ok << 3;
        QTest::newRow("the resolvers disagree") << true << "10.9.8.7" << ProbeVerdict::ok << 3;
    }

    void nameResolutionDecidesBeforeAnyConnection() {
        QFETCH(bool, systemKnows);
        QFETCH(QString, encryptedAnswer);
        QFETCH(ProbeVerdict, verdict);
        QFETCH(int, connections);

        ProbeBed bed;
        SiteStandIn site(SiteStandIn::normal());
        QVERIFY(site.valid());
        // "localhost" is the one name a test may resolve; the table resolver stands in for the
        // system and may refuse it.
        QUrl url = site.url();
        url.setHost(QStringLiteral("localhost"));
        if (systemKnows) {
            bed.resolver->set(QStringLiteral("localhost"), {QStringLiteral("127.0.0.1")});
        }
        if (!encryptedAnswer.isEmpty()) {
            bed.doh.setAddresses(QStringLiteral("localhost"), {encryptedAnswer});
        }

        const NetworkProbeResult result =
            await(NetworkDiagnosisNotifier::checkTarget(bed.context(), targetAt(url)));
        QCOMPARE(probeVerdictName(result.verdict), probeVerdictName(verdict));
        QCOMPARE(site.accepted(), connections);
        // Both resolvers are asked exactly once in every row, even when the system's answer alone
        // would have been enough.
        QCOMPARE(bed.resolver->asked(), QStringList{QStringLiteral("localhost")});
        QCOMPARE(bed.doh.requests().size(), 1);
    }

    // From the socket's error kind, never from its message: Qt's own texts never say "reset".
    void tcpFailureVerdictFollowsTheErrorKind_data() {
        QTest::addColumn<QAbstractSocket::SocketError>("error");
        QTest::addColumn<ProbeVerdict>("verdict");
        // A reset is the one kind in this table with a verdict of its own; the other four count as
        // the site being down.
        QTest::newRow("reset by the far side")
            << QAbstractSocket::RemoteHostClosedError << ProbeVerdict::tcpReset;
        QTest::newRow("refused") << QAbstractSocket::ConnectionRefusedError << ProbeVerdict::down;
        QTest::newRow("unreachable") << QAbstractSocket::NetworkError << ProbeVerdict::down;
        QTest::newRow("timed out") << QAbstractSocket::SocketTimeoutError << ProbeVerdict::down;
        QTest::newRow("name not found") << QAbstractSocket::HostNotFoundError << ProbeVerdict::down;
    }
    void tcpFailureVerdictFollowsTheErrorKind() {
        QFETCH(QAbstractSocket::SocketError, error);
        QFETCH(ProbeVerdict, verdict);
        QCOMPARE(probeVerdictName(tcpFailureVerdict(error)), probeVerdictName(verdict));
    }

    void refusedConnectionIsDown() {
        ProbeBed bed;
        // The address is one the bed's resolver knows, so the check gets past the name step and
        // the refusal at the TCP step gives the verdict.
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/").arg(closedPort()));
        const NetworkProbeResult result =
            await(NetworkDiagnosisNotifier::checkTarget(bed.context(), targetAt(url)));
        QCOMPARE(probeVerdictName(result.verdict), QStringLiteral("down"));
    }

    void siteLimitEndsAStalledCheckAsTimeout() {
        ProbeBed bed;
        SiteStandIn site(SiteStandIn::silentHead());
        QVERIFY(site.valid());
        DiagnosisLimits limits;
        // Bounds the check of the site as a whole, not a single step. The silent server holds the
        // check in its page step until this limit ends it, and checkTargetSafely turns that into a
        // timeout that keeps the target's group.
        limits.site = 200ms;
        const NetworkProbeResult result = await(NetworkDiagnosisNotifier::checkTargetSafely(
            bed.context(limits), targetAt(site.url(), ProbeGroup::control)));
        QCOMPARE(result, (NetworkProbeResult{ProbeGroup::control, ProbeVerdict::timeout}));
    }

    void snippetStopsAtTwoThousandBytes_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("heldOpen");
        QTest::addColumn<QString>("snippet");

        QTest::newRow("short body whole")
            << QByteArray("привет") << false << QStringLiteral("привет");
        QTest::newRow("long body cut")
            << QByteArray(5000, 'b') << false << QString(2000, QLatin1Char('b'));
        // The first "д" occupies bytes 1999 and 2000 counted from zero, so only its first half is
        // read. The lone byte decodes to one replacement character instead of being dropped.
        QTest::newRow("two-byte letter cut at the boundary")
            << QByteArray(1999, 'c') + "дд" << false
            << QString(1999, QLatin1Char('c')) + QChar(QChar::ReplacementCharacter);
        // Here 1998 + 2 = 2000, so the first "д" is complete and the second is left out entirely.
        QTest::newRow("two-byte letter ending at the boundary")
            << QByteArray(1998, 'c') + "дд" << false
            << QString(1998, QLatin1Char('c')) + QStringLiteral("д");
        // The body never ends; the snippet does not wait for it.
        QTest::newRow("rest never sent")
            << QByteArray(2400, 'e') << true << QString(2000, QLatin1Char('e'));
    }

    void snippetStopsAtTwoThousandBytes() {
        QFETCH(QByteArray, body);
        QFETCH(bool, heldOpen);
        QFETCH(QString, snippet);

        // A held-open script sends the body and keeps the connection, while the other answers
        // normally with status 200.
        SiteStandIn site(heldOpen ? SiteStandIn::holdOpen(body)
                                  : SiteScript{.response = httpAnswer(200, body)});
        QVERIFY(site.valid());
        QCOMPARE(snippetOf(site), snippet);
    }

    // The table separates two outcomes: an answer that can be read but offers no address gives an
    // empty set, while one that cannot be read as a JSON object is an error.
    void encryptedResolverAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("addresses");

        QTest::newRow("A records")
            << 200
            << QByteArray(R"({"Status":0,"Answer":[{"name":"x","type":1,"data":"10.0.0.1"},)"
                          R"({"name":"x","type":1,"data":"10.0.0.2"}]})")
            << false << QStringList{"10.0.0.1", "10.0.0.2"};
        // One entry of seven qualifies, having the number 1 as type and a string as data. The
        // others are an alias, a type given as text, an address given as a number, a bare string,
        // an array and an AAAA record. Unfit entries are passed over without failing the answer.
        QTest::newRow("only A records with text data")
            << 200
            << QByteArray(
                   R"({"Answer":[{"type":5,"data":"alias.example."},)"
                   R"({"type":1,"data":"10.0.0.3"},{"type":"1","data":"10.0.0.4"},)"
                   R"({"type":1,"data":167772165},"10.0.0.6",[1],{"type":28,"data":"::1"}]})")
            << false << QStringList{"10.0.0.3"};
        QTest::newRow("no answer list")
            << 200 << QByteArray(R"({"Status":3})") << false << QStringList{};
        // The body holds a valid record, so the empty result shows that the status is decided on
        // first.
        QTest::newRow("status other than 200")
            << 503 << QByteArray(R"({"Answer":[{"type":1,"data":"10.0.0.1"}]})") << false
            << QStringList{};
        // The byte C3 opens a two-byte sequence and 28 cannot continue one. The text is otherwise
        // well-formed JSON, so the strict decoding is what fails here.
        QTest::newRow("malformed UTF-8")
            << 200 << QByteArray("{\"Answer\":[],\"Comment\":\"\xC3\x28\"}") << true
            << QStringList{};
        QTest::newRow("not an object")
            << 200 << QByteArray(R"([{"type":1,"data":"10.0.0.1"}])") << true << QStringList{};
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << true << QStringList{};
    }

    void encryptedResolverAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(QStringList, addresses);

        ProbeBed bed;
        bed.doh.set(QStringLiteral("site.example"), DohStandIn::Answer{status, body});
        // runTask hands back the error as part of the outcome, so failing and succeeding rows
        // share one path. The value is read only when no error is expected.
        const TaskOutcome<QSet<QString>> outcome = runTask(
            NetworkDiagnosisNotifier::resolveDoh(bed.context(), QStringLiteral("site.example")));
        QVERIFY(outcome.finished);
        QCOMPARE(static_cast<bool>(outcome.error), fails);
        if (!fails) {
            // Compared as sets, so the order of the records does not matter.
            QCOMPARE(*outcome.value, QSet<QString>(addresses.begin(), addresses.end()));
        }

        QCOMPARE(bed.doh.requests().size(), 1);
        const ServerRequest request = bed.doh.requests().first();
        QCOMPARE(request.path, QStringLiteral("/dns-query"));
        QCOMPARE(request.query.queryItemValue("name"), QStringLiteral("site.example"));
        QCOMPARE(request.query.queryItemValue("type"), QStringLiteral("A"));
        QCOMPARE(request.header("accept"), QByteArray("application/dns-json"));
    }

    void encryptedResolverThatNeverAnswersFails() {
        ProbeBed bed;
        SiteStandIn silent(SiteStandIn::silentHead());
        QVERIFY(silent.valid());
        // The object behind the const pointer was created non-const, so it may be modified, and
        // this context is used by nothing but this test.
        auto context = std::const_pointer_cast<DiagnosisContext>(bed.context());
        context->endpoints.dohUrl = silent.url().resolved(QUrl("/dns-query"));
        context->limits.dohStep = 200ms;
        const TaskOutcome<QSet<QString>> outcome =
            runTask(NetworkDiagnosisNotifier::resolveDoh(context, QStringLiteral("x.example")));
        QVERIFY(outcome.finished);
        QVERIFY(outcome.error);
        // Giving up must also drop the connection; otherwise the silent server would still hold
        // it.
        QTRY_COMPARE_WITH_TIMEOUT(silent.openConnections(), 0, 2000);
    }

    // The whole run through the app scope, arranged as a filtered network: every site and the
    // resolvers are loopback stand-ins, and the system resolver is only ever asked for them.
    void runOverTheScopeClassifiesTheNetwork() {
        // The service is one instance for the whole process, so the scope would meet whatever was
        // set up before. The scripted runner and recording sleeper keep it from starting programs
        // or waiting.
        VpnService::resetInstance(
            VpnPlatform{.processRunner = std::make_shared<ScriptedProcessRunner>(),
                        .sleeper = std::make_shared<RecordingSleeper>()});
        ProbeBed bed;
        // Declared ahead of the scope, so the sites are destroyed after it and outlast checks
        // still under way. Holding them by pointer lets the vector grow without moving a listening
        // server.
        std::vector<std::unique_ptr<SiteStandIn>> sites;
        DiagnosisEndpoints endpoints;
        endpoints.dohUrl = bed.doh.url();
        // The built-in targets keep their names and groups, and only their URLs are redirected.
        // The run therefore has the usual make-up of groups but reaches loopback alone.
        for (Target& target : endpoints.targets) {
            sites.push_back(std::make_unique<SiteStandIn>(
                target.group == ProbeGroup::restricted
                    ? SiteStandIn::blockPage("Доступ к запрашиваемому ресурсу ограничен", 40)
                    : SiteStandIn::normal()));
            QVERIFY(sites.back()->valid());
            target.url = sites.back()->url();
        }
        auto timers = std::make_shared<ManualTimers>();
        auto clock = std::make_shared<FakeClock>();
        AppScopeOverrides overrides;
        overrides.timers = timers;
        overrides.clock = clock;
        overrides.tlsConfiguration = standInClientTls();
        overrides.diagnosisEndpoints = endpoints;
        overrides.hostResolver = bed.resolver;
        AppScope scope(overrides);

        NetworkDiagnosisNotifier& diagnosis = scope.networkDiagnosisProvider();
        // Obtaining the notifier starts no check by itself but arms a zero-delay timer. With
        // manual timers the run begins only when the test fires it.
        QCOMPARE(timers->armed(), (QList<ManualTimers::Armed>{{0ms, false}}));
        QVERIFY(timers->fire());
        QVERIFY(diagnosis.loading());
        QTRY_VERIFY_WITH_TIMEOUT(!diagnosis.loading(), 20'000);

        QVERIFY(diagnosis.state().diagnosis);
        const NetworkDiagnosis& result = *diagnosis.state().diagnosis;
        // Follows from the two counts below: all control sites work while no restricted one does.
        QCOMPARE(networkZoneName(result.zone), QStringLiteral("rknFiltered"));
        QCOMPARE(result.results.size(), 14);
        // Results come back in the order of the targets, whichever check finishes first.
        for (qsizetype i = 0; i < 14; ++i) {
            QCOMPARE(result.results[i].group, endpoints.targets[i].group);
        }
        QCOMPARE(result.working(ProbeGroup::control), 4);
        QCOMPARE(result.working(ProbeGroup::restricted), 0);
        // The clock is a fake that the test does not advance, so exact equality holds.
        QCOMPARE(result.finishedAt, clock->now());
        // Reduced to a set because the same address is asked for once per site. Any other entry
        // would mean that a real host name had reached the resolver.
        const QStringList asked = bed.resolver->asked();
        QCOMPARE(QSet<QString>(asked.begin(), asked.end()),
                 QSet<QString>{QStringLiteral("127.0.0.1")});
        // One request head per site shows that each check got as far as its page step and was not
        // repeated.
        for (const auto& site : sites) {
            QCOMPARE(site->requestHeads().size(), 1);
        }
        // Ends the process-wide instance so that it does not go on holding this test's doubles.
        VpnService::clearInstance();
    }
};

QTEST_GUILESS_MAIN(DiagnosisSiteChecksTest)
#include "tst_diagnosis_site_checks.moc"
