// Stelm links from the backend, and the stelm0.conf written from an accepted one.

#include <QStringList>

#include "fuzz_support.h"
#include "vpn/stelm/stelm_link.h"

using namespace qvarn;
using namespace qvarn::stelm;

namespace {

// Anything a reader of the file could take for a line end or that hides text.
bool isHiddenOrBreaking(QChar c) {
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

void checkConfig(const StelmLink& link, const QString& input) {
    const QByteArray bytes = stelmConfigText(link, link.endpoint);
    const QString text = QString::fromUtf8(bytes);
    QVARN_FUZZ_CHECK(text.toUtf8() == bytes, input);
    QVARN_FUZZ_CHECK(text.endsWith(u'\n'), input);

    // Exactly the eleven lines, in order, each holding only what the link gave.
    const QStringList lines = text.chopped(1).split(u'\n');
    const QStringList expected = {
        "[Interface]",
        "PrivateKey = " + link.privateKey,
        "Address = " + link.clientIp,
        "DNS = " + link.dns,
        "StelmKey = " + link.stelmKey,
        "",
        "[Peer]",
        "PublicKey = " + link.publicKey,
        "Endpoint = " + link.endpoint,
        "AllowedIPs = 0.0.0.0/0",
        "PersistentKeepalive = 15",
    };
    QVARN_FUZZ_CHECK(lines == expected, input + "\n---\n" + text);
    for (const QString& line : lines) {
        for (const QChar c : line) {
            QVARN_FUZZ_CHECK(!isHiddenOrBreaking(c), input + "\n---\n" + line);
        }
    }
    // Values that go to netsh and PowerShell as one argument each.
    QVARN_FUZZ_CHECK(isDottedIPv4(link.clientIp, true), input);
    QVARN_FUZZ_CHECK(isDottedIPv4(addressPart(link.clientIp)), input);
    QVARN_FUZZ_CHECK(isDottedIPv4(tunnelGateway(link.clientIp)), input);
    QVARN_FUZZ_CHECK(!link.dns.isEmpty() && !link.dns.contains(u' ') && !link.dns.contains(u','),
                     input);
    QVARN_FUZZ_CHECK(link.endpoint.isEmpty() || !link.host.isEmpty(), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = fuzz::textOf(data, size);
    const StelmLink link = parseStelmLink(input);
    QVARN_FUZZ_CHECK(!link.dns.isEmpty(), input);
    if (link.wellFormed && link.isComplete()) {
        checkConfig(link, input);
    }
    (void)tunnelGateway(input);
    (void)isDottedIPv4(input, true);
    return 0;
}
