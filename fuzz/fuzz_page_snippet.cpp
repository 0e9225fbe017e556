// The first bytes of a reference site's page as the network diagnosis reads them for a block
// page.

#include "diagnosis/network_diagnosis_readers.h"
#include "fuzz_support.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const QString snippet = snippetText(bytes);
    // Never longer than the bytes; valid UTF-8 comes through unchanged, apart from a leading
    // byte-order mark, which is no part of the page's text.
    QVARN_FUZZ_CHECK(snippet.size() <= bytes.size(), snippet);
    static const QByteArray byteOrderMark("\xEF\xBB\xBF");
    const QByteArray text =
        bytes.startsWith(byteOrderMark) ? bytes.mid(byteOrderMark.size()) : bytes;
    if (snippet.toUtf8() != text) {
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
