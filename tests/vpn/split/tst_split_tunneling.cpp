// Split-tunnel settings: their JSON form, the stored value and the list rules.

#include <QSignalSpy>
#include <QtTest>

#include "platform/settings_store.h"
#include "scope/app_scope.h"
#include "support/memory_platform.h"
#include "vpn/split/split_tunneling.h"

using qvarn::SplitConfig;
using qvarn::SplitMode;
using qvarn::SplitNotifier;
using qvarn::test::MemorySettingsStore;

namespace {

// A memory store that counts writes and can be told to fail them.
class CountingStore final : public qvarn::test::MemorySettingsStore {
public:
    int writes = 0;
    bool failWrites = false;

protected:
    bool put(const QString& key, nlohmann::json value) override {
        ++writes;
        MemorySettingsStore::put(key, std::move(value));
        return !failWrites;
    }
};

QString storedText(const qvarn::SettingsStore& store) {
    return store.text(SplitNotifier::storageKey).value_or(QStringLiteral("<none>"));
}

}  // namespace

namespace qvarn {
// Readable failures for QCOMPARE.
char* toString(const SplitConfig& config) {
    return qstrdup(config.toJson().dump().c_str());
}
char* toString(const std::optional<SplitConfig>& config) {
    return config ? toString(*config) : qstrdup("<no record>");
}
}  // namespace qvarn

Q_DECLARE_METATYPE(SplitConfig)
Q_DECLARE_METATYPE(std::optional<SplitConfig>)

