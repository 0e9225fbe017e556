// A server endpoint from the backend as the latency probe reads it.

#include "fuzz_support.h"
#include "servers/latency_endpoint.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString endpoint = fuzz::textOf(data, size);
    constexpr int fallbackPort = 443;
    const std::optional<LatencyTarget> target = latencyTarget(endpoint, fallbackPort);
    QVARN_FUZZ_CHECK(target.has_value() == !(endpoint.isEmpty() || endpoint.startsWith(u':')),
                     endpoint);
    if (!target) {
        return 0;
    }
    // The host is the text before the first colon; the probe tries at most the endpoint's own
    // port, then the fallback.
    QVARN_FUZZ_CHECK(!target->host.isEmpty() && !target->host.contains(u':'), endpoint);
    QVARN_FUZZ_CHECK(endpoint.startsWith(target->host), endpoint);
    QVARN_FUZZ_CHECK(!target->ports.empty() && target->ports.size() <= 2, endpoint);
    QVARN_FUZZ_CHECK(target->ports.back() == fallbackPort, endpoint);
    if (target->ports.size() == 2) {
        QVARN_FUZZ_CHECK(endpoint.contains(u':'), endpoint);
        // A plain "host:port" reads back as it was written.
        if (target->ports[0] >= 1 && target->ports[0] <= 65535) {
            const QString plain = target->host + u':' + QString::number(target->ports[0]);
            QVARN_FUZZ_CHECK(latencyTarget(plain, fallbackPort) == target, endpoint);
        }
    }
    return 0;
}
