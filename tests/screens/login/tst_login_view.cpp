// The login screen and the Telegram link card as the user sees them in the real window, over
// the backend stand-in: texts, tabs, fields, the identity dialog.

#include <QQmlComponent>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"
#include "screens/login/login_screen.h"
#include "screens/qml_shell.h"
#include "session/session.h"
#include "support/backend/api_test_kit.h"
#include "support/platform_doubles.h"

// The app's QML module is linked in statically, and a static plugin has to be imported by name
// before the engine can find its types.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

// Runs the real window on a scope with test doubles. Tests find items by object name, tap or type
// into them, and spin until the window, router or backend shows the result. What the state does in
// detail belongs to the screen state's own tests; here it is read mainly to see that the fields
// are bound to it.
class TestLoginView : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiTestBed> bed;
    std::shared_ptr<RecordingSleeper> sleeper;
    std::shared_ptr<RecordingUrlOpener> opener;
    // Owns the engine, the window and the scope, so resetting it takes down the whole user
    // interface at once.
    std::unique_ptr<QmlShell> shell;
    qint64 accountId = 0;

    QString currentPath() const { return shell->root->router()->currentPath(); }
    // Searches the window's object tree on each call, so the pointer is not kept across
    // navigation. It is null when no login screen exists, so call it only while one is shown.
    LoginScreenState* state() const { return shell->window()->findChild<LoginScreenState*>(); }

