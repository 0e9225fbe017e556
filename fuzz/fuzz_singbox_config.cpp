// The sing-box document built around the backend's VLESS outbound text.

#include "fuzz_support.h"
#include "vpn/singbox/singbox_config.h"

using namespace qvarn;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString outbound = fuzz::textOf(data, size);
    QString document;
    try {
        document = SingBoxConfig::forVlessTun(outbound);
    } catch (const nlohmann::json::exception&) {
        return 0;  // the documented refusal of a text that is not a JSON object
    } catch (const std::exception& error) {
        fuzz::broken("the builder threw something else than the JSON decoder's error",
                     QString::fromUtf8(error.what()) + "\n" + outbound);
    }

    // The document is JSON with the fixed sections, and the outbound is the backend's object
    // with our tag, its other keys untouched and in their order.
    const Json written = Json::parse(document.toStdString(), nullptr, false);
    QVARN_FUZZ_CHECK(written.is_object(), outbound + "\n---\n" + document);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) {
        keys.push_back(item.key());
    }
    QVARN_FUZZ_CHECK(
        (keys == std::vector<std::string>{"log", "dns", "inbounds", "outbounds", "route"}),
        document);
    const Json& outbounds = written["outbounds"];
    QVARN_FUZZ_CHECK(outbounds.is_array() && outbounds.size() == 3, document);
    Json expected = Json::parse(outbound.toStdString());
    expected["tag"] = SingBoxConfig::vlessTag;
    QVARN_FUZZ_CHECK(outbounds[0] == expected, outbound + "\n---\n" + document);
    QVARN_FUZZ_CHECK(written["route"]["final"] == SingBoxConfig::vlessTag, document);
    QVARN_FUZZ_CHECK(outbounds[1]["tag"] == "direct-out" && outbounds[2]["tag"] == "block-out",
                     document);
    return 0;
}
