// The shared widget kit as screens use it: every widget loads in both themes, the buttons' busy
// state, the segmented control, the switch row, the bottom sheet (modal; a tap outside, a
// downward drag and Escape close it) and the text styles and colour helper of the theme.

#include <QDate>
#include <QFontInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <memory>

#include "app/program_setup.h"
#include "router/pending_sheet.h"
#include "router/ui_host.h"
#include "support/platform_doubles.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

// Pulls in the statically linked plugin of the Qvarn module. No C++ code here refers to it
// otherwise, and "import Qvarn" in the scenes below depends on it.
Q_IMPORT_QML_PLUGIN(QvarnPlugin)

using namespace qvarn;

namespace {

// One QML scene in a shown offscreen window, with the live theme the app provides.
class Stage {
public:
    explicit Stage(bool dark = false) {
        // Fonts, theme and the "theme" context property are all set up before load() can run,
        // because the scenes read theme while their first bindings are evaluated.
        registerBundledFonts();
        _theme.apply(dark ? QVTheme::dark() : QVTheme::light(), false);
        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine stores the bare pointer and does not own the theme, so the theme has to
        // outlive the engine.
        _engine.rootContext()->setContextProperty(QStringLiteral("theme"), &_theme);
        _window.resize(420, 640);
        _window.show();
    }
    // The loaded items go first, while the window that shows them and the engine and theme their
    // bindings use still exist.
    ~Stage() { _items.clear(); }

    // Creates a scene from a QML snippet and shows it in the window. On a QML error, or if the
    // root is not an item, it logs the component's errors and returns null, so tests check the
    // result before going on.
    QQuickItem* load(const QByteArray& qml) {
        QQmlComponent component(&_engine);
        // Three import lines are put in front of the snippet, so line numbers in error messages
        // count them too. The URL gives the scene a base inside the module, against which relative
        // addresses resolve.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Qvarn\n" + qml,
                          QUrl(QStringLiteral("qrc:/qt/qml/Qvarn/test_scene.qml")));
        auto* item = qobject_cast<QQuickItem*>(component.create());
        if (item == nullptr) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        // This sets the visual parent, which makes the item appear but does not own it. Ownership
        // goes to _items below.
        item->setParentItem(_window.contentItem());
        // The root is stretched to the window's 420 by 640, whatever size the snippet asked for.
        // Tests that tap a single control as the root set its height back to the implicit one
        // afterwards.
        item->setWidth(_window.width());
        item->setHeight(_window.height());
        _items.emplace_back(item);
        return item;
    }

    // Searches the object trees of the loaded items first, then that of the window, then the
    // visual tree. findChild() does not consider the object it is called on, so a scene's own root
    // is found by the last step. Returns null if no object has the name and type.
    template <typename T = QObject>
    T* find(const char* name) const {
        for (const auto& item : _items) {
            if (auto* found = item->findChild<T*>(QString::fromLatin1(name))) {
                return found;
            }
        }
        if (auto* found = _window.findChild<T*>(QString::fromLatin1(name))) {
            return found;
        }
        // Items made by a Repeater are found only through the scene.
        return qobject_cast<T*>(inScene(_window.contentItem(), QString::fromLatin1(name)));
    }

    QQuickWindow& window() { return _window; }

