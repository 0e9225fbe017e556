#include "vpn/singbox/singbox_config.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/json_body.h"

namespace qvarn {

namespace {

using Json = nlohmann::ordered_json;

// The backend's object with our tag: replaced where it stands, else added as the last key.
Json taggedOutbound(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Writing the document walks the outbound recursively: deep nesting would exhaust the stack.
    if (nestsTooDeeply(bytes)) {
        throw Json::parse_error::create(
            101, 0, "the outbound nests deeper than " + std::to_string(kMaxJsonDepth) + " levels",
            nullptr);
    }
    Json outbound = Json::parse(bytes.constBegin(), bytes.constEnd());
    // Throws the decoder's type error for anything but an object.
    auto& members = outbound.get_ref<Json::object_t&>();
    members["tag"] = SingBoxConfig::vlessTag;
    return outbound;
}

Json object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json result = Json::object();
    for (const auto& [key, value] : members) {
        result[key] = value;
    }
    return result;
}

}  // namespace

QString SingBoxConfig::forVlessTun(const QString& vlessOutbound) {
    Json outbound = taggedOutbound(vlessOutbound);

    const Json document = object({
        // At "info" sing-box writes a line for every connection, naming where it goes; the
        // client does not log traffic. Warnings and errors still tell why a start failed.
        {"log", object({{"level", "warn"}, {"timestamp", true}})},
        {"dns", object({
                    {"servers", Json::array({object({
                                    {"tag", "remote"},
                                    {"type", "udp"},
                                    {"server", "1.1.1.1"},
                                    {"detour", vlessTag},
                                })})},
                    {"strategy", "prefer_ipv4"},
                })},
        {"inbounds", Json::array({object({
                         {"type", "tun"},
                         {"tag", "tun-in"},
                         {"interface_name", "qvarn0"},
                         // An IPv6 address too, so the automatic routes take IPv6 into the
                         // tunnel as well: without one, a dual-stack uplink would carry IPv6
                         // around it.
                         {"address", Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"})},
                         {"mtu", 1420},
                         {"auto_route", true},
                         {"strict_route", false},
                         {"stack", "system"},
                     })})},
        {"outbounds", Json::array({
                          std::move(outbound),
                          object({{"type", "direct"}, {"tag", "direct-out"}}),
                          object({{"type", "block"}, {"tag", "block-out"}}),
                      })},
        {"route", object({
                      {"auto_detect_interface", true},
                      {"final", vlessTag},
                      {"rules", Json::array({
                                    object({{"action", "sniff"}}),
                                    object({{"protocol", "dns"}, {"action", "hijack-dns"}}),
                                    object({{"ip_is_private", true}, {"outbound", "direct-out"}}),
                                })},
                  })},
    });
    return QString::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace qvarn
