// The connection preferences and the split-tunnel value as their holders read them from the
// settings store at start: the transport preference, the health-check settings and
// qv_split_tunneling. The input is the whole store, as JSON.

#include "fuzz_support.h"
#include "servers/auto_mode_settings.h"
#include "servers/transport_pref.h"
#include "vpn/split/split_tunneling.h"

using namespace qvarn;

namespace {

bool hasWrongType(const nlohmann::json& values, const char* key, bool integer) {
    const auto it = values.find(key);
    if (it == values.end()) {
        return false;
    }
    return integer ? !it->is_number_integer() : !it->is_boolean();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const std::optional<nlohmann::json> values = readSettingsText(bytes);
    if (!values) {
        return 0;
    }
    const QString input = QString::fromUtf8(bytes);

    fuzz::ValueStore store(*values);
    const std::optional<QString> storedTransport = store.text(TransportPrefNotifier::storageKey);
    const TransportPrefNotifier transport(store);
    // Only "tcp" is a preference; the retired "xhttp" is forgotten; nothing else is touched.
    QVARN_FUZZ_CHECK(!transport.state() || *transport.state() == QLatin1String("tcp"), input);
    QVARN_FUZZ_CHECK(transport.state().has_value() == (storedTransport == QLatin1String("tcp")),
                     input);
    nlohmann::json expected = *values;
    if (storedTransport == QLatin1String("xhttp")) {
        expected.erase(TransportPrefNotifier::storageKey);
    }
    QVARN_FUZZ_CHECK(store.json() == expected, input);

    // The health check never runs faster than once a second nor fails on less than one miss;
    // a value of the wrong type leaves all three at their defaults.
    const AutoModeSettingsNotifier autoMode(store);
    const AutoModeSettings& settings = autoMode.state();
    QVARN_FUZZ_CHECK(settings.healthSeconds >= 1 && settings.failThreshold >= 1, input);
    // Its period in milliseconds fits the timer that waits it out.
    QVARN_FUZZ_CHECK(qint64(settings.healthSeconds) * 1000 <= std::numeric_limits<int>::max(),
                     input);
    if (hasWrongType(*values, AutoModeSettingsNotifier::failoverKey, false) ||
        hasWrongType(*values, AutoModeSettingsNotifier::healthSecondsKey, true) ||
        hasWrongType(*values, AutoModeSettingsNotifier::failThresholdKey, true)) {
        QVARN_FUZZ_CHECK(settings == AutoModeSettings{}, input);
    }

    // An unreadable split value leaves the defaults; reading never changes the store.
    const SplitNotifier split(store);
    const std::optional<QString> storedSplit = store.text(SplitNotifier::storageKey);
    const std::optional<SplitConfig> readable =
        storedSplit ? SplitConfig::fromStoredText(*storedSplit) : std::nullopt;
    QVARN_FUZZ_CHECK(split.state() == readable.value_or(SplitConfig{}), input);
    QVARN_FUZZ_CHECK(store.json() == expected, input);
    return 0;
}