    void settle() {
        // The spy exists before the update is requested, so the frame cannot slip by unseen. The
        // wait ends with the first frame, or after two seconds without reporting a failure.
        QSignalSpy frames(&_window, &QQuickWindow::frameSwapped);
        _window.update();
        frames.wait(2000);
    }
    // Waits for a frame first, since positioners such as Column place their children just before
    // drawing and the centre would otherwise be stale. The click goes to the window at that point,
    // not to the item, so a disabled item can be tapped to show that it does not react.
    void tap(QQuickItem* item) {
        settle();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

private:
    // Depth-first search over visual children: a child is tested before its own descendants, and
    // the root passed in is not tested. The first match wins, so names should be unique within a
    // scene.
    static QQuickItem* inScene(QQuickItem* root, const QString& name) {
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == name) {
                return child;
            }
            if (QQuickItem* found = inScene(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the theme declared first outlives the engine and
    // window that refer to it.
    QVTheme _theme;
    QQmlEngine _engine;
    QQuickWindow _window;
    std::vector<std::unique_ptr<QQuickItem>> _items;
};

// The object names here are the ones everyWidgetLoadsInBothThemes looks up, so a widget added to
// the scene needs its name in that list to have its height checked. The sheet is loaded with the
// others but left out of the height check.
const QByteArray everyWidget = R"(
Column {
    QVText { objectName: "text"; text: "Текст"; textStyle: theme.text.titleLarge }
    QVFilledButton { objectName: "filled"; text: "Войти" }
    QVOutlinedButton { objectName: "outlined"; text: "Ещё раз" }
    QVTextButton { objectName: "textButton"; text: "Отмена" }
    QVTextField { objectName: "field"; width: 300; label: "Email"; iconName: "mail" }
    QVListTile { objectName: "tile"; width: 300; iconName: "info"; title: "О приложении"
                 subtitle: "Halvern"; chevron: true; tappable: true }
    QVBadge { objectName: "badge"; text: "Популярный" }
    QVSegmentedControl { objectName: "segments"; width: 300; currentValue: "a"
                         model: [{ value: "a", label: "A" }, { value: "b", label: "B" }] }
    QVSwitchRow { objectName: "switchRow"; width: 300; title: "Напомнить" }
    QVSectionHeader { objectName: "section"; text: "Подключение" }
    QVErrorBox { objectName: "errorBox"; width: 300; text: "Ошибка" }
    QVCard { objectName: "card"; width: 300; height: 40 }
    QVAppBar { objectName: "appBar"; width: 300; title: "Настройки"; back: true }
    QVIconButton { objectName: "iconButton"; iconName: "settings"; tooltip: "Настройки" }
    QVStatusChip { objectName: "statusChip"; iconName: "globe"; text: "ограничений нет" }
    QVCopyableField { objectName: "copyField"; width: 300; text: "QV7AB"; large: true }
    QVBottomSheet { objectName: "sheet"; sheetName: "demo" }
}
)";

}  // namespace

class TestWidgetKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyWidgetLoadsInBothThemes_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void everyWidgetLoadsInBothThemes() {
        QFETCH(bool, dark);
        Stage stage(dark);
        QList<QString> warnings;
        // Installing null selects Qt's default handler and returns the one in place, which is kept
        // to be put back after the scene has loaded.
        QtMessageHandler previous = qInstallMessageHandler(nullptr);
        // A message handler is a plain function pointer, so the lambda cannot capture the list and
        // reaches it through a static pointer. The pointer is set anew on each run because the
        // list is local to that run.
        static QList<QString>* sink = nullptr;
        sink = &warnings;
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // Debug and info messages are dropped; warnings and anything more serious are
            // collected, including QML binding errors, which Qt reports as warnings.
            if (type != QtDebugMsg && type != QtInfoMsg) {
                sink->append(text);
            }
        });
        QQuickItem* root = stage.load(everyWidget);
        // Rendering one frame while the handler is still in place also catches warnings raised
        // during layout and drawing.
        stage.settle();
        // The handler is restored before the first check, because a failing QVERIFY returns at
        // once and would leave the handler pointing at a list that no longer exists.
        qInstallMessageHandler(previous);
        QVERIFY(root);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        for (const char* name : {"text", "filled", "outlined", "textButton", "field", "tile",
                                 "badge", "segments", "switchRow", "section", "errorBox", "card",
                                 "appBar", "iconButton", "statusChip", "copyField"}) {
            auto* item = stage.find<QQuickItem>(name);
            // A height above zero shows that the widget was laid out, not just created. The name
            // is the failure message, so the log tells which widget broke.
            QVERIFY2(item && item->height() > 0, name);
        }
    }

    // The three kinds share one height; busy disables and swaps the label for the ring.
    void buttonsShareOneHeightAndBusyBlocksTaps() {
        Stage stage;
        QVERIFY(stage.load(R"(
Column {
    property int taps: 0
    QVFilledButton { objectName: "filled"; text: "Войти"; onClicked: parent.taps++ }
    QVOutlinedButton { objectName: "outlined"; text: "Открыть Telegram ещё раз" }
    QVTextButton { objectName: "textButton"; text: "Закрыть" }
}
)"));
        auto* filled = stage.find<QQuickItem>("filled");
        // The labels differ in length on purpose; the height must not depend on the text.
        QCOMPARE(stage.find<QQuickItem>("outlined")->height(), filled->height());
        QCOMPARE(stage.find<QQuickItem>("textButton")->height(), filled->height());
        QCOMPARE(filled->height(), 48.0);

        stage.tap(filled);
        // The counter lives on the Column, because the handler in the snippet counts on its
        // parent.
        QCOMPARE(filled->parentItem()->property("taps").toInt(), 1);
        filled->setProperty("busy", true);
        QVERIFY(!filled->isEnabled());
        // The ring carries the button's own object name with "Progress" appended, which is why the
        // scene itself does not mention it.
        QVERIFY(stage.find<QQuickItem>("filledProgress")->isVisible());
        // The second tap lands on the same spot while the button is busy, so the count has to stay
        // at 1. The height is then checked again, since swapping the label for the ring must not
        // make the layout jump.
        stage.tap(filled);
        QCOMPARE(filled->parentItem()->property("taps").toInt(), 1);
        QCOMPARE(filled->height(), 48.0);
    }

    // The app bar puts the screen's actions at its right end and, without a back arrow, its
    // leading item at the left; an icon button takes taps and Enter, and none while busy; the
    // status chip and the copyable field answer a tap and the keyboard alike.
    void iconButtonsAndTheAppBarsSlots() {
        Stage stage;
        QVERIFY(stage.load(R"(
Column {
    id: scene
    property int actions: 0
    property int chips: 0
    property int copies: 0
    QVAppBar {
        objectName: "bar"; width: 400
        leading: QVText { objectName: "lead"; text: "Qvarn" }
        actions: QVIconButton { objectName: "action"; iconName: "settings"; tooltip: "Настройки"
                                onClicked: scene.actions++ }
    }
    QVStatusChip { objectName: "chip"; text: "Проверяем сеть..."; onClicked: scene.chips++ }
    QVCopyableField { objectName: "field"; width: 300; text: "QV7AB"; onTapped: scene.copies++ }
}
)"));
        auto* bar = stage.find<QQuickItem>("bar");
        auto* action = stage.find<QQuickItem>("action");
        auto* lead = stage.find<QQuickItem>("lead");
        // The scene's root, which holds the three counters that the handlers raise.
        QQuickItem* column = bar->parentItem();
        // The bar has to be laid out by a rendered frame before its children's positions mean
        // anything.
        stage.settle();
        // Both boxes are mapped into the bar's own coordinates. With the bar 400 wide, the action
        // must end beyond 376 and the leading item must begin before 24.
        const QRectF actionBox = action->mapRectToItem(bar, action->boundingRect());
        const QRectF leadBox = lead->mapRectToItem(bar, lead->boundingRect());
        QVERIFY2(actionBox.right() > bar->width() - 24,
                 qPrintable(QString::number(actionBox.right())));
        QVERIFY(leadBox.left() < 24);

        stage.tap(action);
        QCOMPARE(column->property("actions").toInt(), 1);
        action->setProperty("busy", true);
        QVERIFY(!action->isEnabled());
        QVERIFY(stage.find<QQuickItem>("actionProgress")->isVisible());
        // While busy the icon gives way to the ring, so the two are checked as a pair.
        QVERIFY(!stage.find<QQuickItem>("actionIcon")->isVisible());
        stage.tap(action);
        QCOMPARE(column->property("actions").toInt(), 1);

        auto* chip = stage.find<QQuickItem>("chip");
        stage.tap(chip);
        // Key events go to the item with active focus, so focus is set explicitly before the key
        // press. One tap and one key press make the expected count of 2.
        chip->forceActiveFocus();
        QTest::keyClick(&stage.window(), Qt::Key_Return);
        QCOMPARE(column->property("chips").toInt(), 2);

        auto* field = stage.find<QQuickItem>("field");
        stage.tap(field);
        field->forceActiveFocus();
        // Space is used here where the chip was given Return, so both activation keys are covered
        // between the two widgets.
        QTest::keyClick(&stage.window(), Qt::Key_Space);
        QCOMPARE(column->property("copies").toInt(), 2);
    }

    // A tap on any segment reports it; a locked one reports itself apart.
    void segmentedControlReportsTapsAndLocks() {
        Stage stage;
        auto* control = stage.load(R"(
QVSegmentedControl {
    property var picked: []
    property var locked: []
    currentValue: "system"
    model: [{ value: "system", label: "Системная", iconName: "brightnessAuto", objectName: "sys" },
            { value: "tcp", label: "TCP", locked: true, objectName: "tcp" }]
    onSelected: (value) => picked = picked.concat([value])
    onLockedTapped: (value) => locked = locked.concat([value])
}
)");
        QVERIFY(control);
        // load() stretched the control to the full window height; its implicit height makes the
        // taps land on segments of normal size.
        control->setHeight(control->implicitHeight());
        // The segments are created from the model, and their object names come from its entries.
        stage.tap(stage.find<QQuickItem>("sys"));
        stage.tap(stage.find<QQuickItem>("tcp"));
        // Both lists are compared whole. The locked segment must not show up among the picked
        // values, nor the free one among the locked, and each tap may report just once.
        QCOMPARE(control->property("picked").toStringList(), QStringList{"system"});
        QCOMPARE(control->property("locked").toStringList(), QStringList{"tcp"});
    }

    // The switch asks; it follows the owner's value, never flips by itself.
    void switchRowAsksAndFollowsItsOwner() {
        Stage stage;
        auto* row = stage.load(R"(
QVSwitchRow {
    property var asked: []
    objectName: "renew"
    title: "Автопродление"
    onToggled: (wanted) => asked = asked.concat([wanted])
}
)");
        QVERIFY(row);
        row->setHeight(row->implicitHeight());
        // The inner switch is named after the row, "renew" plus "Switch".
        auto* toggle = stage.find<QQuickItem>("renewSwitch");
        stage.tap(toggle);
        // The row was off, so the tap asks for true. The switch still reads false afterwards,
        // because nobody has set the row's checked property yet.
        QCOMPARE(row->property("asked").toList(), QVariantList{true});
        QCOMPARE(toggle->property("checked").toBool(), false);
        // This plays the owner granting the request; the inner switch has to follow the row's
        // property.
        row->setProperty("checked", true);
        QCOMPARE(toggle->property("checked").toBool(), true);
        row->setProperty("busy", true);
        QVERIFY(!toggle->isEnabled());
        QVERIFY(stage.find<QQuickItem>("renewProgress")->isVisible());
    }

    // Modal: a tap outside closes it (answering empty), as do a drag of the handle far enough
    // down and Escape; a short drag springs back; a button answers its id.
    void bottomSheetClosesByTapOutsideDragAndEscape() {
        Stage stage;
        QVERIFY(stage.load(R"(
QVPage {
    sheets: [
        QVBottomSheet {
            id: sheet
            objectName: "sheet"
            sheetName: "diagnosis"
            QVText { objectName: "sheetTitle"; text: sheet.requestData.title || "" }
            QVFilledButton { objectName: "sheetButton"; text: "Проверить снова"
                             onClicked: sheet.finish("refresh") }
        }
    ]
}
)"));
        // Looked up as a plain QObject, since nothing here needs the sheet to be a visual item;
        // its state is read through properties.
        QObject* sheet = stage.find("sheet");
        QVERIFY(sheet);
        QObject* page = sheet->parent();
        // Climbs the object parents until one has a "sheets" property, which is the page that
        // showSheet is called on. The loop ends with null if none has it, and the check below
        // catches that.
        while (page && !page->property("sheets").isValid()) {
            page = page->parent();
        }
        QVERIFY(page);
        // What the shell does with a request of the UiHost.
        auto show = [&](PendingSheet& pending) {
            QVariant shown;
            // Functions written in QML take and return QVariant, so the request is wrapped as a
            // QObject pointer. If the call itself failed, shown would stay invalid and read as
            // false, the same as a refusal.
            QMetaObject::invokeMethod(page, "showSheet", Q_RETURN_ARG(QVariant, shown),
                                      Q_ARG(QVariant, QVariant::fromValue<QObject*>(&pending)));
            return shown.toBool();
        };
        auto isOpen = [&] { return sheet->property("opened").toBool(); };

        // A request for a sheet the screen does not have is refused.
        PendingSheet unknown(SheetRequest{"other", {}, {}});
        // The page declares only "diagnosis", so a request named "other" has to return false.
        QVERIFY(!show(unknown));

        // The data map reaches the sheet as requestData, and the title label shows its "title"
        // entry.
        PendingSheet first(SheetRequest{"diagnosis", {{"title", "Состояние сети"}}, {}});
        QVERIFY(show(first));
        // Opening takes time, so the test runs the event loop until the sheet reports itself
        // opened, before looking at or clicking anything.
        QVERIFY(test::spinUntil(isOpen));
        QCOMPARE(stage.find("sheetTitle")->property("text").toString(), QString("Состояние сети"));
        stage.settle();
        // The sheet sits at the bottom of the 640 high window, so (20, 20) near the top left
        // corner is outside it.
        QTest::mouseClick(&stage.window(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        QVERIFY(test::spinUntil([&] { return first.answered(); }));
        QCOMPARE(*first.answer(), QString());
        // The answer can arrive before the sheet has finished closing, so the next request waits
        // until it is no longer open.
        QVERIFY(test::spinUntil([&] { return !isOpen(); }));

        // A short drag of the handle springs back; a long one closes the sheet.
        PendingSheet second(SheetRequest{"diagnosis", {}, {}});
        QVERIFY(show(second));
        QVERIFY(test::spinUntil(isOpen));
        // The handle's position is measured below, so the sheet has to be at rest with no offset
        // first.
        QVERIFY(test::spinUntil([&] { return sheet->property("dragOffset").toReal() == 0; }));
        stage.settle();
        auto* handle = stage.find<QQuickItem>("sheetHandle");
        QVERIFY(handle);
        // Measured once and used for both drags. That holds because the short drag has to bring
        // the sheet back to offset 0.
        const QPoint start =
            handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        // Presses, moves in five equal steps and releases, so the sheet sees a gradual movement
        // and not one jump. A distance of 10 gives moves to 2, 4, 6, 8 and 10 pixels below the
        // start.
        auto drag = [&](int distance) {
            QTest::mousePress(&stage.window(), Qt::LeftButton, Qt::NoModifier, start);
            for (int step = 1; step <= 5; ++step) {
                QTest::mouseMove(&stage.window(), start + QPoint(0, distance * step / 5));
            }
            QTest::mouseRelease(&stage.window(), Qt::LeftButton, Qt::NoModifier,
                                start + QPoint(0, distance));
        };
        drag(10);
        QVERIFY(isOpen());
        // Checked right after the release, without waiting: the offset must already be back at
        // zero and the request still unanswered.
        QCOMPARE(sheet->property("dragOffset").toReal(), 0.0);
        QVERIFY(!second.answered());
        // Sixty percent of the sheet's own height, so the distance stays far enough if its content
        // changes size. A sheet 300 high would be dragged by 180.
        drag(qRound(sheet->property("height").toReal() * 0.6));
        QVERIFY(test::spinUntil([&] { return second.answered(); }));
        QCOMPARE(*second.answer(), QString());

        // Escape closes it; a button answers its own id.
        QVERIFY(test::spinUntil([&] { return !isOpen(); }));
        PendingSheet third(SheetRequest{"diagnosis", {}, {}});
        QVERIFY(show(third));
        QVERIFY(test::spinUntil(isOpen));
        QTest::keyClick(&stage.window(), Qt::Key_Escape);
        QVERIFY(test::spinUntil([&] { return third.answered(); }));
        QVERIFY(test::spinUntil([&] { return !isOpen(); }));

        PendingSheet fourth(SheetRequest{"diagnosis", {}, {}});
        QVERIFY(show(fourth));
        QVERIFY(test::spinUntil(isOpen));
        // A button tapped while the sheet is still moving could be missed, since tap() computes
        // the centre once and then clicks there.
        QVERIFY(test::spinUntil([&] { return sheet->property("dragOffset").toReal() == 0; }));
        stage.tap(stage.find<QQuickItem>("sheetButton"));
        QVERIFY(test::spinUntil([&] { return fourth.answered(); }));
        // The value passed to finish() in the snippet comes back as the answer, which sets a
        // button press apart from the empty answer of a dismissal.
        QCOMPARE(*fourth.answer(), QString("refresh"));
    }

    // The named styles are Inter in the type scale; alpha() keeps the colour, sets the opacity.
    void textStylesAndAlpha() {
        QCOMPARE(QVTextStyles::titleLarge().pixelSize(), 22);
        QCOMPARE(QVTextStyles::headlineSmall().pixelSize(), 24);
        QCOMPARE(QVTextStyles::bodySmall().pixelSize(), 12);
        QCOMPARE(QVTextStyles::labelLarge().weight(), QFont::DemiBold);
        QCOMPARE(QVTextStyles::appBarTitle().pixelSize(), 18);
        QCOMPARE(QVTextStyles::appBarTitle().weight(), QFont::Bold);
        QCOMPARE(QVTextStyles::bodyMedium().family(), QString("Inter"));

        QVTheme theme;
        const QColor muted = theme.alpha(QColor(0xFF0B0B0C), 0.7);
        // rgb() reports the colour with full alpha whatever the opacity is, so this compares red,
        // green and blue alone.
        QCOMPARE(muted.rgb(), QColor(0xFF0B0B0C).rgb());
        // QColor keeps alpha as an integer, so 0.7 does not survive exactly; rounding to whole
        // percent absorbs the difference.
        QCOMPARE(qRound(muted.alphaF() * 100), 70);
        QCOMPARE(theme.alpha(QColor(0x80FF6A00), 1.0).alpha(), 255);
        // Opacity outside 0 to 1 is clamped: 1.5 gives fully opaque and -1 fully transparent.
        QCOMPARE(theme.alpha(Qt::white, 1.5).alpha(), 255);
        QCOMPARE(theme.alpha(Qt::white, -1).alpha(), 0);
    }

    // Inter comes from inside the program, and dates read in English whatever the system says.
    void interIsBundledAndTheLocaleIsTheProgramsOwn() {
        // Stage has already registered the fonts in earlier tests of a full run, so a repeated
        // call has to return the family names as well.
        const QStringList families = registerBundledFonts();
        QVERIFY2(families.contains("Inter"), qPrintable(families.join(", ")));
        // QFont would report the family that was asked for. QFontInfo reports the font actually
        // chosen, so a silent fallback to a system font fails here.
        QCOMPARE(QFontInfo(QVTextStyles::bodyMedium()).family(), QString("Inter"));

        // Sets a Russian default first, so the English result below can come only from
        // useProgramLocale() and not from the machine the test runs on.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        useProgramLocale();
        QCOMPARE(QLocale().name(), QString("en_US"));
        // The format pads the day to two digits and shortens the month name, so 5 March becomes
        // "05 Mar".
        QCOMPARE(QLocale().toString(QDate(2026, 3, 5), "dd MMM yyyy"), QString("05 Mar 2026"));
    }
};

// Creates the application object before any slot runs; the fonts and windows used by Stage need it
// to exist.
QTEST_MAIN(TestWidgetKit)
#include "tst_widget_kit.moc"
