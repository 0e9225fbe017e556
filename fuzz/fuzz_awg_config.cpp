// AmneziaWG configurations from the backend: the check before the file is written, and the
// split-tunnel rewrite that runs before it.

#include <QStringList>

#include "base/state_error.h"
#include "fuzz_support.h"
#include "vpn/awg/awg_config_check.h"
#include "vpn/split/allowed_ips_rewrite.h"

using namespace qvarn;

namespace {

bool accepted(const QString& config) {
    try {
        refuseUnsafeAwgConfig(config);
        return true;
    } catch (const StateError& error) {
        QVARN_FUZZ_CHECK(!error.message().isEmpty(), config);
        return false;
    } catch (const std::exception& error) {
        qvarn::fuzz::broken("the check threw something else than StateError",
                            QString::fromUtf8(error.what()) + "\n" + config);
    }
}

// A key the tunnel program runs as a command, read as it reads keys.
bool hasScriptHook(const QString& config) {
    for (const QString& line : config.split(u'\n')) {
        const QString key = line.section(u'=', 0, 0).trimmed().toLower();
        if (line.contains(u'=') &&
            (key == "preup" || key == "postup" || key == "predown" || key == "postdown")) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString config = fuzz::textOf(data, size);
    if (!accepted(config)) {
        return 0;
    }
    QVARN_FUZZ_CHECK(!hasScriptHook(config), config);
    // The rewrite with any of the values it is given keeps an accepted configuration accepted.
    for (const QString& ranges :
         {QStringLiteral("0.0.0.0/0, ::/0"), QStringLiteral("127.0.0.5/32, ::1/128")}) {
        QVARN_FUZZ_CHECK(accepted(replaceAllowedIPs(config, ranges)), config);
    }
    return 0;
}
