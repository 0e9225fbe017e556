// The physical-route script's output as PowerShell prints it.

#include <QHostAddress>

#include "fuzz_support.h"
#include "vpn/stelm/physical_route.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString output = fuzz::textOf(data, size);
    const std::optional<PhysicalRoute> route = parsePhysicalRoute(output);
    if (!route) {
        return 0;
    }
    // The gateway is handed to route and netsh as one argument: an address, nothing more.
    QVARN_FUZZ_CHECK(route->ifIndex > 0, output);
    QVARN_FUZZ_CHECK(!QHostAddress(route->gateway).isNull(), output);
    for (const QChar c : route->gateway) {
        QVARN_FUZZ_CHECK(!c.isSpace() && c.category() != QChar::Other_Control, output);
    }
    // What it read, written the way the script writes it, reads back equal; so does the same
    // line after warnings.
    const QString line = route->gateway + u'|' + QString::number(route->ifIndex);
    QVARN_FUZZ_CHECK(parsePhysicalRoute(line) == route, output);
    QVARN_FUZZ_CHECK(parsePhysicalRoute(QStringLiteral("WARNING: x\r\n") + line + "\r\n") == route,
                     output);
    return 0;
}
