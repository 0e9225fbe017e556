// The Telegram link card on its own, against the backend stand-in: the code it shows, its
// 2-second checks of the account and the snack once the bot has linked it.

#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "api/client.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/settings/link_telegram_card.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;

class TestLinkTelegramCard : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::shared_ptr<RecordingUrlOpener> opener;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<RecordingUiHost> ui;
    std::unique_ptr<LinkTelegramCardState> card;
    qint64 accountId = 0;

    qsizetype requests(const QString& path) const { return bed->backend.requestsTo(path).size(); }

    // Lets the held wait go and runs the loop until that tick's account reload has ended.
    void tickOnce() {
        QSignalSpy reloads(&scope->sessionProvider(), &SessionNotifier::stateChanged);
        sleeper->release();
        QVERIFY(spinUntil([&] { return reloads.count() > 0; }));
    }

private Q_SLOTS:
    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Account account;
        account.email = "ann@example.com";
        account.password = "correct-horse";
        accountId = bed->backend.addAccount(account);
        bed->signIn(accountId);

        sleeper = std::make_shared<RecordingSleeper>();
        sleeper->setHold(true);
        opener = std::make_shared<RecordingUrlOpener>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        overrides.sleeper = sleeper;
        overrides.urlOpener = opener;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        scope = std::make_unique<AppScope>(overrides);
        ui = std::make_unique<RecordingUiHost>();
        card = std::make_unique<LinkTelegramCardState>();
        card->attach(*scope, *ui);
    }

    void cleanup() {
        // The card goes first, so the timer's last wait ends into nothing.
        card.reset();
        sleeper->setHold(false);
        sleeper->release();
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 0; }));
        ui.reset();
        scope.reset();
        bed.reset();
    }

    void theCodeShowsAndTheSnackFollowsTheLink() {
        card->tap();
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 1; }));
        const QString code = bed->backend.lastTelegramCode();
        QCOMPARE(card->code(), std::optional<QString>(code));
        QVERIFY(card->busy());
        QCOMPARE(opener->opened.size(), 1);
        QCOMPARE(opener->opened.first().toString(), bed->backend.baseUrl() + "/bot?start=" + code);

        // A failed check and a check before the bot linked the account change nothing.
        bed->backend.scriptFault("/me", Fault::dropped().once());
        tickOnce();
        tickOnce();
        QVERIFY(card->busy());
        QVERIFY(card->code());
        QVERIFY(ui->snacks.isEmpty());

        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        tickOnce();

        QCOMPARE(ui->snacks, QStringList({"Telegram привязан"}));
        QVERIFY(!card->busy());
        QVERIFY(!card->code());
        QVERIFY(!card->timerRunning());
        QVERIFY(scope->sessionProvider().telegramLinked());
        // The timer had already started its next wait when the link was seen.
        QCOMPARE(sleeper->durations(), QList<qint64>({2000, 2000, 2000, 2000}));

        // The timer is gone: nothing checks any more.
        const qsizetype accountReads = requests("/me");
        sleeper->release();
        QTest::qWait(50);
        QCOMPARE(requests("/me"), accountReads);
    }

    void tapsWhileStartingOrWaitingAreIgnored() {
        card->tap();
        QVERIFY(card->busy());
        card->tap();  // still starting
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 1; }));
        card->tap();  // waiting for the bot
        QCOMPARE(requests("/auth/link/start"), 1);
    }

    // The bot link goes through the link guard: one it refuses is never opened and nothing
    // waits for a link that cannot come.
    void aBotLinkTheGuardRefusesIsNotOpened() {
        bed->backend.scriptFault("/auth/link/start",
                                 Fault::answer(200, {{"code", "C0DE"},
                                                     {"bot_url", "ms-settings:privacy"},
                                                     {"expires_at", "2099-01-01T00:00:00Z"}})
                                     .once());
        awaitTask(card->start());

        QVERIFY(opener->opened.isEmpty());
        QCOMPARE(card->error(), std::optional<QString>("Bad state: Не удалось открыть Telegram"));
        QVERIFY(!card->busy());
        QVERIFY(!card->code());
        QVERIFY(!card->timerRunning());
    }

    void aFailedStartShowsItsTextAndCanBeTappedAgain() {
        bed->backend.scriptFault("/auth/link/start",
                                 Fault::html(500, "<h1>down</h1>").limitedTo(2));
        const auto direct = failureOf<HttpRequestError>(bed->client->authLinkStart());
        QVERIFY(direct);

        awaitTask(card->start());
        QCOMPARE(card->error(), std::optional<QString>(QString::fromUtf8(direct->what())));
        QVERIFY(!card->busy());
        QVERIFY(!card->code());
        QVERIFY(!card->timerRunning());
        QVERIFY(opener->opened.isEmpty());

        card->tap();
        QVERIFY(spinUntil([&] { return card->code().has_value(); }));
        QVERIFY(!card->error());
    }

    void removingTheCardStopsTheChecks() {
        card->tap();
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 1; }));
        QVERIFY(bed->backend.confirmTelegramCode(bed->backend.lastTelegramCode(),
                                                 bed->backend.botIdentity()));
        card.reset();
        sleeper->release();
        QTest::qWait(50);
        QCOMPARE(requests("/me"), 0);
        QVERIFY(ui->snacks.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLinkTelegramCard)
#include "tst_link_telegram_card.moc"
