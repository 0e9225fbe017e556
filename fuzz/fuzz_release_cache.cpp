// The stored release record (qv_last_release_policy_v2) as the update checker reads it at
// start.

#include "fuzz_support.h"
#include "updates/release_cache.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Split input = fuzz::splitSelector(data, size);
    const QString stored = fuzz::textOf(input.data, input.size);
    // The installed build's version code: small, so stored codes can pass it either way.
    const qint64 currentVersionCode = input.selector;

    const CachedRelease cached = readReleaseCache(stored, currentVersionCode);
    if (!cached.record) {
        return 0;
    }
    // Only a record that still announces a newer build is kept, and kept as it stands: any
    // text is an importance, the empty one too (an unknown level simply does not block).
    const ReleaseCheck& record = *cached.record;
    QVARN_FUZZ_CHECK(!cached.forget, stored);
    QVARN_FUZZ_CHECK(record.update_available, stored);
    QVARN_FUZZ_CHECK(record.latest_version_code.value_or(0) > currentVersionCode, stored);

    // What it read, stored again, reads back equal.
    const QString written = releaseCacheText(record);
    const CachedRelease again = readReleaseCache(written, currentVersionCode);
    QVARN_FUZZ_CHECK(again.record && *again.record == record, stored + "\n---\n" + written);
    QVARN_FUZZ_CHECK(releaseCacheText(*again.record) == written, written);
    return 0;
}
