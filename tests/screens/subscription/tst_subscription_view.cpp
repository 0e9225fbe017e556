// The subscription and referral screens in the real window: a purchase from the plan cards to
// the confirmation after the window became active again, and the referral copy action.

#include <QPointer>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/clipboard.h"
#include "platform/settings_store.h"
#include "platform/url_opener.h"
#include "screens/qml_shell.h"
#include "screens/subscription/subscription_screen.h"
#include "session/session.h"
#include "support/platform_doubles.h"
#include "support/scope_fixture.h"

// Drives the subscription and referral screens in a real QML window whose backend, browser opener
// and clipboard are test doubles. Each test builds its own World, opens a location through the
// router, then taps or types and waits with spinUntil for the screen to catch up. Results are read
// from two sides: item texts by object name, and the doubles or session state behind them. Waits
// come before reads because requests and transitions finish on later event loop turns.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

namespace {

struct World : ScopeFixture {
    World() {
        signIn({.email = "ann@example.com", .password = "secret1", .referralCode = "QV7AB"});
        // The prices make the savings checkable: twelve 30-day months cost 1200, so 960 for 360
        // days saves 20%, while three months at 270 instead of 300 save 10%.
        bed.backend.addPlan({0, "m1", "1 месяц", 30, 0, 100});
        bed.backend.addPlan({0, "q3", "3 месяца", 90, 0, 270});
        bed.backend.addPlan({0, "y1", "1 год", 360, 0, 960});
        overrides.urlOpener = opener;
        overrides.clipboard = clipboard;
        // The shell takes the overrides at construction, so the doubles must be in place by now.
        shell = std::make_unique<QmlShell>(overrides);
    }
    // Signed in, on the home screen, with the location pushed on top.
    bool open(const QString& location, const QString& screen) {
        // The session has to be restored before navigating; a failed bootstrap ends here as false
        // instead of as a timeout later.
        if (!shell->ready() || !awaitTask(shell->scope->sessionProvider().bootstrap())) {
            return false;
        }
        shell->root->router()->go("/home");
        shell->root->router()->push(location);
        // Being shown is not enough: while the stack is busy its transition is still running and a
        // tap could miss, so wait for that to end too.
        return spinUntil([&] { return shell->isShown(screen); }) && spinUntil([&] {
                   return !shell->find<QObject>("screenStack")->property("busy").toBool();
               });
    }

    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    // Declared last so that it is destroyed first, before the doubles and the backend in the base.
    std::unique_ptr<QmlShell> shell;
};

}  // namespace

