// Every backend record reader over any JSON value, and the date-time reader they share.

#include <QDateTime>
#include <exception>

#include "api/models.h"
#include "base/json_body.h"
#include "fuzz_support.h"

using namespace qvarn;

namespace {

// A record either reads or fails with the record format error, and reading is not thrown off
// by a key the record does not know.
template <typename Record>
void readRecord(const nlohmann::json& json, const QByteArray& text) {
    std::optional<Record> record;
    try {
        record = Record::fromJson(json);
    } catch (const RecordFormatError& error) {
        QVARN_FUZZ_CHECK(!error.record().isEmpty(), text);
        return;
    } catch (const std::exception& error) {
        fuzz::broken("a record reader threw something else than RecordFormatError",
                     QString::fromUtf8(error.what()) + "\n" + text);
    }
    nlohmann::json extended = json;
    extended["qvarn_fuzz_unknown_key"] = {1, "two"};
    QVARN_FUZZ_CHECK(Record::fromJson(extended) == *record, text);
}

void readDateTime(const QString& text) {
    const std::optional<QDateTime> parsed = parseIsoDateTime(text);
    if (!parsed) {
        return;
    }
    QVARN_FUZZ_CHECK(parsed->isValid(), text);
    const QString written = parsed->toString(Qt::ISODateWithMs);
    const std::optional<QDateTime> again = parseIsoDateTime(written);
    QVARN_FUZZ_CHECK(again && *again == *parsed, text + " -> " + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    readDateTime(QString::fromUtf8(bytes));
    const nlohmann::json json = parseJson(bytes);

    readRecord<SubscriptionDto>(json, bytes);
    readRecord<Me>(json, bytes);
    readRecord<ServerDto>(json, bytes);
    readRecord<DeviceDto>(json, bytes);
    readRecord<TunnelConfigDto>(json, bytes);
    readRecord<PlanDto>(json, bytes);
    readRecord<InvoiceDto>(json, bytes);
    readRecord<AuthToken>(json, bytes);
    readRecord<AuthStart>(json, bytes);
    readRecord<AuthExchange>(json, bytes);
    readRecord<ReferralInfo>(json, bytes);
    readRecord<ReleaseCheck>(json, bytes);

    // The release record is stored again after reading: what it writes reads back equal.
    try {
        const ReleaseCheck check = ReleaseCheck::fromJson(json);
        const ReleaseCheck again = ReleaseCheck::fromJson(nlohmann::json(check.toJson()));
        QVARN_FUZZ_CHECK(again == check, QString::fromUtf8(bytes));
    } catch (const RecordFormatError&) {
    }
    return 0;
}
