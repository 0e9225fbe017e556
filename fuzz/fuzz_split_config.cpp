// The stored split-tunnel value (qv_split_tunneling) as it is read at start.

#include "fuzz_support.h"
#include "vpn/split/split_tunneling.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString stored = fuzz::textOf(data, size);
    const std::optional<SplitConfig> config = SplitConfig::fromStoredText(stored);
    if (!config) {
        return 0;
    }
    // What the reader accepts it writes back equal, and the written form is stable.
    const QString written = config->storedText();
    const std::optional<SplitConfig> again = SplitConfig::fromStoredText(written);
    QVARN_FUZZ_CHECK(again && *again == *config, stored + "\n---\n" + written);
    QVARN_FUZZ_CHECK(again->storedText() == written, written);
    return 0;
}
