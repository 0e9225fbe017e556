// The subscription screen's state against the backend stand-in: the remaining days, the plan
// cards and the preselection, the purchase with its three outcomes, the confirmation when the
// user comes back from Telegram, and the renewal reminder.

#include <QTest>
#include <memory>

#include "api/http_client.h"
#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "scope/app_scope.h"
#include "screens/subscription/subscription_screen.h"
#include "session/session.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"

using namespace qvarn;
using namespace qvarn::test;

namespace {

// Sets only the fields these tests depend on; the rest of the DTO keeps its defaults.
PlanDto plan(const QString& code, const QString& title, int days, int stars) {
    PlanDto dto;
    dto.code = code;
    dto.title = title;
    dto.duration_days = days;
    dto.price_stars = stars;
    return dto;
}

// The code doubles as the title, since the purchase label tests need only the code to tell a
// renewal from a change of plan.
SubscriptionDto subscriptionTo(const QString& code) {
    SubscriptionDto dto;
    dto.plan_code = code;
    dto.plan_title = code;
    return dto;
}

// A running subscription set on the stand-in after the account was made.
backend::Subscription running(const QString& code, const QString& title) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return {.id = 900,
            .planCode = code,
            .planTitle = title,
            .startsAt = now,
            .endsAt = now.addDays(30)};
}

// A signed-in account, three plans and an unattached screen. Tests that alter the account or
// script a fault do so between construction and show(), so that the first load already sees it.
struct Fixture : ScopeFixture {
    explicit Fixture(bool subscribed) {
        std::optional<backend::Subscription> subscription;
        if (subscribed) {
            // No dates are given here; the tests expect such a subscription to have 30 days left.
            subscription = backend::Subscription{.planCode = "m1", .planTitle = "1 месяц"};
        }
        signIn(
            {.email = "buyer@example.test", .password = "secret1", .subscription = subscription});
        // Added out of order, with the year before the quarter, so that a test can tell whether
        // the screen sorts its cards.
        bed.backend.addPlan({0, "m1", "1 месяц", 30, 0, 100});
        bed.backend.addPlan({0, "y1", "1 год", 360, 0, 960});
        bed.backend.addPlan({0, "q3", "3 месяца", 90, 0, 270});
        // Goes into the overrides before build(), so that the scope uses the recorder and no
        // browser is opened.
        overrides.urlOpener = opener;
        build();
        screen = std::make_unique<SubscriptionScreenState>();
    }

    // Restores the session, opens the screen with the route's plan and waits for the plans.
    bool show(std::optional<QString> routePlan = std::nullopt) {
        if (!awaitTask(scope->sessionProvider().bootstrap())) {
            return false;
        }
        screen->setPlan(routePlan);
        screen->attach(*scope, ui);
        return spinUntil([this] { return screen->plansStatus() != "loading"; });
    }
    // Reads the session's copy of the account, not the backend's, so a change shows here only
    // after a reload. It needs a signed-in session, as me is dereferenced unchecked.
    std::optional<SubscriptionDto> current() const {
        return scope->sessionProvider().state().me->subscription;
    }
    // The tests compare this count before and after an action to see whether the account was
    // reloaded.
    qsizetype meRequests() const { return bed.backend.requestsTo("/me", "GET").size(); }
    // The user pays the last invoice in Telegram.
    void pay() { QVERIFY(bed.backend.completePayment(bed.backend.invoices().last().payload)); }

    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    RecordingUiHost ui;
    // Last member, so it is destroyed before the host, the opener and the scope in the base.
    std::unique_ptr<SubscriptionScreenState> screen;
};

}  // namespace

class TestSubscriptionScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> f;

    // A second call in one test builds the new fixture before the old one is destroyed. The
    // QVERIFY lines return from this helper only, not from the test that called it.
    void open(bool subscribed, std::optional<QString> routePlan = std::nullopt) {
        f = std::make_unique<Fixture>(subscribed);
        QVERIFY2(f->started, qPrintable(f->bed.backend.errorString()));
        QVERIFY(f->show(routePlan));
    }

