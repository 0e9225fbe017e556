// The referral screen's state against the backend stand-in: the fields it shows, the copy and
// share actions, and a failed fetch.

#include <QTest>
#include <memory>

#include "platform/clipboard.h"
#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/referral/referral_screen.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Signs in an account, puts recording doubles into the overrides and then builds the scope, so
// what the screen opens or copies lands in objects the tests can read. The default initialisers of
// the members run before the constructor body, which is why the doubles already exist when the
// body hands them over.
struct Fixture : ScopeFixture {
    Fixture() {
        // The three numbers differ, so a field filled from the wrong one is noticed: 5 invited, 3
        // bought, and a bonus of 3 × 7 = 21 days.
        signIn({.email = "friend@example.test",
                .password = "secret1",
                .referralCode = "QV7AB",
                .invitedCount = 5,
                .convertedCount = 3,
                .rewardDays = 7});
        // Both doubles must be in the overrides before build(); the fixture keeps its own shared
        // pointer to each, so a test reads the same object the screen writes to.
        overrides.urlOpener = opener;
        overrides.clipboard = clipboard;
        build();
    }
    // Opens a new screen and waits for its fetch.
    bool show() {
        // Assigning drops the screen of an earlier call, so a second show() starts over with a new
        // state and its own fetch.
        screen = std::make_unique<ReferralScreenState>();
        screen->attach(*scope, ui);
        // True as soon as the status leaves "loading", which a failed fetch does too; callers
        // check the status themselves.
        return spinUntil([this] { return screen->status() != "loading"; });
    }

    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    RecordingUiHost ui;
    // Declared after the UI host it is attached to, so it is destroyed first.
    std::unique_ptr<ReferralScreenState> screen;
};

}  // namespace

class TestReferralScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> f;

private Q_SLOTS:
    // Runs before every test function and every data row, so clipboard, snacks and request counts
    // start empty; a failed check here keeps that test function from running.
    void init() {
        f = std::make_unique<Fixture>();
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
    }
    void cleanup() { f.reset(); }

    void bonusIsPurchasesTimesRewardDays_data() {
        QTest::addColumn<qint64>("converted");
        QTest::addColumn<qint64>("reward");
        QTest::addColumn<QString>("bonus");
        QTest::newRow("3 × 7") << qint64(3) << qint64(7) << "21д";
        QTest::newRow("nobody bought") << qint64(0) << qint64(7) << "0д";
    }
    void bonusIsPurchasesTimesRewardDays() {
        QFETCH(qint64, converted);
        QFETCH(qint64, reward);
        QFETCH(QString, bonus);
        // The text is worked out from the record alone, so no screen or fetch takes part; only the
        // two factors are set.
        ReferralInfo info;
        info.converted_count = converted;
        info.reward_days = reward;
        QCOMPARE(referralBonusText(info), bonus);
    }

    void theRecordFillsEveryField() {
        QVERIFY(f->show());
        QCOMPARE(f->screen->status(), QString("loaded"));
        QCOMPARE(f->screen->code(), QString("QV7AB"));
        QVERIFY(f->screen->shareUrl().endsWith("?start=ref_QV7AB"));
        QCOMPARE(f->screen->rewardLine(), QString("+7 дней подписки бесплатно"));
        QCOMPARE(f->screen->invited(), QString("5"));
        QCOMPARE(f->screen->converted(), QString("3"));
        QCOMPARE(f->screen->bonus(), QString("21д"));
        QCOMPARE(f->screen->rewardStep(),
                 QString("Когда он купит первую подписку, мы автоматически добавим тебе +7 дней."));
    }

    void copyingPutsTheTextOnTheClipboardAndSaysSo_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("snack");
        QTest::newRow("code") << "code"
                              << "Код скопирован";
        QTest::newRow("link") << "link"
                              << "Ссылка скопирована";
    }
    void copyingPutsTheTextOnTheClipboardAndSaysSo() {
        QFETCH(QString, field);
        QFETCH(QString, snack);
        QVERIFY(f->show());
        if (field == "code") {
            f->screen->copyCode();
            // Compared with the screen's own value; that this value is right is checked in
            // theRecordFillsEveryField().
            QCOMPARE(f->clipboard->text(), f->screen->code());
        } else {
            f->screen->copyLink();
            QCOMPARE(f->clipboard->text(), f->screen->shareUrl());
        }
        // Comparing the whole list also proves that one copy gives exactly one message.
        QCOMPARE(f->ui.snacks, QStringList{snack});
    }

    void shareHandsTheBotLinkOver() {
        QVERIFY(f->show());
        f->screen->share();
        QCOMPARE(f->opener->opened.size(), 1);
        // The link is only recorded, never launched, so its text can be examined here.
        QVERIFY(f->opener->opened[0].toString().contains("/share?url="));
        QVERIFY(f->ui.snacks.isEmpty());
    }

    void aLinkTheGuardRefusesIsNotOpened() {
        // The answer is a well-formed 200, so the fetch itself succeeds and the refusal can only
        // show when share() is called.
        f->bed.backend.scriptFault("/me/referral",
                                   Fault::answer(200, {{"code", "X"},
                                                       {"share_url", "https://127.0.0.1/x"},
                                                       {"bot_url", "http://127.0.0.1/x"},
                                                       {"invited_count", 0},
                                                       {"converted_count", 0},
                                                       {"reward_days", 7}}));
        QVERIFY(f->show());
        f->screen->share();
        QVERIFY(f->opener->opened.isEmpty());
        QCOMPARE(f->ui.snacks, QStringList{"Не удалось открыть Telegram"});
    }

    void aFailedFetchShowsTheErrorAndReopeningFetchesAgain() {
        // once() limits the fault to the first request; the second show() then gets the real
        // record.
        f->bed.backend.scriptFault("/me/referral",
                                   Fault::answer(500, {{"detail", "Referral off"}}).once());
        QVERIFY(f->show());
        QCOMPARE(f->screen->status(), QString("error"));
        QCOMPARE(f->screen->errorLine(),
                 QString("Ошибка: QVApiException(500, Internal Server Error)"));
        QVERIFY(f->show());
        QCOMPARE(f->screen->status(), QString("loaded"));
        // One request for each show(): the failed result is neither retried behind the test's back
        // nor reused by the second screen.
        QCOMPARE(f->bed.backend.requestsTo("/me/referral").size(), 2);
    }
};

QTEST_MAIN(TestReferralScreen)
#include "tst_referral_screen.moc"
