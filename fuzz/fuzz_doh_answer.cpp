// The encrypted resolver's JSON answer read by the network diagnosis.

#include <stdexcept>

#include "diagnosis/network_diagnosis_readers.h"
#include "fuzz_support.h"

using namespace qvarn;

// Feeds the input bytes to dohARecords and compares its result with addresses picked out by a
// second, independent reading of the same JSON. A refusal ends the run early, provided it is a
// std::runtime_error with the expected message prefix.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    QSet<QString> addresses;
    try {
        addresses = dohARecords(body);
    } catch (const std::runtime_error& error) {
        QVARN_FUZZ_CHECK(std::string(error.what()).rfind("the resolver's ", 0) == 0,
                         QString::fromUtf8(error.what()));
        return 0;
    } catch (const std::exception& error) {
        // The JSON library's own exceptions derive from std::exception but not std::runtime_error,
        // so one leaking out of the reader lands here.
        fuzz::broken("the reader threw something else than std::runtime_error",
                     QString::fromUtf8(error.what()) + "\n" + QString::fromUtf8(body));
    }
    // An accepted answer is a JSON object, and every address is the text of a type 1 entry.
    const nlohmann::json document = nlohmann::json::parse(body.constBegin(), body.constEnd(),
                                                          nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text parses to a discarded value, which fails this check too.
    QVARN_FUZZ_CHECK(document.is_object(), QString::fromUtf8(body));
    QSet<QString> expected;
    if (const auto answer = document.find("Answer");
        answer != document.end() && !answer->is_null()) {
        for (const nlohmann::json& entry : *answer) {
            // The object test must come first, since value() throws on other types. A missing type
            // becomes null, which never equals 1, and neither does the string "1".
            if (entry.is_object() && entry.value("type", nlohmann::json()) == 1 &&
                entry.contains("data") && entry["data"].is_string()) {
                expected.insert(QString::fromStdString(entry["data"].get<std::string>()));
            }
        }
    }
    QVARN_FUZZ_CHECK(addresses == expected, QString::fromUtf8(body));
    return 0;
}