class TestSplitTunneling : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jsonFormKeepsKeyOrderAndNames() {
        const SplitConfig config{SplitMode::includeOnly,
                                 {"a.example", "b.example"},
                                 SplitMode::excludeListed,
                                 {"App.exe"}};
        QCOMPARE(QString::fromStdString(config.toJson().dump()),
                 QStringLiteral(R"({"siteMode":"includeOnly","sites":["a.example","b.example"],)"
                                R"("appMode":"excludeListed","apps":["App.exe"]})"));
        QCOMPARE(QString::fromStdString(SplitConfig{}.toJson().dump()),
                 QStringLiteral(
                     R"({"siteMode":"allTraffic","sites":[],"appMode":"allTraffic","apps":[]})"));
        QCOMPARE(SplitConfig::fromJson(config.toJson()), std::optional<SplitConfig>(config));
    }

    void fromJsonIsTolerantButStrictAboutLists_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<SplitConfig>>("expected");
        const std::optional<SplitConfig> fails;
        QTest::newRow("complete")
            << R"({"siteMode":"excludeListed","sites":["x.ru"],"appMode":"includeOnly","apps":["A"]})"
            << std::optional(
                   SplitConfig{SplitMode::excludeListed, {"x.ru"}, SplitMode::includeOnly, {"A"}});
        QTest::newRow("unknown mode")
            << R"({"siteMode":"everything","sites":["x.ru"]})"
            << std::optional(SplitConfig{SplitMode::allTraffic, {"x.ru"}});
        QTest::newRow("mode of other case")
            << R"({"siteMode":"IncludeOnly"})" << std::optional(SplitConfig{});
        QTest::newRow("mode not a text")
            << R"({"siteMode":2,"appMode":null})" << std::optional(SplitConfig{});
        QTest::newRow("missing keys") << R"({})" << std::optional(SplitConfig{});
        QTest::newRow("only app mode")
            << R"({"appMode":"includeOnly"})"
            << std::optional(SplitConfig{.appMode = SplitMode::includeOnly});
        QTest::newRow("extra keys ignored")
            << R"({"sites":["a"],"other":{"x":1}})" << std::optional(SplitConfig{.sites = {"a"}});
        QTest::newRow("null list reads as empty")
            << R"({"sites":null})" << std::optional(SplitConfig{});
        QTest::newRow("number in sites")
            << R"({"siteMode":"includeOnly","sites":["a",1]})" << fails;
        QTest::newRow("object in apps") << R"({"apps":[{"name":"A"}]})" << fails;
        QTest::newRow("sites not an array") << R"({"sites":"a.ru"})" << fails;
        QTest::newRow("not an object") << R"(["allTraffic"])" << fails;
        QTest::newRow("a plain text") << R"("includeOnly")" << fails;
    }
    void fromJsonIsTolerantButStrictAboutLists() {
        QFETCH(QString, json);
        QFETCH(std::optional<SplitConfig>, expected);
        QCOMPARE(SplitConfig::fromJson(nlohmann::json::parse(json.toStdString())), expected);
    }

    void copyWithKeepsWhatIsNotGiven() {
        const SplitConfig config{SplitMode::includeOnly, {"a"}, SplitMode::excludeListed, {"B"}};
        QCOMPARE(config.copyWith({}), config);
        QCOMPARE(config.copyWith({.sites = QStringList{}}),
                 (SplitConfig{SplitMode::includeOnly, {}, SplitMode::excludeListed, {"B"}}));
        QCOMPARE(config.copyWith({.appMode = SplitMode::allTraffic}),
                 (SplitConfig{SplitMode::includeOnly, {"a"}, SplitMode::allTraffic, {"B"}}));
    }

    // Whatever is stored, the holder starts and falls back to the defaults when unreadable.
    void loadsTheStoredSettingOrKeepsDefaults_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<SplitConfig>("expected");
        QTest::newRow("nothing stored") << QVariant() << SplitConfig{};
        QTest::newRow("stored record")
            << QVariant(
                   R"({"siteMode":"includeOnly","sites":["a.ru"],"appMode":"allTraffic","apps":[]})")
            << SplitConfig{SplitMode::includeOnly, {"a.ru"}};
        QTest::newRow("not JSON") << QVariant("{siteMode: includeOnly") << SplitConfig{};
        QTest::newRow("empty text") << QVariant("") << SplitConfig{};
        QTest::newRow("JSON array") << QVariant("[1,2]") << SplitConfig{};
        QTest::newRow("JSON number") << QVariant("42") << SplitConfig{};
        QTest::newRow("JSON null") << QVariant("null") << SplitConfig{};
        QTest::newRow("number in sites")
            << QVariant(R"({"siteMode":"includeOnly","sites":[1]})") << SplitConfig{};
        QTest::newRow("trailing garbage")
            << QVariant(R"({"siteMode":"includeOnly"} x)") << SplitConfig{};
        QTest::newRow("deep nesting")
            << QVariant(QString(100000, '[') + QString(100000, ']')) << SplitConfig{};
        QTest::newRow("stored as integer") << QVariant(qint64(7)) << SplitConfig{};
        QTest::newRow("stored as boolean") << QVariant(true) << SplitConfig{};
    }
    void loadsTheStoredSettingOrKeepsDefaults() {
        QFETCH(QVariant, stored);
        QFETCH(SplitConfig, expected);
        qvarn::test::MemorySettingsStore store;
        if (stored.typeId() == QMetaType::QString) {
            store.setText(SplitNotifier::storageKey, stored.toString());
        } else if (stored.typeId() == QMetaType::LongLong) {
            store.setInteger(SplitNotifier::storageKey, stored.toLongLong());
        } else if (stored.typeId() == QMetaType::Bool) {
            store.setBoolean(SplitNotifier::storageKey, stored.toBool());
        }
        SplitNotifier split(store);
        QCOMPARE(split.state(), expected);
    }

    void addSiteNormalisesAndIgnoresRepeats() {
        CountingStore store;
        SplitNotifier split(store);
        QSignalSpy changed(&split, &SplitNotifier::changed);

        QVERIFY(split.addSite("  Example.COM \t"));
        QCOMPARE(split.state().sites, QStringList{"example.com"});
        QCOMPARE(store.writes, 1);
        QCOMPARE(
            storedText(store),
            QStringLiteral(
                R"({"siteMode":"allTraffic","sites":["example.com"],"appMode":"allTraffic","apps":[]})"));
        QCOMPARE(changed.count(), 1);

        for (const QString& same : {"example.com", " EXAMPLE.com ", "   ", ""}) {
            QVERIFY(split.addSite(same));
        }
        QCOMPARE(split.state().sites, QStringList{"example.com"});
        QCOMPARE(store.writes, 1);
        QCOMPARE(changed.count(), 1);

        split.addSite("Второй.РФ");
        QCOMPARE(split.state().sites, (QStringList{"example.com", "второй.рф"}));
        QCOMPARE(store.writes, 2);
        // The stored text reads back to the same record in a new run.
        QCOMPARE(SplitNotifier(store).state(), split.state());
    }

    void addAppTrimsButKeepsCase() {
        CountingStore store;
        SplitNotifier split(store);
        split.addApp("  Telegram.EXE  ");
        split.addApp("Telegram.EXE");
        split.addApp("telegram.exe");
        QCOMPARE(split.state().apps, (QStringList{"Telegram.EXE", "telegram.exe"}));
        QCOMPARE(store.writes, 2);
        QVERIFY(split.state().sites.isEmpty());
    }

    void removeComparesExactlyAndAlwaysStores() {
        CountingStore store;
        SplitNotifier split(store);
        split.addSite("a.ru");
        split.addSite("b.ru");
        split.addApp("App");
        store.writes = 0;
        QSignalSpy changed(&split, &SplitNotifier::changed);

        split.removeSite("A.RU");
        QCOMPARE(split.state().sites, (QStringList{"a.ru", "b.ru"}));
        QCOMPARE(store.writes, 1);
        QCOMPARE(changed.count(), 0);

        split.removeSite("a.ru");
        split.removeApp("app");
        QCOMPARE(split.state().sites, QStringList{"b.ru"});
        QCOMPARE(split.state().apps, QStringList{"App"});
        split.removeApp("App");
        QVERIFY(split.state().apps.isEmpty());
        QCOMPARE(store.writes, 4);
        QCOMPARE(changed.count(), 2);
    }

    void modesAreStoredByName() {
        CountingStore store;
        SplitNotifier split(store);
        QSignalSpy changed(&split, &SplitNotifier::changed);
        split.setSiteMode(SplitMode::includeOnly);
        split.setAppMode(SplitMode::excludeListed);
        QCOMPARE(split.siteModeIndex(), 2);
        QCOMPARE(split.appModeIndex(), 1);
        QCOMPARE(store.writes, 2);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(
            storedText(store),
            QStringLiteral(
                R"({"siteMode":"includeOnly","sites":[],"appMode":"excludeListed","apps":[]})"));
    }

    void aFailedWriteIsReportedAndStillApplies() {
        CountingStore store;
        store.failWrites = true;
        SplitNotifier split(store);
        QVERIFY(!split.addSite("a.ru"));
        QVERIFY(!split.setSiteMode(SplitMode::includeOnly));
        QCOMPARE(split.state(), (SplitConfig{SplitMode::includeOnly, {"a.ru"}}));
    }

    void appScopeKeepsOneHolderOverItsStore() {
        auto store = std::make_shared<qvarn::test::MemorySettingsStore>();
        store->setText(SplitNotifier::storageKey,
                       R"({"siteMode":"excludeListed","sites":["x.ru"]})");
        qvarn::AppScopeOverrides overrides;
        overrides.settingsStore = store;
        qvarn::AppScope scope(overrides);
        SplitNotifier& split = scope.splitProvider();
        QCOMPARE(&scope.splitProvider(), &split);
        QCOMPARE(split.state(), (SplitConfig{SplitMode::excludeListed, {"x.ru"}}));
        split.addSite("y.ru");
        QVERIFY(store->text(SplitNotifier::storageKey)->contains("y.ru"));
    }
};

QTEST_GUILESS_MAIN(TestSplitTunneling)
#include "tst_split_tunneling.moc"
