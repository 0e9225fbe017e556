#pragma once

#include <QString>
#include <optional>

#include "api/models.h"

namespace qvarn {

// What the stored release record (qv_last_release_policy_v2) says at start.
struct CachedRelease {
    // The record when it still announces an update newer than the installed build.
    std::optional<ReleaseCheck> record;
    // The stored text no longer applies or cannot be read and is to be removed. A text that
    // is JSON but not an object is left alone.
    bool forget = false;
};

CachedRelease readReleaseCache(const std::optional<QString>& text, qint64 currentVersionCode);

// The stored form of a record: its fields as compact JSON in a fixed key order.
QString releaseCacheText(const ReleaseCheck& check);

}  // namespace qvarn
