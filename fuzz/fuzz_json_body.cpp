// Response bodies as the API client decodes them.

#include "base/json_body.h"
#include "fuzz_support.h"

using namespace qvarn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Split input = fuzz::splitSelector(data, size);
    const QByteArray bytes = fuzz::bytesOf(input.data, input.size);
    static const QByteArray contentTypes[] = {"application/json; charset=utf-8", "text/html",
                                              "application/problem+json", ""};
    const QByteArray& contentType = contentTypes[input.selector % 4];

    const bool isJson = isJsonText(bytes);
    const nlohmann::json parsed = parseJson(bytes);
    QVARN_FUZZ_CHECK(isJson || parsed.is_null(), QString::fromUtf8(bytes));

    // What the reader accepts, written out, reads back equal.
    if (isJson) {
        const std::string written = parsed.dump();
        const QByteArray again(written.data(), static_cast<qsizetype>(written.size()));
        QVARN_FUZZ_CHECK(isJsonText(again) && parseJson(again) == parsed,
                         QString::fromStdString(written));
    }

    const nlohmann::json body = decodeResponseBody(contentType, bytes);
    if (bytes.isEmpty()) {
        QVARN_FUZZ_CHECK(body.is_null(), QString());
    } else if (isJsonContentType(contentType) && isJson) {
        QVARN_FUZZ_CHECK(body == parsed, QString::fromUtf8(bytes));
    } else {
        // Anything else is kept as the text the server sent.
        QVARN_FUZZ_CHECK(body.is_string() && QString::fromStdString(body.get<std::string>()) ==
                                                 QString::fromUtf8(bytes),
                         QString::fromUtf8(bytes));
    }
    // Both are used to build messages from any value.
    (void)jsonText(body);
    (void)jsonTypeName(body);
    return 0;
}
