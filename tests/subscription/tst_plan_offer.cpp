// The plan rules: order, savings with their rounding, best value, popular, preselection, the
// upsell offer; and the weekly cooldown of the upsell.

#include <QTest>

#include "platform/settings_store.h"
#include "subscription/plan_offer.h"
#include "subscription/upsell_cooldown.h"
#include "support/platform_doubles.h"

using namespace qvarn;
using namespace qvarn::test;
using namespace std::chrono_literals;

namespace {

// Only the fields set here differ between test plans; the title repeats the code.
PlanDto plan(const QString& code, qint64 days, qint64 stars) {
    PlanDto dto;
    dto.code = code;
    dto.title = code;
    dto.duration_days = days;
    dto.price_stars = stars;
    return dto;
}

// Reduces plans to their codes in list order, so a comparison checks the order and prints readable
// text on failure.
QStringList codes(const QList<PlanDto>& plans) {
    QStringList result;
    for (const PlanDto& p : plans) {
        result.append(p.code);
    }
    return result;
}

// Turns an empty result into "none", which lets the tables state "no plan" as ordinary text. No
// test plan may use that code.
QString codeOf(const std::optional<PlanDto>& found) {
    return found ? found->code : QStringLiteral("none");
}

// 30 days / 100, 90 days / 270, 360 days / 960: monthly 100, 90, 80.
const QList<PlanDto> threePlans = {plan("y1", 360, 960), plan("a", 30, 100), plan("q", 90, 270)};

}  // namespace

