// Dialogs that screens ask the window for: shown by the shell, answered by the user's choice,
// and answered empty when closed any other way.

#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "router/pending_dialog.h"
#include "router/ui_host.h"
#include "screens/qml_shell.h"
#include "support/platform_doubles.h"

Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;
using namespace qvarn::test;

class TestDialogHost : public QObject {
    Q_OBJECT

    std::unique_ptr<QmlShell> shell;

    // Asks the window for the dialog; the answer lands in answer once there is one.
    void ask(DialogRequest request, std::optional<QString>& answer) {
        [](UiHost& ui, DialogRequest request, std::optional<QString>& answer) -> QCoro::Task<> {
            answer = co_await ui.showDialog(std::move(request));
        }(shell->root->uiHost(), std::move(request), answer);
    }

    static DialogRequest question() {
        DialogRequest request;
        request.title = "Вопрос";
        request.text = "Продолжить?";
        request.actions = {{"no", "Нет", false}, {"yes", "Да", true}};
        return request;
    }

private Q_SLOTS:
    void initTestCase() { QQuickStyle::setStyle("Material"); }

    void init() {
        AppScopeOverrides overrides;
        overrides.settingsStore = std::make_shared<MemorySettingsStore>();
        overrides.secretStore = std::make_shared<MemorySecretStore>();
        overrides.systemInfo = std::make_shared<FixedSystemInfo>();
        overrides.apiBaseUrl = QStringLiteral("https://127.0.0.1:9");
        overrides.sleeper = std::make_shared<RecordingSleeper>();
        shell = std::make_unique<QmlShell>(overrides);
        QVERIFY(shell->ready());
    }

    void cleanup() { shell.reset(); }

    void theChosenActionIsTheAnswer() {
        std::optional<QString> answer;
        DialogRequest request = question();
        request.rows = {"Ноутбук · windows", "Телефон · android"};
        ask(request, answer);
        QVERIFY(spinUntil([&] { return shell->isShown("appDialog"); }));
        QCOMPARE(shell->text("dialogTitle"), QString("Вопрос"));
        QCOMPARE(shell->text("dialogText"), QString("Продолжить?"));
        QCOMPARE(shell->text("dialogAction_no"), QString("Нет"));

        QVERIFY(shell->tap("dialogAction_yes"));
        QVERIFY(spinUntil([&] { return answer.has_value(); }));
        QCOMPARE(*answer, QString("yes"));
        QVERIFY(spinUntil([&] { return !shell->isShown("appDialog"); }));
    }

    void closingWithoutAnActionAnswersEmpty() {
        std::optional<QString> escaped;
        ask(question(), escaped);
        QVERIFY(spinUntil([&] { return shell->isShown("appDialog"); }));
        QTest::mouseClick(shell->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::qWait(50);
        QVERIFY(!escaped);
        QTest::keyClick(shell->window(), Qt::Key_Escape);
        QVERIFY(spinUntil([&] { return escaped.has_value(); }));
        QCOMPARE(*escaped, QString());

        // The screen that asked goes away: its dialog closes with it.
        auto owner = std::make_unique<QObject>();
        DialogRequest owned = question();
        owned.owner = owner.get();
        std::optional<QString> orphaned;
        ask(owned, orphaned);
        QVERIFY(spinUntil([&] { return shell->isShown("appDialog"); }));
        owner.reset();
        QVERIFY(spinUntil([&] { return orphaned.has_value(); }));
        QCOMPARE(*orphaned, QString());
        QVERIFY(spinUntil([&] { return !shell->isShown("appDialog"); }));
    }

    // A sheet the current screen does not have is answered empty at once by the window.
    void aSheetTheScreenDoesNotHaveAnswersEmpty() {
        std::optional<QString> answer;
        [](UiHost& ui, std::optional<QString>& answer) -> QCoro::Task<> {
            // A named request: g++ 12 destroys an aggregate temporary inside co_await twice.
            SheetRequest request{"nowhere", {}, {}};
            answer = co_await ui.showSheet(std::move(request));
        }(shell->root->uiHost(), answer);
        QVERIFY(spinUntil([&] { return answer.has_value(); }));
        QCOMPARE(*answer, QString());
    }

    // A dialog destroyed unanswered wakes its waiter with an empty answer, on a later turn of
    // the event loop: the waiter never runs inside the destructor.
    void aDestroyedDialogAnswersEmptyAfterItIsGone() {
        auto* dialog = new PendingDialog(question());
        std::optional<QString> answer;
        bool dialogAliveWhenResumed = false;
        QPointer<PendingDialog> watched(dialog);
        [](PendingDialog* dialog, std::optional<QString>& answer, QPointer<PendingDialog>& watched,
           bool& alive) -> QCoro::Task<> {
            answer = co_await dialog->result();
            alive = !watched.isNull();
        }(dialog, answer, watched, dialogAliveWhenResumed);
        QVERIFY(!answer);
        delete dialog;
        QVERIFY(!answer);
        QVERIFY(spinUntil([&] { return answer.has_value(); }));
        QCOMPARE(*answer, QString());
        QVERIFY(!dialogAliveWhenResumed);
    }
};

QTEST_MAIN(TestDialogHost)
#include "tst_dialog_host.moc"