private Q_SLOTS:
    // The style has to be chosen before any QML that uses Qt Quick Controls is loaded, so it is
    // set once here and not in init(), which already loads the window.
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void init() {
        bed = std::make_unique<ApiTestBed>();
        QVERIFY2(bed->start(), qPrintable(bed->backend.errorString()));
        backend::Account account;
        account.email = "ann@example.com";
        account.password = "correct-horse";
        accountId = bed->backend.addAccount(account);

        sleeper = std::make_shared<RecordingSleeper>();
        opener = std::make_shared<RecordingUrlOpener>();
        AppScopeOverrides overrides = bed->scopeOverrides();
        // The sleeper does not hold by default; tests that need the poll to stand still switch the
        // hold on before they tap.
        overrides.sleeper = sleeper;
        overrides.urlOpener = opener;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        shell = std::make_unique<QmlShell>(overrides);
        QVERIFY(shell->ready());
        // Nobody is signed in: the splash ends its start-up on the login screen by itself. Going
        // there first would race it, and its own step would replace the screen under the test.
        QVERIFY(spinUntil([&] { return currentPath() == "/login"; }));
        QVERIFY(spinUntil([&] { return shell->isShown("loginScreen"); }));
        // Taps land where the items are once the screen has slid in.
        QVERIFY(spinUntil(
            [&] { return !shell->find<QObject>("screenStack")->property("busy").toBool(); }));
    }

    void cleanup() {
        // The screens go first, so waits still held end into nothing.
        shell.reset();
        // The hold goes off first so that a woken poll is not caught again. The wait for zero lets
        // the remaining continuations finish while the backend still exists, and only then is it
        // dropped.
        sleeper->setHold(false);
        sleeper->release();
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 0; }));
        bed.reset();
    }

    void opensInTheTelegramTab() {
        QVERIFY(shell->isShown("loginTitleLogo"));
        QCOMPARE(shell->text("loginHeading"), QString("Войди через Telegram"));
        QCOMPARE(shell->text("loginSubtitle"),
                 QString("Qvarn использует Telegram для авторизации и оплаты. Пароли "
                         "запоминать не нужно."));
        QCOMPARE(shell->text("telegramStartButton"), QString("Войти через ТГ"));
        // The parts of the other states exist in the same screen, so the test also checks that
        // none of them shows through at the start.
        QVERIFY(!shell->isShown("emailBody"));
        QVERIFY(!shell->isShown("telegramCodeCard"));
        QVERIFY(!shell->isShown("errorBox"));
    }

    void theEmailTabKeepsWhatWasTypedAcrossTabs() {
        QVERIFY(shell->tap("emailTab"));
        QCOMPARE(shell->text("loginHeading"), QString("Войди в аккаунт"));
        QCOMPARE(shell->text("loginSubtitle"),
                 QString("Просто email и пароль — никакой почты на подтверждение."));
        QVERIFY(!shell->isShown("telegramBody"));

        shell->type("emailFieldInput", "ann");
        // Seven characters, so the password is acceptable and the error after the tap can come
        // only from the e-mail without an @.
        shell->type("passwordFieldInput", "secret1");
        QCOMPARE(state()->emailText(), QString("ann"));
        QCOMPARE(state()->passwordText(), QString("secret1"));
        // Compared as a number because the enum belongs to QML's TextInput and is read here
        // through a property. The eye button is expected to change it from 2 to 0 further down.
        QCOMPARE(shell->shown("passwordFieldInput")->property("echoMode").toInt(),
                 2 /* TextInput.Password */);
        QVERIFY(shell->tap("submitButton"));
        QVERIFY(spinUntil([&] { return shell->isShown("errorBox"); }));
        QCOMPARE(shell->text("errorText"), QString("Введи корректный email"));

        QVERIFY(shell->tap("telegramTab"));
        // No spin is needed: the error goes away in the same step as the tab change.
        QVERIFY(!shell->isShown("errorBox"));
        QVERIFY(shell->tap("emailTab"));
        // Read from the input itself and not from the state, so this also shows that the field is
        // filled again when its tab returns.
        QCOMPARE(shell->text("emailFieldInput"), QString("ann"));
        QCOMPARE(shell->text("passwordFieldInput"), QString("secret1"));
        QVERIFY(shell->tap("passwordFieldEye"));
        QCOMPARE(shell->shown("passwordFieldInput")->property("echoMode").toInt(),
                 0 /* TextInput.Normal */);
        QCOMPARE(shell->text("submitButton"), QString("Войти"));
        QCOMPARE(shell->text("registerToggle"), QString("Нет аккаунта — зарегистрироваться"));
        QVERIFY(shell->tap("registerToggle"));
        QCOMPARE(shell->text("loginHeading"), QString("Создай аккаунт"));
        QCOMPARE(shell->text("submitButton"), QString("Зарегистрироваться"));
        QCOMPARE(shell->text("registerToggle"), QString("У меня уже есть аккаунт"));
    }

    void signingInByEmailOpensHome() {
        QVERIFY(shell->tap("emailTab"));
        // Typed with spaces on both sides, which must not prevent the sign-in: the account is
        // stored without them.
        shell->type("emailFieldInput", " ann@example.com ");
        shell->type("passwordFieldInput", "correct-horse");
        QVERIFY(shell->tap("submitButton"));
        QVERIFY(spinUntil([&] { return currentPath() == "/home"; }));
        QVERIFY(shell->scope->sessionProvider().signedIn());
    }

    // The form works from the keyboard: Tab goes Email → Пароль → the submit button, Shift+Tab
    // goes back; Enter in either field submits like the button, once while a sign-in runs.
    void theEmailFormWorksFromTheKeyboard() {
        QVERIFY(shell->tap("emailTab"));
        // Fetched as items because the focus checks need hasActiveFocus(). A failed lookup or cast
        // gives null, which the check below catches before anything is used.
        auto* email = qobject_cast<QQuickItem*>(shell->shown("emailFieldInput"));
        auto* password = qobject_cast<QQuickItem*>(shell->shown("passwordFieldInput"));
        auto* submit = qobject_cast<QQuickItem*>(shell->shown("submitButton"));
        QVERIFY(email && password && submit);
        QVERIFY(shell->tap(email));
        QVERIFY(email->hasActiveFocus());

        auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(shell->window(), key, modifiers);
        };
        // Sends one key click per character to the window, so the text lands wherever the focus
        // is. toLatin1() limits this to Latin-1 text, which is enough for the address and password
        // used here.
        auto typeKeys = [&](const QString& text) {
            for (const QChar character : text) {
                QTest::keyClick(shell->window(), character.toLatin1());
            }
        };
        typeKeys("ann@example.com");
        press(Qt::Key_Tab);
        QVERIFY(password->hasActiveFocus());
        // Four characters on purpose: too short for the first Enter below, and the start of the
        // right password that is completed later.
        typeKeys("corr");
        press(Qt::Key_Tab);
        QVERIFY(submit->hasActiveFocus());
        // Shift+Tab reaches Qt as Key_Backtab with the Shift modifier still set, so both are sent.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(password->hasActiveFocus());
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(email->hasActiveFocus());
        QCOMPARE(state()->emailText(), QString("ann@example.com"));
        QCOMPARE(state()->passwordText(), QString("corr"));

        // Enter in the e-mail field checks the form like the button does.
        press(Qt::Key_Return);
        // Read straight after the key press, since this check is local and needs no answer. The
        // empty request list confirms that nothing was sent.
        QCOMPARE(shell->text("errorText"), QString("Пароль минимум 6 символов"));
        QVERIFY(bed->backend.requestsTo("/auth/login").isEmpty());

        // Enter in the password field signs in; a second Enter while it runs sends nothing.
        press(Qt::Key_Tab);
        // Continues the text already in the field: "corr" and "ect-horse" make "correct-horse".
        // This works only if moving the focus neither clears nor selects what was typed.
        typeKeys("ect-horse");
        // Key_Enter is the keypad key and Key_Return the main one. Using both here shows that
        // either submits the form.
        press(Qt::Key_Enter);
        // Busy is set before the key press returns, so the next Enter is certain to fall into the
        // running sign-in. The single request counted at the end proves that it was ignored.
        QVERIFY(state()->busy());
        press(Qt::Key_Return);
        QVERIFY(spinUntil([&] { return currentPath() == "/home"; }));
        QCOMPARE(bed->backend.requestsTo("/auth/login").size(), 1);
    }

    void theTelegramCodeCardAndTheIdentityDialog() {
        // Must precede the tap: with the poll held in its first wait, the code card stays up while
        // its texts are checked.
        sleeper->setHold(true);
        QVERIFY(shell->tap("telegramStartButton"));
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 1; }));
        const QString code = bed->backend.lastTelegramCode();
        QVERIFY(shell->isShown("telegramCodeCard"));
        QVERIFY(!shell->isShown("telegramStartButton"));
        QCOMPARE(shell->text("telegramCode"), code);
        QCOMPARE(shell->text("telegramHint"),
                 QString("Открой бота, нажми Start и вернись сюда для подтверждения аккаунта."));
        QCOMPARE(shell->text("telegramReopenButton"), QString("Открыть Telegram ещё раз"));
        QVERIFY(shell->tap("telegramReopenButton"));
        // The first opening came from the start button and the second from the reopen button; the
        // poll is still waiting and is not disturbed.
        QCOMPARE(opener->opened.size(), 2);

        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        sleeper->release();
        QVERIFY(spinUntil([&] { return shell->isShown("appDialog"); }));
        QCOMPARE(shell->text("dialogTitle"), QString("Подтверди Telegram"));
        // The name is that of the backend's default bot identity, shown with an @ because it has a
        // user name.
        QCOMPARE(shell->text("dialogText"),
                 QString("Войти в Qvarn как @qvarn_user?\n\nПродолжай только если это твой "
                         "Telegram-аккаунт."));
        QCOMPARE(shell->text("dialogAction_cancel"), QString("Отмена"));

        // Modal: a tap beside it neither closes it nor reaches the screen.
        QTest::mouseClick(shell->window(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
        // Leaves time for a dialog that was wrongly told to close to disappear, so the check after
        // it means something.
        QTest::qWait(50);
        QVERIFY(shell->isShown("appDialog"));

        QVERIFY(shell->tap("dialogAction_confirm"));
        QVERIFY(spinUntil([&] { return currentPath() == "/home"; }));
        // Waited for separately, because the route may change before the dialog has left the
        // screen.
        QVERIFY(spinUntil([&] { return !shell->isShown("appDialog"); }));
        QVERIFY(shell->scope->sessionProvider().signedIn());
    }

    void theLinkCardShowsItsCodeAndTheSnack() {
        bed->signIn(accountId);
        sleeper->setHold(true);
        // The card is loaded by itself on the shell's engine, so no settings screen has to be
        // opened. It uses the same window, and the helpers can find its items by name.
        QQmlComponent component(&shell->engine,
                                QUrl("qrc:/qt/qml/Qvarn/screens/settings/LinkTelegramCard.qml"));
        // create() returns null when the file does not load, and otherwise hands the object to the
        // caller.
        auto* card = qobject_cast<QQuickItem*>(component.create());
        QVERIFY2(card, qPrintable(component.errorString()));
        // Two different parents are needed: the object parent makes the window delete the card,
        // and the parent item puts it into the scene so that it is drawn and can be tapped. The
        // width is set by hand as no layout does it here.
        card->setParent(shell->window());
        card->setParentItem(shell->window()->contentItem());
        card->setWidth(380);
        QCOMPARE(shell->text("linkTelegramTitle"), QString("Привязать Telegram"));
        QCOMPARE(shell->text("linkTelegramSubtitle"), QString("для оплаты подписки"));
        QVERIFY(!shell->isShown("linkTelegramProgress"));

        QVERIFY(shell->tap("linkTelegramTap"));
        // One held wait means that the code has been issued and the card is now polling, so the
        // texts below are those of the waiting state.
        QVERIFY(spinUntil([&] { return sleeper->waiting() == 1; }));
        const QString code = bed->backend.lastTelegramCode();
        QCOMPARE(shell->text("linkTelegramTitle"), QString("Жду тебя в боте…"));
        QCOMPARE(shell->text("linkTelegramSubtitle"), "Код: " + code);
        QVERIFY(shell->isShown("linkTelegramProgress"));

        QVERIFY(bed->backend.confirmTelegramCode(code, bed->backend.botIdentity()));
        sleeper->release();
        QVERIFY(spinUntil([&] { return shell->text("snackText") == "Telegram привязан"; }));
        // After success the card is back at its initial title without progress; the outcome is
        // told by the snack alone.
        QCOMPARE(shell->text("linkTelegramTitle"), QString("Привязать Telegram"));
        QVERIFY(!shell->isShown("linkTelegramProgress"));
    }
};

// Unlike the state tests, this one needs a GUI application, as it opens a window and sends it
// mouse and key events.
QTEST_MAIN(TestLoginView)
#include "tst_login_view.moc"
