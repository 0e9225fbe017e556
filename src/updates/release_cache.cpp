#include "updates/release_cache.h"

#include <exception>

namespace qvarn {

CachedRelease readReleaseCache(const std::optional<QString>& text, qint64 currentVersionCode) {
    if (!text || text->isEmpty()) {
        return {};
    }
    const nlohmann::json json = nlohmann::json::parse(text->toStdString(), nullptr,
                                                      /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return {.forget = true};
    }
    if (!json.is_object()) {
        return {};
    }
    std::optional<ReleaseCheck> record;
    try {
        record = ReleaseCheck::fromJson(json);
    } catch (const std::exception&) {
        return {.forget = true};
    }
    if (record->update_available && currentVersionCode < record->latest_version_code.value_or(0)) {
        return {.record = std::move(record)};
    }
    return {.forget = true};
}

QString releaseCacheText(const ReleaseCheck& check) {
    return QString::fromStdString(
        check.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qvarn