private Q_SLOTS:
    void cleanup() { f.reset(); }

    // Whole hours, cut, then days rounded up; nothing below zero.
    void daysLeftCountsStartedDays_data() {
        QTest::addColumn<qint64>("secondsAhead");
        QTest::addColumn<int>("days");
        QTest::newRow("36 h") << qint64(36 * 3600) << 2;
        QTest::newRow("23 h") << qint64(23 * 3600) << 1;
        QTest::newRow("exactly 24 h") << qint64(24 * 3600) << 1;
        QTest::newRow("24 h 59 min") << qint64(24 * 3600 + 59 * 60) << 1;
        QTest::newRow("25 h") << qint64(25 * 3600) << 2;
        QTest::newRow("59 min: no whole hour") << qint64(59 * 60) << 0;
        QTest::newRow("passed") << qint64(-5 * 3600) << 0;
    }
    void daysLeftCountsStartedDays() {
        QFETCH(qint64, secondsAhead);
        QFETCH(int, days);
        const QDateTime now(QDate(2027, 1, 10), QTime(12, 0));
        QCOMPARE(subscriptionDaysLeft(now, now.addSecs(secondsAhead)), days);
    }

    // 36 hours after noon on 10 January is midnight at the start of 12 January, which explains the
    // date; the day count is the 2 from the table above.
    void remainingLineNamesDaysAndDate() {
        const QDateTime now(QDate(2027, 1, 10), QTime(12, 0));
        QCOMPARE(subscriptionRemainingLine(now, now.addSecs(36 * 3600)),
                 QString("Ещё 2 дн. · до 12 Jan 2027"));
    }

    // The verb depends on the current plan's code: none gives "Выбрать", the same code "Продлить
    // на", another code "Перейти на".
    void purchaseVerbFollowsTheSubscription_data() {
        QTest::addColumn<QString>("currentCode");
        QTest::addColumn<QString>("label");
        QTest::newRow("no subscription") << QString() << "Выбрать 3 месяца · 270 ⭐";
        QTest::newRow("same plan") << "q3"
                                   << "Продлить на 3 месяца · 270 ⭐";
        QTest::newRow("other plan") << "m1"
                                    << "Перейти на 3 месяца · 270 ⭐";
    }
    void purchaseVerbFollowsTheSubscription() {
        QFETCH(QString, currentCode);
        QFETCH(QString, label);
        const std::optional<SubscriptionDto> current =
            currentCode.isEmpty() ? std::nullopt : std::optional(subscriptionTo(currentCode));
        // The title is passed with a capital letter and expected in lower case, because it stands
        // in the middle of the sentence.
        QCOMPARE(purchaseLabel(plan("q3", "3 Месяца", 90, 270), current), label);
    }

    // A backend title is inserted once, never read as a pattern itself.
    void aTitleWithAPlaceholderStaysAsWritten() {
        QCOMPARE(purchaseLabel(plan("p1", "Промо %1", 90, 270), std::nullopt),
                 QString("Выбрать промо %1 · 270 ⭐"));
    }

    // The 100/270/960 set: monthly 100, 90 and 80 stars.
    void planCardsShowPriceBadgesAndSavings_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("monthly");
        QTest::addColumn<QString>("savings");
        QTest::addColumn<bool>("popular");
        QTest::addColumn<bool>("best");
        QTest::newRow("month") << 0 << "100 ⭐ в месяц" << QString() << false << false;
        QTest::newRow("quarter") << 1 << "90 ⭐ в месяц"
                                 << "Экономия 10%" << true << false;
        QTest::newRow("year") << 2 << "80 ⭐ в месяц"
                              << "Экономия 20%" << false << true;
    }
    void planCardsShowPriceBadgesAndSavings() {
        QFETCH(int, index);
        QFETCH(QString, monthly);
        QFETCH(QString, savings);
        QFETCH(bool, popular);
        QFETCH(bool, best);
        const QList<PlanDto> sorted = {plan("a", "Месяц", 30, 100), plan("b", "Квартал", 90, 270),
                                       plan("c", "Год", 360, 960)};
        // The card needs the whole list besides its own plan, since savings and badges come from
        // comparing plans.
        const QVariantMap card = planCardData(sorted[index], sorted);
        QCOMPARE(card["price"].toString(), QString::number(sorted[index].price_stars) + " ⭐");
        QCOMPARE(card["monthly"].toString(), monthly);
        QCOMPARE(card["savings"].toString(), savings);
        QCOMPARE(card["popular"].toBool(), popular);
        QCOMPARE(card["bestValue"].toBool(), best);
    }

    // A duration of 0 would be a division by zero in the monthly price; the card shows 0 instead,
    // although the plan costs 50.
    void aPlanWithoutDurationCostsNothingPerMonth() {
        const QList<PlanDto> plans = {plan("z", "Пробный", 0, 50)};
        QCOMPARE(planCardData(plans[0], plans)["monthly"].toString(), QString("0 ⭐ в месяц"));
    }

    // A route plan wins if it exists. Otherwise a subscriber gets the next longer plan, here q3
    // with 90 days after m1 with 30, and a user without a subscription the plan closest to 90
    // days.
    void preselectionFollowsTheRouteThenTheDefault_data() {
        QTest::addColumn<bool>("subscribed");
        QTest::addColumn<QString>("routePlan");
        QTest::addColumn<QString>("selected");
        QTest::newRow("route plan wins over the next longer") << true << "q3"
                                                              << "q3";
        QTest::newRow("unknown route plan: next longer") << true << "gone"
                                                         << "q3";
        QTest::newRow("no route plan, no subscription: closest to 90")
            << false << QString() << "q3";
        QTest::newRow("route plan without subscription") << false << "y1"
                                                         << "y1";
    }
    void preselectionFollowsTheRouteThenTheDefault() {
        QFETCH(bool, subscribed);
        QFETCH(QString, routePlan);
        QFETCH(QString, selected);
        // An empty column stands for a route without a plan and is passed as nullopt, not as an
        // empty code.
        open(subscribed, routePlan.isEmpty() ? std::nullopt : std::optional(routePlan));
        QCOMPARE(f->screen->plansStatus(), QString("loaded"));
        QCOMPARE(f->screen->selectedPlan()->code, selected);
        QStringList codes;
        for (const QVariant& card : f->screen->planCards()) {
            codes.append(card.toMap()["code"].toString());
        }
        // Ordered by duration, although the fixture added y1 before q3.
        QCOMPARE(codes, (QStringList{"m1", "q3", "y1"}));
        QCOMPARE(f->screen->selectedPlanCode(), selected);
    }

    // There is no plan longer than y1, so the current one stays selected and the button speaks of
    // renewal. Picking the shorter m1 by hand turns the label into a change of plan.
    void theLongestCurrentPlanIsPreselectedForRenewal() {
        f = std::make_unique<Fixture>(false);
        QVERIFY(f->started);
        // Set on the backend before show(), so that restoring the session already brings this
        // subscription.
        f->bed.backend.account(f->account)->subscription = running("y1", "1 год");
        QVERIFY(f->show());
        QCOMPARE(f->screen->selectedPlan()->code, QString("y1"));
        QVERIFY(f->screen->selectedPurchaseLabel().startsWith("Продлить на"));
        f->screen->selectPlan("m1");
        QCOMPARE(f->screen->selectedPurchaseLabel(), QString("Перейти на 1 месяц · 100 ⭐"));
    }

    void heroOrCardFollowTheAccount() {
        open(true);
        QVERIFY(f->screen->hasSubscription());
        QCOMPARE(f->screen->heading(), QString("Продлить на выгодный срок"));
        // Only the start is compared, since the end date moves with the day of the run. The
        // seconds already gone leave 719 whole hours, which still round up to 30 days.
        QVERIFY(f->screen->remainingLine().startsWith("Ещё 30 дн. · до "));
        open(false);
        QVERIFY(!f->screen->hasSubscription());
        QCOMPARE(f->screen->heading(), QString("Выберите срок"));
    }

    void failedPlansOfferAnotherTry() {
        f = std::make_unique<Fixture>(false);
        QVERIFY(f->started);
        // once() limits the fault to one answer, so the retry below reaches the real plans.
        f->bed.backend.scriptFault("/plans", Fault::answer(503, {{"detail", "down"}}).once());
        // show() succeeds here as well, because "error" also ends the loading.
        QVERIFY(f->show());
        QCOMPARE(f->screen->plansStatus(), QString("error"));
        QCOMPARE(f->screen->plansError(), QString("QVApiException(503, Service Unavailable)"));
        QVERIFY(!f->screen->hasSelection());
        f->screen->retryPlans();
        QVERIFY(spinUntil([&] { return f->screen->plansStatus() == "loaded"; }));
        QVERIFY(f->screen->hasSelection());
    }

    void aLinkedInvoiceOpensTelegramAndWaits() {
        open(false);
        // The task is kept and not awaited at once: buying() has to be true as soon as the call
        // returns, or a second press could slip in before the first request is answered.
        auto purchase = f->screen->buy(*f->screen->selectedPlan());
        QVERIFY(f->screen->buying());
        f->screen->buySelected();  // a second press while one runs
        awaitTask(std::move(purchase));
        // One request and one opened link prove that the second press was dropped, not queued.
        QCOMPARE(f->bed.backend.requestsTo("/payments/invoice", "POST").size(), 1);
        QCOMPARE(f->opener->opened.size(), 1);
        QVERIFY(f->opener->opened[0].toString().contains("/pay?payload="));
        QVERIFY(f->screen->awaitingPayment());
        QVERIFY(!f->screen->buying());
        QVERIFY(f->screen->error() == std::nullopt);
        QVERIFY(f->ui.snacks.isEmpty());
    }

    // Without a link there is no trip to Telegram and nothing to wait for. The new plan shows in
    // the session at once, so the purchase has reloaded the account itself.
    void anInvoiceWithoutLinkIsActiveAtOnce() {
        open(false);
        f->bed.backend.setInvoicesActivateImmediately(true);
        awaitTask(f->screen->buy(*f->screen->selectedPlan()));
        QVERIFY(f->opener->opened.isEmpty());
        QVERIFY(!f->screen->awaitingPayment());
        QCOMPARE(f->current()->plan_code, QString("q3"));
        QCOMPARE(f->ui.snacks, QStringList{"Подписка активирована"});
    }

    // The backend's refusal by its own text; a link that cannot (or may not) be opened as the
    // state error.
    void purchaseFailuresEndInTheErrorPanel_data() {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<QString>("error");
        QTest::newRow("opener fails") << "opener fails"
                                      << "Bad state: Не удалось открыть Telegram";
        QTest::newRow("not a web or Telegram link") << "file link"
                                                    << "Bad state: Не удалось открыть Telegram";
        QTest::newRow("plain http") << "http link"
                                    << "Bad state: Не удалось открыть Telegram";
        QTest::newRow("backend refuses") << "refused"
                                         << "QVApiException(409, Conflict)";
    }
    void purchaseFailuresEndInTheErrorPanel() {
        QFETCH(QString, arrangement);
        QFETCH(QString, error);
        open(false);
        if (arrangement == "opener fails") {
            f->opener->succeeds = false;
        } else if (arrangement.endsWith(" link")) {
            const std::string link = arrangement == "file link" ? "file:///etc/passwd"
                                                                : "http://127.0.0.1/pay?payload=x";
            // The backend answers with success here, so the refusal has to come from the screen's
            // own look at the link.
            f->bed.backend.scriptFault(
                "/payments/invoice",
                Fault::answer(200, {{"invoice_link", link}, {"payload", "x"}}));
        } else {
            f->bed.backend.scriptFault("/payments/invoice",
                                       Fault::answer(409, {{"detail", "Invoice already pending"}}));
        }
        awaitTask(f->screen->buy(*f->screen->selectedPlan()));
        QCOMPARE(f->screen->errorText(), error);
        QVERIFY(!f->screen->awaitingPayment());
        QVERIFY(!f->screen->buying());
        // An opener that fails may have recorded its attempt, hence at most one. For the two bad
        // links the list must be empty: they are turned down before the opener is called.
        QVERIFY(f->opener->opened.size() <= 1);
        if (arrangement.endsWith(" link")) {
            QVERIFY(f->opener->opened.isEmpty());
        }
    }

    // The first return after the link was handed over refreshes once; later ones do not.
    void comingBackRefreshesOncePerPurchase_data() {
        QTest::addColumn<bool>("subscribed");
        QTest::addColumn<bool>("paidBeforeReturn");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("first purchase paid") << false << true << true;
        QTest::newRow("renewal paid: end moved") << true << true << true;
        QTest::newRow("back before paying") << false << false << false;
        QTest::newRow("renewal not paid: end unchanged") << true << false << false;
    }
    void comingBackRefreshesOncePerPurchase() {
        QFETCH(bool, subscribed);
        QFETCH(bool, paidBeforeReturn);
        QFETCH(bool, confirmed);
        open(subscribed);
        awaitTask(f->screen->buy(*f->screen->selectedPlan()));
        if (paidBeforeReturn) {
            f->pay();
        }
        // Counted after the purchase, so that the difference of one below belongs to the return
        // alone.
        const qsizetype before = f->meRequests();
        f->screen->handleResumed();
        // The wait ends whether or not a payment was found, which is why the second return below
        // finds nothing to do.
        QVERIFY(spinUntil([&] { return !f->screen->awaitingPayment(); }));
        QCOMPARE(f->meRequests(), before + 1);
        if (confirmed) {
            QCOMPARE(f->ui.snacks, QStringList{"Готово: подписка действует до " +
                                               subscriptionDate(f->current()->ends_at)});
        } else {
            QVERIFY(f->ui.snacks.isEmpty());
        }
        if (!paidBeforeReturn) {
            f->pay();  // paid later: only a pull to refresh shows it
        }
        f->screen->handleResumed();
        // Nothing signals a request that is not made, so a short wait gives an unwanted one time
        // to appear before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(f->meRequests(), before + 1);
        QCOMPARE(f->ui.snacks.size(), confirmed ? 1 : 0);
    }

    // The invoice link leads to the stand-in's payment page: showing it pays nothing, its
    // button (or its timed redirect) pays once.
    void theInvoicePagePaysOnlyWhenConfirmed() {
        open(false);
        awaitTask(f->screen->buy(*f->screen->selectedPlan()));
        // value(0) gives an empty URL if nothing was opened, so the host check fails cleanly.
        const QUrl link = f->opener->opened.value(0);
        QCOMPARE(link.host(), QString("127.0.0.1"));
        HttpClient web(f->bed.backend.baseUrl(), {}, f->bed.backend.clientTlsConfiguration());
        HttpRequest page{.path = link.path(), .query = QUrlQuery(link)};
        const HttpResponse shown = awaitTask(web.fetch(page));
        QCOMPARE(shown.statusCode, 200);
        QVERIFY(shown.data.get<std::string>().find("confirm=1") != std::string::npos);
        QVERIFY(!f->bed.backend.invoices().last().paid);
        // Changes the same request in place, so both fetches that follow carry the confirmation.
        // The first pays; the second gets 404, as a paid invoice cannot be paid again.
        page.query.addQueryItem("confirm", "1");
        QCOMPARE(awaitTask(web.fetch(page)).statusCode, 200);
        QVERIFY(f->bed.backend.invoices().last().paid);
        QCOMPARE(awaitTask(web.fetch(page)).statusCode, 404);
    }

    // The user has a subscription but bought nothing on this screen, so coming back to the window
    // must not cost a request.
    void aReturnWithoutPurchaseDoesNothing() {
        open(true);
        const qsizetype before = f->meRequests();
        f->screen->handleResumed();
        QTest::qWait(50);
        QCOMPARE(f->meRequests(), before);
    }

    void closingWhileWaitingForTelegramEndsTheExpectation() {
        open(false);
        awaitTask(f->screen->buy(*f->screen->selectedPlan()));
        f->pay();
        // Started but not awaited, so the reload is under way when the screen is destroyed. The
        // task must then finish without touching the screen, and no confirmation may appear
        // although the payment went through.
        auto refresh = f->screen->refreshAfterPayment();
        f->screen.reset();  // closed while the account reloads
        awaitTask(std::move(refresh));
        QVERIFY(f->ui.snacks.isEmpty());
    }

    void theReminderFlipsOnlyAfterTheBackendAccepted() {
        open(true);
        QVERIFY(!f->screen->autoRenew());
        auto change = f->screen->setRenewalReminder(true);
        // Busy is set before the answer arrives while the value still shows the old state; the
        // switch follows the backend and does not run ahead of it.
        QVERIFY(f->screen->autoRenewBusy());
        QVERIFY(!f->screen->autoRenew());
        f->screen->toggleRenewalReminder(false);  // ignored while busy
        awaitTask(std::move(change));
        QVERIFY(!f->screen->autoRenewBusy());
        QVERIFY(f->screen->autoRenew());
        // A single POST shows that the toggle to false was dropped. Had it been queued, the
        // backend's value checked below could have gone back to false.
        QCOMPARE(f->bed.backend.requestsTo("/subscription/auto-renew", "POST").size(), 1);
        QVERIFY(f->bed.backend.account(f->account)->subscription->autoRenew);
    }

    // A refusal must still clear the busy flag, or the switch would stay locked; the value remains
    // what the backend last accepted.
    void aRefusedReminderKeepsTheOldValue() {
        open(true);
        f->bed.backend.scriptFault("/subscription/auto-renew",
                                   Fault::answer(500, {{"detail", "Try later"}}));
        awaitTask(f->screen->setRenewalReminder(true));
        QCOMPARE(f->screen->errorText(), QString("QVApiException(500, Internal Server Error)"));
        QVERIFY(!f->screen->autoRenew());
        QVERIFY(!f->screen->autoRenewBusy());
    }

    void pullToRefreshReloadsPlansAndAccount() {
        open(false);
        // Both changes are made on the backend after the screen has loaded, so they can only
        // become visible through the pull.
        f->bed.backend.addPlan({0, "w1", "Неделя", 7, 0, 30});
        f->bed.backend.account(f->account)->subscription = running("m1", "1 месяц");
        auto pull = f->screen->pullToRefresh();
        QVERIFY(f->screen->pullRefreshing());
        awaitTask(std::move(pull));
        QVERIFY(!f->screen->pullRefreshing());
        QVERIFY(f->screen->hasSubscription());
        // The cards are waited for separately, because the end of the pull alone is not taken as
        // proof that the fourth plan has arrived.
        QVERIFY(spinUntil([&] { return f->screen->planCards().size() == 4; }));
    }
};

QTEST_MAIN(TestSubscriptionScreen)
#include "tst_subscription_screen.moc"
