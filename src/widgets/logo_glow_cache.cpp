/*
 * Keeps one entry per stroke and renders only when its key changes; the returned reference holds
 * until that stroke's entry is replaced.
 */
#include "widgets/logo_glow_cache.h"

#include <algorithm>

namespace qvarn {

const LogoGlowCache::Layer& LogoGlowCache::layer(const Key& key,
                                                 const std::function<Layer()>& render) {
    std::optional<Entry>& slot =
        _entries[static_cast<size_t>(std::clamp(key.stroke, 0, int(_entries.size()) - 1))];
    if (!slot || !(slot->key == key)) {
        slot = Entry{key, render()};
    }
    return slot->layer;
}

}  // namespace qvarn