class TestSubscriptionView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Quick Controls takes its style before the first import of the controls, so this runs
    // before any World loads QML.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void buyInTelegramAndComeBack() {
        World world;
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        QVERIFY(world.open("/subscription?plan=m1", "subscriptionScreen"));
        QmlShell& shell = *world.shell;
        QVERIFY(spinUntil([&] { return shell.isShown("plan-card-y1"); }));
        QCOMPARE(shell.text("purchaseButton"), QString("Выбрать 1 месяц · 100 ⭐"));
        QVERIFY(shell.isShown("plan-card-q3-popular"));
        QVERIFY(!shell.isShown("plan-card-q3-best"));
        // The yearly card has the lowest price per day, 960 / 360 against 270 / 90 and 100 / 30,
        // and the monthly one is the base the savings are measured from.
        QVERIFY(shell.isShown("plan-card-y1-best"));
        QCOMPARE(shell.text("plan-card-y1-savings"), QString("Экономия 20%"));
        QVERIFY(!shell.isShown("plan-card-m1-savings"));

        QVERIFY(shell.tap("plan-card-y1"));
        QVERIFY(spinUntil([&] { return shell.text("purchaseButton") == "Выбрать 1 год · 960 ⭐"; }));
        QVERIFY(shell.tap("purchaseButton"));
        // The opened link shows that the invoice exists, which last() on the next line depends on.
        QVERIFY(spinUntil([&] { return world.opener->opened.size() == 1; }));
        QVERIFY(world.bed.backend.completePayment(world.bed.backend.invoices().last().payload));

        // The user is in Telegram, then comes back to the window.
        shell.root->handleApplicationState(Qt::ApplicationInactive);
        // The payment is already complete on the backend; the change from inactive to active is
        // what makes the app notice it.
        shell.root->handleApplicationState(Qt::ApplicationActive);
        QVERIFY(spinUntil([&] { return shell.text("snackText").startsWith("Готово: подписка"); }));
        // Read after the confirmation appeared, since before that the account may have no
        // subscription to dereference.
        const SubscriptionDto now = *shell.scope->sessionProvider().state().me->subscription;
        QCOMPARE(shell.text("snackText"),
                 "Готово: подписка действует до " + subscriptionDate(now.ends_at));
        QVERIFY(spinUntil([&] { return shell.isShown("currentSubscriptionCard"); }));
        QVERIFY(shell.text("remainingLine").startsWith("Ещё 360 дн. · до "));
        QVERIFY(!shell.isShown("subscriptionHero"));
    }

    // Picking a card from the keyboard moves the mark and nothing else: the same cards stay,
    // the picked one keeps the focus, and its mark fills over its animation.
    void pickingACardKeepsTheCards() {
        World world;
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        QVERIFY(world.open("/subscription?plan=m1", "subscriptionScreen"));
        QmlShell& shell = *world.shell;
        QVERIFY(spinUntil([&] { return shell.isShown("plan-card-y1"); }));
        // QPointer turns null when its item is destroyed, so a card rebuilt by the selection is
        // caught even if a new one takes its name.
        QList<QPointer<QQuickItem>> cards;
        for (const QString& code : {"m1", "q3", "y1"}) {
            cards.append(qobject_cast<QQuickItem*>(shell.shown("plan-card-" + code)));
        }
        QPointer<QQuickItem> mark = qobject_cast<QQuickItem*>(shell.shown("plan-card-q3-mark"));
        QVERIFY(mark);
        const QColor primary = shell.root->theme()->property("primary").value<QColor>();
        const auto markColor = [&] { return mark->property("color").value<QColor>(); };
        // Without this start value the later wait for the primary colour would prove nothing.
        QVERIFY(markColor() != primary);

        cards[1]->forceActiveFocus();
        QTest::keyClick(shell.window(), Qt::Key_Space);
        // Compared without waiting: the selection reaches the button within the key event itself.
        QCOMPARE(shell.text("purchaseButton"), QString("Выбрать 3 месяца · 270 ⭐"));
        for (const QPointer<QQuickItem>& card : cards) {
            QVERIFY(card);
        }
        QVERIFY(mark);
        QVERIFY(cards[1]->hasActiveFocus());
        // The mark fills over its 180 ms rather than appearing filled on a new card.
        QVERIFY(markColor() != primary);
        QVERIFY(spinUntil([&] { return markColor() == primary; }));
        QVERIFY(cards[1]->hasActiveFocus());
    }

    void copyTheReferralCode() {
        World world;
        QVERIFY2(world.started, qPrintable(world.bed.backend.errorString()));
        QVERIFY(world.open("/referral", "referralScreen"));
        QmlShell& shell = *world.shell;
        QVERIFY(spinUntil([&] { return shell.isShown("referralCode"); }));
        QCOMPARE(shell.text("statBonusValue"), QString("0д"));
        QVERIFY(shell.tap("referralCode"));
        QVERIFY(spinUntil([&] { return shell.text("snackText") == "Код скопирован"; }));
        // The snack alone would not prove the copy; the text must be the code the account was
        // created with.
        QCOMPARE(world.clipboard->text(), QString("QV7AB"));
    }
};

QTEST_MAIN(TestSubscriptionView)
#include "tst_subscription_view.moc"
