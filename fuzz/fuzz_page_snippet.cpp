// The first bytes of a reference site's page as the network diagnosis reads them for a block
// page.

#include "fuzz_support.h"
#include "state/network_diagnosis_readers.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString snippet = snippetText(bytes);
    // Never longer than the bytes; valid UTF-8 comes through unchanged.
    QVARN_FUZZ_CHECK(snippet.size() <= bytes.size(), snippet);
    if (snippet.toUtf8() != bytes) {
        QVARN_FUZZ_CHECK(snippet.contains(QChar::ReplacementCharacter), snippet);
    }
    const QString lower = snippet.toLower();
    const QString regulator = QStringLiteral("Eais.Rkn.Gov.Ru");
    const bool blocked = looksLikeBlockPage(lower, regulator);
    // A marker anywhere in a page makes it a block page, whatever surrounds it.
    QVARN_FUZZ_CHECK(looksLikeBlockPage(lower + QStringLiteral("доступ ограничен"), regulator),
                     snippet);
    QVARN_FUZZ_CHECK(
        looksLikeBlockPage(QStringLiteral("eais.rkn.gov.ru/org/register") + lower, regulator),
        snippet);
    // Without a regulator host only the markers count.
    if (!blocked) {
        QVARN_FUZZ_CHECK(!looksLikeBlockPage(lower, QString()), snippet);
    }
    return 0;
}
