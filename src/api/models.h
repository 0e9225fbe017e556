#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace qvarn {

// A backend record that breaks its rules: a required key missing or null, a value of the
// wrong JSON type, a fraction where an integer belongs, a date-time that does not parse.
// The text names the record and the key.
class RecordFormatError : public std::runtime_error {
public:
    RecordFormatError(QString record, QString key, const QString& problem);

    const QString& record() const { return _record; }
    const QString& key() const { return _key; }

private:
    QString _record;
    QString _key;
};

struct SubscriptionDto {
    qint64 id = 0;
    QString plan_code;
    QString plan_title;
    QString status;
    QDateTime starts_at;
    QDateTime ends_at;
    bool auto_renew = false;

    static SubscriptionDto fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const SubscriptionDto&) const = default;
};

struct Me {
    qint64 id = 0;
    std::optional<qint64> tg_id;
    std::optional<QString> tg_username;
    std::optional<QString> first_name;
    std::optional<QString> email;
    qint64 devices_used = 0;
    qint64 devices_limit = 0;
    // None: the account has no active subscription.
    std::optional<SubscriptionDto> subscription;

    static Me fromJson(const nlohmann::json& json);
    // The record as the backend sends it, so that fromJson reads a saved copy back equal.
    nlohmann::ordered_json toJson() const;
    bool operator==(const Me&) const = default;
};

struct ServerDto {
    qint64 id = 0;
    QString code;
    QString country;
    QString city;
    QString flag_emoji;
    bool is_premium = false;
    QString endpoint;  // "host:port"
    QString type = QStringLiteral("stelm");
    QStringList available_transports;

    static ServerDto fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const ServerDto&) const = default;
};

struct DeviceDto {
    qint64 id = 0;
    QString name;
    QString platform;
    QString wg_address;
    std::optional<QString> server_code;
    std::optional<QString> server_type;
    std::optional<QString> transport_pref;
    QDateTime created_at;

    static DeviceDto fromJson(const nlohmann::json& json);
    bool operator==(const DeviceDto&) const = default;
};

struct TunnelConfigDto {
    QString kind;
    qint64 device_id = 0;
    qint64 server_id = 0;
    QString server_endpoint;
    QString wg_quick;
    QString wg_address;
    QString wg_dns;
    QString wg_server_public_key;
    QString vless_outbound;
    std::optional<QString> vless_transport;
    std::optional<QString> vless_link;
    QString stelm_link;
    QString stelm_ws_url;

    bool isAwg() const { return kind == QLatin1String("awg"); }
    bool isVless() const { return kind == QLatin1String("vless"); }
    bool isStelm() const { return kind == QLatin1String("stelm"); }
    bool isStelmWhite() const { return kind == QLatin1String("stelmwhite"); }

    static TunnelConfigDto fromJson(const nlohmann::json& json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const TunnelConfigDto&) const = default;
};

struct PlanDto {
    qint64 id = 0;
    QString code;
    QString title;
    qint64 duration_days = 0;
    qint64 price_rub = 0;
    qint64 price_stars = 0;

    static PlanDto fromJson(const nlohmann::json& json);
    bool operator==(const PlanDto&) const = default;
};

struct InvoiceDto {
    QString invoice_link;
    QString payload;

    static InvoiceDto fromJson(const nlohmann::json& json);
    bool operator==(const InvoiceDto&) const = default;
};

struct AuthToken {
    QString token;
    QString refresh_token;
    qint64 user_id = 0;
    std::optional<QString> email;
    std::optional<QString> first_name;

    static AuthToken fromJson(const nlohmann::json& json);
    bool operator==(const AuthToken&) const = default;
};

struct AuthStart {
    QString code;
    QString bot_url;
    QDateTime expires_at;

    static AuthStart fromJson(const nlohmann::json& json);
    bool operator==(const AuthStart&) const = default;
};

struct AuthExchange {
    QString token;
    QString refresh_token;
    qint64 user_id = 0;
    std::optional<qint64> tg_id;
    std::optional<QString> first_name;
    std::optional<QString> tg_username;
    bool requires_confirmation = false;

    static AuthExchange fromJson(const nlohmann::json& json);
    bool operator==(const AuthExchange&) const = default;
};

struct ReferralInfo {
    QString code;
    QString share_url;
    QString bot_url;
    qint64 invited_count = 0;
    qint64 converted_count = 0;
    qint64 reward_days = 0;

    static ReferralInfo fromJson(const nlohmann::json& json);
    bool operator==(const ReferralInfo&) const = default;
};

struct ReleaseCheck {
    bool update_available = false;
    std::optional<QString> latest_version;
    std::optional<qint64> latest_version_code;
    // Never empty after fromJson: a missing level is "required" for critical releases and
    // "optional" otherwise.
    QString importance = QStringLiteral("optional");
    std::optional<qint64> minimum_supported_version_code;
    bool is_critical = false;
    std::optional<QString> download_url;
    std::optional<QString> release_notes;
    std::optional<qint64> file_size;
    std::optional<QString> sha256;
    std::optional<QString> signature_b64;

    static ReleaseCheck fromJson(const nlohmann::json& json);
    // The eleven keys in a fixed order, so that what is stored reads back equal.
    nlohmann::ordered_json toJson() const;
    bool operator==(const ReleaseCheck&) const = default;
};

// Reads a date-time in ISO 8601 form ("2025-03-01T12:00:00Z", with a space instead of "T",
// fractions of a second, an offset such as "+03:00", or a bare date). A value without offset
// is local time. None when the text is not such a date-time.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

}  // namespace qvarn