class TestPlanOffer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Savings are measured against the shortest plan, "a" at 100 stars a month: "q" costs 90 and
    // saves 10 %, "y1" costs 80 and saves 20 %, and "a" itself saves 0. The list is deliberately
    // unsorted, so index 0 is "y1", 1 is "a" and 2 is "q".
    void plansRankAndSave() {
        QCOMPARE(codes(sortPlansByDuration(threePlans)), QStringList({"a", "q", "y1"}));
        QCOMPARE(codes(threePlans), QStringList({"y1", "a", "q"}));  // input untouched
        QCOMPARE(planSavingsPercent(threePlans[2], threePlans), 10);
        QCOMPARE(planSavingsPercent(threePlans[0], threePlans), 20);
        QCOMPARE(planSavingsPercent(threePlans[1], threePlans), 0);
        QVERIFY(isBestValuePlan(threePlans[0], threePlans));
        QVERIFY(!isBestValuePlan(threePlans[2], threePlans));
        QVERIFY(isPopularPlan(threePlans[2]));  // by its 90 days
        // The 91 days show that this plan need not last exactly 90 days to be popular.
        QVERIFY(isPopularPlan(plan("m3", 91, 1)));
        QVERIFY(!isPopularPlan(threePlans[1]));
    }

    void savingsRoundHalvesAwayFromZeroAndStayInRange_data() {
        QTest::addColumn<qint64>("baseDays");
        QTest::addColumn<qint64>("baseStars");
        QTest::addColumn<qint64>("otherDays");
        QTest::addColumn<qint64>("otherStars");
        QTest::addColumn<int>("percent");
        // 525 stars for 180 days are 87.5 a month, which saves 12.5 % against 100. The LL suffix
        // matters in this table: the columns are qint64, and QTest rejects a value of another
        // type.
        QTest::newRow("12.5 rounds to 13") << 30LL << 100LL << 180LL << 525LL << 13;
        // 330 stars for 90 days are 110 a month, dearer than the base, and the negative saving is
        // held at 0.
        QTest::newRow("dearer longer plan") << 30LL << 100LL << 90LL << 330LL << 0;
        QTest::newRow("free longer plan") << 30LL << 100LL << 90LL << 0LL << 100;
        QTest::newRow("base without duration") << 0LL << 100LL << 90LL << 100LL << 0;
        QTest::newRow("other without duration") << 30LL << 100LL << -5LL << 100LL << 100;
        // A base that costs nothing leaves no price to take a percentage of, so the result is 0.
        QTest::newRow("free base") << 30LL << 0LL << 90LL << 100LL << 0;
        // A negative price (bad data) would save more than everything: 117 % is held at 100.
        QTest::newRow("above 100 is held at 100") << 30LL << 100LL << 90LL << -50LL << 100;
    }
    void savingsRoundHalvesAwayFromZeroAndStayInRange() {
        QFETCH(qint64, baseDays);
        QFETCH(qint64, baseStars);
        QFETCH(qint64, otherDays);
        QFETCH(qint64, otherStars);
        QFETCH(int, percent);
        QCOMPARE(savingsPercent(plan("b", baseDays, baseStars), plan("o", otherDays, otherStars)),
                 percent);
    }

    // "selected" is the plan marked at first and "next" the one an upsell would move to. They
    // differ when there is no longer plan: the selection still falls on some plan, while the next
    // one is empty. Only an empty list leaves both without a result.
    void preselectionAndNextPlan_data() {
        QTest::addColumn<QList<PlanDto>>("plans");
        QTest::addColumn<QString>("current");  // "-" for none
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("next");
        // "m3" lasts 95 days and "q" exactly 90, yet "m3" is chosen, so the code goes before the
        // duration.
        const QList<PlanDto> withM3 = {plan("m1", 30, 100), plan("m3", 95, 250),
                                       plan("q", 90, 240)};
        // Both plans are 30 days away from 90. The shorter one wins although it is listed second,
        // so list order does not decide the tie.
        const QList<PlanDto> sixtyAndOneTwenty = {plan("d120", 120, 300), plan("d60", 60, 180)};
        // "b" lasts as long as the current "a", so it is no longer plan, and the search moves on
        // to "long" with 60 days.
        const QList<PlanDto> equalLength = {plan("b", 30, 150), plan("a", 30, 100),
                                            plan("long", 60, 180)};
        QTest::newRow("no subscription: m3") << withM3 << "-"
                                             << "m3"
                                             << "none";
        QTest::newRow("no m3: 60 beats 120 on a tie") << sixtyAndOneTwenty << "-"
                                                      << "d60"
                                                      << "none";
        QTest::newRow("current: the next longer") << threePlans << "a"
                                                  << "q"
                                                  << "q";
        QTest::newRow("current is the longest") << threePlans << "y1"
                                                << "y1"
                                                << "none";
        QTest::newRow("unknown current: the longest") << threePlans << "gone"
                                                      << "y1"
                                                      << "none";
        QTest::newRow("equal length is skipped") << equalLength << "a"
                                                 << "long"
                                                 << "long";
        QTest::newRow("empty list") << QList<PlanDto>{} << "a"
                                    << "none"
                                    << "none";
    }
    void preselectionAndNextPlan() {
        QFETCH(QList<PlanDto>, plans);
        QFETCH(QString, current);
        QFETCH(QString, selected);
        QFETCH(QString, next);
        const std::optional<QString> code =
            current == "-" ? std::nullopt : std::optional<QString>(current);
        QCOMPARE(codeOf(defaultSelectedPlan(plans, code)), selected);
        // Gets the raw text, so "-" is looked up as a code here; no plan carries it and the result
        // is "none".
        QCOMPARE(codeOf(nextLongerPlan(plans, current)), next);
    }

    void theUpsellOffersTheNextLongerPlan() {
        // From "a" the next longer plan is "q": 270 stars for 90 days are 90 a month against 100,
        // so 10 % saved.
        const std::optional<UpsellOffer> offer = buildUpsellOffer(threePlans, QString("a"));
        QVERIFY(offer);
        QCOMPARE(offer->nextPlan.code, "q");
        QCOMPARE(offer->currentMonthlyStars, 100.0);
        QCOMPARE(offer->nextMonthlyStars, 90.0);
        QCOMPARE(offer->percentSaved, 10);

        // Three cases give no offer: no longer plan, no current plan, and a current code missing
        // from the list.
        QVERIFY(!buildUpsellOffer({plan("only", 30, 100)}, QString("only")));
        QVERIFY(!buildUpsellOffer(threePlans, std::nullopt));
        QVERIFY(!buildUpsellOffer(threePlans, QString("gone")));
        // A longer plan is offered even when it costs more: 330 for 90 days is 110 a month, and
        // the saving shows as 0.
        QCOMPARE(
            buildUpsellOffer({plan("a", 30, 100), plan("b", 90, 330)}, QString("a"))->percentSaved,
            0);
    }

    void monthlyStarsFormatHalvesAwayFromZero() {
        QCOMPARE(formatMonthlyStars(87.5), "88");
        QCOMPARE(formatMonthlyStars(87.49), "87");
        QCOMPARE(formatMonthlyStars(0), "0");
        // NaN has to become "0", so that no "nan" appears in a price.
        QCOMPARE(formatMonthlyStars(std::nan("")), "0");
    }

    // 6 d 23 h are 167 hours, one short of the week's 168. The limit itself counts as elapsed, so
    // exactly 7 days allow the upsell again.
    void theUpsellWaitsAWeekPerUser_data() {
        QTest::addColumn<qint64>("agoMs");
        QTest::addColumn<bool>("canShow");
        QTest::newRow("6 d 23 h") << qint64((6 * 24 + 23) * 3600'000LL) << false;
        QTest::newRow("exactly 7 d") << qint64(7 * 24 * 3600'000LL) << true;
    }
    void theUpsellWaitsAWeekPerUser() {
        QFETCH(qint64, agoMs);
        QFETCH(bool, canShow);
        MemorySettingsStore settings;
        FakeClock clock;
        UpsellCooldownStore store(settings, clock);
        // Nothing has been stored for user 7 yet, and a missing entry means the upsell may be
        // shown.
        QVERIFY(store.canShow(7));

        QVERIFY(store.markShown(7));
        QCOMPARE(settings.integer("qv_plan_upsell_last_shown_7"),
                 std::optional<qint64>(clock.now().toMSecsSinceEpoch()));
        // The clock moves only after the mark, so the time elapsed since the stored moment is
        // exactly agoMs.
        clock.advance(std::chrono::milliseconds(agoMs));

        QCOMPARE(store.canShow(7), canShow);
        QVERIFY(store.canShow(8));  // per user
    }
};

QTEST_GUILESS_MAIN(TestPlanOffer)
#include "tst_plan_offer.moc"
