#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

#include "api/models.h"
#include "base/json_body.h"

namespace qvarn {

// Reads the keys of one record with the strict rules: required keys must be present, not null
// and of their type; optional keys may be missing or null but never of another type.
class RecordReader {
public:
    RecordReader(const char* record, const nlohmann::json& json) : _record(QLatin1String(record)) {
        if (!json.is_object()) {
            throw RecordFormatError(_record, {},
                                    "expected a JSON object, got " + jsonTypeName(json));
        }
        _object = &json;
    }

    qint64 requiredInt(const char* key) const { return integer(key, require(key)); }
    std::optional<qint64> optionalInt(const char* key) const {
        const nlohmann::json* value = find(key);
        return value ? std::optional<qint64>(integer(key, *value)) : std::nullopt;
    }

    QString requiredText(const char* key) const { return text(key, require(key)); }
    std::optional<QString> optionalText(const char* key) const {
        const nlohmann::json* value = find(key);
        return value ? std::optional<QString>(text(key, *value)) : std::nullopt;
    }
    QString textOr(const char* key, const QString& fallback) const {
        return optionalText(key).value_or(fallback);
    }

    bool requiredBool(const char* key) const { return boolean(key, require(key)); }
    std::optional<bool> optionalBool(const char* key) const {
        const nlohmann::json* value = find(key);
        return value ? std::optional<bool>(boolean(key, *value)) : std::nullopt;
    }

    QDateTime requiredDateTime(const char* key) const {
        const QString value = requiredText(key);
        std::optional<QDateTime> parsed = parseIsoDateTime(value);
        if (!parsed) {
            fail(key, "is not an ISO 8601 date-time: " + value);
        }
        return *parsed;
    }

    // The object under the key, or nullptr when it is missing or null.
    const nlohmann::json* optionalObject(const char* key) const {
        const nlohmann::json* value = find(key);
        if (value && !value->is_object()) {
            wrongType(key, "an object", *value);
        }
        return value;
    }

    QStringList optionalTextList(const char* key) const {
        const nlohmann::json* value = find(key);
        if (!value) {
            return {};
        }
        if (!value->is_array()) {
            wrongType(key, "a list", *value);
        }
        QStringList items;
        for (const nlohmann::json& item : *value) {
            if (!item.is_string()) {
                fail(key, "must hold only texts, found " + jsonTypeName(item));
            }
            items.append(QString::fromStdString(item.get_ref<const std::string&>()));
        }
        return items;
    }

private:
    const nlohmann::json* find(const char* key) const {
        const auto it = _object->find(key);
        if (it == _object->end() || it->is_null()) {
            return nullptr;
        }
        return &*it;
    }

    const nlohmann::json& require(const char* key) const {
        const nlohmann::json* value = find(key);
        if (!value) {
            fail(key, "is required");
        }
        return *value;
    }

    qint64 integer(const char* key, const nlohmann::json& value) const {
        if (!value.is_number_integer()) {
            wrongType(key, "an integer", value);
        }
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            fail(key, "is out of range");
        }
        return value.get<qint64>();
    }

    QString text(const char* key, const nlohmann::json& value) const {
        if (!value.is_string()) {
            wrongType(key, "a text", value);
        }
        return QString::fromStdString(value.get_ref<const std::string&>());
    }

    bool boolean(const char* key, const nlohmann::json& value) const {
        if (!value.is_boolean()) {
            wrongType(key, "a boolean", value);
        }
        return value.get<bool>();
    }

    [[noreturn]] void wrongType(const char* key, const char* wanted,
                                const nlohmann::json& value) const {
        fail(key,
             QStringLiteral("must be %1, got %2").arg(QLatin1String(wanted), jsonTypeName(value)));
    }

    [[noreturn]] void fail(const char* key, const QString& problem) const {
        throw RecordFormatError(_record, QLatin1String(key), problem);
    }

    QString _record;
    const nlohmann::json* _object = nullptr;
};

}  // namespace qvarn
