#pragma once

// Shared by the fuzz targets: turning the input into text and reporting a broken property.
// A broken property aborts, so libFuzzer keeps the input as a crash file.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/settings_store.h"

namespace qvarn::fuzz {

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Malformed UTF-8 becomes replacement characters, as it does where the program decodes text.
inline QString textOf(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void broken(const char* property, const QString& detail = {}) {
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.toUtf8().constData());
    std::abort();
}

#define QVARN_FUZZ_CHECK(condition, detail)              \
    do {                                                 \
        if (!(condition)) {                              \
            ::qvarn::fuzz::broken(#condition, (detail)); \
        }                                                \
    } while (false)

// The first byte of the input picks a variant; the rest is the text under test.
struct Split {
    std::uint8_t selector = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

inline Split splitSelector(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {0, data, 0};
    }
    return {data[0], data + 1, size - 1};
}

// A settings store over a JSON object the target hands in; writes change only the object.
class ValueStore : public SettingsStore {
public:
    explicit ValueStore(nlohmann::json values) : _values(std::move(values)) {}
    const nlohmann::json& json() const { return _values; }

protected:
    const nlohmann::json& values() const override { return _values; }
    bool put(const QString& key, nlohmann::json value) override {
        _values[key.toStdString()] = std::move(value);
        return true;
    }
    bool erase(const QString& key) override {
        _values.erase(key.toStdString());
        return true;
    }

private:
    nlohmann::json _values;
};

}  // namespace qvarn::fuzz
