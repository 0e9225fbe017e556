// The settings file as a whole: its text as read at start, and the typed reads of its values.

#include "fuzz_support.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const std::optional<nlohmann::json> values = readSettingsText(bytes);
    if (!values) {
        return 0;
    }
    const QString input = QString::fromUtf8(bytes);
    QVARN_FUZZ_CHECK(values->is_object(), input);

    // The file the store writes back reads equal to what it read.
    const QByteArray written = settingsFileText(*values);
    const std::optional<nlohmann::json> again = readSettingsText(written);
    QVARN_FUZZ_CHECK(again && *again == *values, input + "\n---\n" + QString::fromUtf8(written));

    // A typed read gives the value when it has that type and nothing otherwise, never more.
    fuzz::ValueStore store(*values);
    for (const auto& item : values->items()) {
        const QString key = QString::fromStdString(item.key());
        const nlohmann::json& value = item.value();
        QVARN_FUZZ_CHECK(store.contains(key), key);
        const std::optional<QString> text = store.text(key);
        QVARN_FUZZ_CHECK(text.has_value() == value.is_string(), key);
        if (text) {
            QVARN_FUZZ_CHECK(text->toStdString() == value.get<std::string>(), key);
        }
        const std::optional<qint64> integer = store.integer(key);
        if (integer) {
            QVARN_FUZZ_CHECK(value.is_number_integer() && nlohmann::json(*integer) == value, key);
        }
        const std::optional<bool> boolean = store.boolean(key);
        QVARN_FUZZ_CHECK(boolean.has_value() == value.is_boolean(), key);
    }
    // A write keeps every other value.
    store.setText(QStringLiteral("qv_theme_mode"), QStringLiteral("dark"));
    nlohmann::json expected = *values;
    expected["qv_theme_mode"] = "dark";
    QVARN_FUZZ_CHECK(store.json() == expected, input);
    return 0;
}
