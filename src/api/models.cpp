#include "api/models.h"

#include <QRegularExpression>
#include <limits>

#include "api/record_reader.h"
#include "base/json_body.h"

namespace qvarn {

RecordFormatError::RecordFormatError(QString record, QString key, const QString& problem)
    : std::runtime_error((key.isEmpty()
                              ? QStringLiteral("Invalid %1: %2").arg(record, problem)
                              : QStringLiteral("Invalid %1: \"%2\" %3").arg(record, key, problem))
                             .toStdString()),
      _record(std::move(record)),
      _key(std::move(key)) {}

namespace {

using Json = nlohmann::json;

nlohmann::ordered_json orNull(const std::optional<QString>& value) {
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json orNull(const std::optional<qint64>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    // Date, optional time with optional fraction, optional zone ("Z" or an offset).
    static const QRegularExpression pattern(
        QStringLiteral(
            R"(^(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::(\d\d)(?::(\d\d)(?:[.,](\d+))?)?)?)?)"
            R"((?:\s?(Z)|\s?([+-])(\d\d)(?::?(\d\d))?)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int milliseconds = 0;
    if (const QString fraction = match.captured(7); !fraction.isEmpty()) {
        milliseconds = (fraction + QStringLiteral("00")).left(3).toInt();
    }
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    if (!match.captured(8).isEmpty()) {
        return QDateTime(date, time, Qt::UTC);
    }
    if (!match.captured(9).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
        return QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    }
    return QDateTime(date, time);
}

SubscriptionDto SubscriptionDto::fromJson(const nlohmann::json& json) {
    const RecordReader read("SubscriptionDto", json);
    SubscriptionDto dto;
    dto.id = read.requiredInt("id");
    dto.plan_code = read.requiredText("plan_code");
    dto.plan_title = read.requiredText("plan_title");
    dto.status = read.requiredText("status");
    dto.starts_at = read.requiredDateTime("starts_at");
    dto.ends_at = read.requiredDateTime("ends_at");
    dto.auto_renew = read.requiredBool("auto_renew");
    return dto;
}

Me Me::fromJson(const nlohmann::json& json) {
    const RecordReader read("Me", json);
    Me me;
    me.id = read.requiredInt("id");
    me.tg_id = read.optionalInt("tg_id");
    me.tg_username = read.optionalText("tg_username");
    me.first_name = read.optionalText("first_name");
    me.email = read.optionalText("email");
    me.devices_used = read.requiredInt("devices_used");
    me.devices_limit = read.requiredInt("devices_limit");
    if (const nlohmann::json* subscription = read.optionalObject("subscription")) {
        me.subscription = SubscriptionDto::fromJson(*subscription);
    }
    return me;
}

ServerDto ServerDto::fromJson(const nlohmann::json& json) {
    const RecordReader read("ServerDto", json);
    ServerDto dto;
    dto.id = read.requiredInt("id");
    dto.code = read.requiredText("code");
    dto.country = read.requiredText("country");
    dto.city = read.requiredText("city");
    dto.flag_emoji = read.requiredText("flag_emoji");
    dto.is_premium = read.requiredBool("is_premium");
    dto.endpoint = read.textOr("endpoint", QString());
    dto.type = read.textOr("type", QStringLiteral("stelm"));
    dto.available_transports = read.optionalTextList("available_transports");
    return dto;
}

DeviceDto DeviceDto::fromJson(const nlohmann::json& json) {
    const RecordReader read("DeviceDto", json);
    DeviceDto dto;
    dto.id = read.requiredInt("id");
    dto.name = read.requiredText("name");
    dto.platform = read.requiredText("platform");
    dto.wg_address = read.requiredText("wg_address");
    dto.server_code = read.optionalText("server_code");
    dto.server_type = read.optionalText("server_type");
    dto.transport_pref = read.optionalText("transport_pref");
    dto.created_at = read.requiredDateTime("created_at");
    return dto;
}

TunnelConfigDto TunnelConfigDto::fromJson(const nlohmann::json& json) {
    const RecordReader read("TunnelConfigDto", json);
    TunnelConfigDto dto;
    dto.kind = read.requiredText("kind");
    dto.device_id = read.requiredInt("device_id");
    dto.server_id = read.requiredInt("server_id");
    dto.server_endpoint = read.requiredText("server_endpoint");
    dto.wg_quick = read.textOr("wg_quick", QString());
    dto.wg_address = read.textOr("wg_address", QString());
    dto.wg_dns = read.textOr("wg_dns", QString());
    dto.wg_server_public_key = read.textOr("wg_server_public_key", QString());
    dto.vless_outbound = read.textOr("vless_outbound", QString());
    dto.vless_transport = read.optionalText("vless_transport");
    dto.vless_link = read.optionalText("vless_link");
    dto.stelm_link = read.textOr("stelm_link", QString());
    dto.stelm_ws_url = read.textOr("stelm_ws_url", QString());
    return dto;
}

PlanDto PlanDto::fromJson(const nlohmann::json& json) {
    const RecordReader read("PlanDto", json);
    PlanDto dto;
    dto.id = read.requiredInt("id");
    dto.code = read.requiredText("code");
    dto.title = read.requiredText("title");
    dto.duration_days = read.requiredInt("duration_days");
    dto.price_rub = read.requiredInt("price_rub");
    dto.price_stars = read.requiredInt("price_stars");
    return dto;
}

InvoiceDto InvoiceDto::fromJson(const nlohmann::json& json) {
    const RecordReader read("InvoiceDto", json);
    InvoiceDto dto;
    dto.invoice_link = read.requiredText("invoice_link");
    dto.payload = read.requiredText("payload");
    return dto;
}

AuthToken AuthToken::fromJson(const nlohmann::json& json) {
    const RecordReader read("AuthToken", json);
    AuthToken dto;
    dto.token = read.requiredText("token");
    dto.refresh_token = read.textOr("refresh_token", QString());
    dto.user_id = read.requiredInt("user_id");
    dto.email = read.optionalText("email");
    dto.first_name = read.optionalText("first_name");
    return dto;
}

AuthStart AuthStart::fromJson(const nlohmann::json& json) {
    const RecordReader read("AuthStart", json);
    AuthStart dto;
    dto.code = read.requiredText("code");
    dto.bot_url = read.requiredText("bot_url");
    dto.expires_at = read.requiredDateTime("expires_at");
    return dto;
}

AuthExchange AuthExchange::fromJson(const nlohmann::json& json) {
    const RecordReader read("AuthExchange", json);
    AuthExchange dto;
    dto.token = read.textOr("token", QString());
    dto.refresh_token = read.textOr("refresh_token", QString());
    dto.user_id = read.requiredInt("user_id");
    dto.tg_id = read.optionalInt("tg_id");
    dto.first_name = read.optionalText("first_name");
    dto.tg_username = read.optionalText("tg_username");
    dto.requires_confirmation = read.optionalBool("requires_confirmation").value_or(false);
    return dto;
}

ReferralInfo ReferralInfo::fromJson(const nlohmann::json& json) {
    const RecordReader read("ReferralInfo", json);
    ReferralInfo dto;
    dto.code = read.requiredText("code");
    dto.share_url = read.requiredText("share_url");
    dto.bot_url = read.requiredText("bot_url");
    dto.invited_count = read.requiredInt("invited_count");
    dto.converted_count = read.requiredInt("converted_count");
    dto.reward_days = read.requiredInt("reward_days");
    return dto;
}

ReleaseCheck ReleaseCheck::fromJson(const nlohmann::json& json) {
    const RecordReader read("ReleaseCheck", json);
    ReleaseCheck dto;
    dto.update_available = read.optionalBool("update_available").value_or(false);
    dto.latest_version = read.optionalText("latest_version");
    dto.latest_version_code = read.optionalInt("latest_version_code");
    dto.minimum_supported_version_code = read.optionalInt("minimum_supported_version_code");
    const std::optional<bool> critical = read.optionalBool("is_critical");
    dto.is_critical = critical.value_or(false);
    dto.importance =
        read.textOr("importance", critical.value_or(false) ? QStringLiteral("required")
                                                           : QStringLiteral("optional"));
    dto.download_url = read.optionalText("download_url");
    dto.release_notes = read.optionalText("release_notes");
    dto.file_size = read.optionalInt("file_size");
    dto.sha256 = read.optionalText("sha256");
    dto.signature_b64 = read.optionalText("signature_b64");
    return dto;
}

nlohmann::ordered_json ReleaseCheck::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["update_available"] = update_available;
    json["latest_version"] = orNull(latest_version);
    json["latest_version_code"] = orNull(latest_version_code);
    json["importance"] = importance.toStdString();
    json["minimum_supported_version_code"] = orNull(minimum_supported_version_code);
    json["is_critical"] = is_critical;
    json["download_url"] = orNull(download_url);
    json["release_notes"] = orNull(release_notes);
    json["file_size"] = orNull(file_size);
    json["sha256"] = orNull(sha256);
    json["signature_b64"] = orNull(signature_b64);
    return json;
}

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

std::string isoText(const QDateTime& time) {
    return time.toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

nlohmann::ordered_json SubscriptionDto::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["plan_code"] = utf8(plan_code);
    json["plan_title"] = utf8(plan_title);
    json["status"] = utf8(status);
    json["starts_at"] = isoText(starts_at);
    json["ends_at"] = isoText(ends_at);
    json["auto_renew"] = auto_renew;
    return json;
}

nlohmann::ordered_json Me::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["tg_id"] = orNull(tg_id);
    json["tg_username"] = orNull(tg_username);
    json["first_name"] = orNull(first_name);
    json["email"] = orNull(email);
    json["devices_used"] = devices_used;
    json["devices_limit"] = devices_limit;
    json["subscription"] = subscription ? subscription->toJson() : nlohmann::ordered_json(nullptr);
    return json;
}

nlohmann::ordered_json ServerDto::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["code"] = utf8(code);
    json["country"] = utf8(country);
    json["city"] = utf8(city);
    json["flag_emoji"] = utf8(flag_emoji);
    json["is_premium"] = is_premium;
    json["endpoint"] = utf8(endpoint);
    json["type"] = utf8(type);
    nlohmann::ordered_json transports = nlohmann::ordered_json::array();
    for (const QString& transport : available_transports) {
        transports.push_back(utf8(transport));
    }
    json["available_transports"] = std::move(transports);
    return json;
}

nlohmann::ordered_json TunnelConfigDto::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["kind"] = utf8(kind);
    json["device_id"] = device_id;
    json["server_id"] = server_id;
    json["server_endpoint"] = utf8(server_endpoint);
    json["wg_quick"] = utf8(wg_quick);
    json["wg_address"] = utf8(wg_address);
    json["wg_dns"] = utf8(wg_dns);
    json["wg_server_public_key"] = utf8(wg_server_public_key);
    json["vless_outbound"] = utf8(vless_outbound);
    json["vless_transport"] = orNull(vless_transport);
    json["vless_link"] = orNull(vless_link);
    json["stelm_link"] = utf8(stelm_link);
    json["stelm_ws_url"] = utf8(stelm_ws_url);
    return json;
}

}  // namespace qvarn
