// Backend records: the strict reading rules, defaults, date-times, ReleaseCheck's round trip,
// the text forms of the API exceptions, and how response bodies are decoded.

#include <QTest>
#include <QTimeZone>
#include <functional>

#include "api/exceptions.h"
#include "api/models.h"
#include "base/json_body.h"

using namespace qvarn;

namespace {

using Json = nlohmann::json;

// parseJson() gives null for text it can't parse, so null is accepted only when the text is
// exactly "null". Aborting keeps a typo in a test row from passing as an expected read failure.
Json parsed(const QByteArray& text) {
    Json value = parseJson(text);
    if (value.is_null() && text != "null") {
        qFatal("test JSON does not parse: %s", text.constData());
    }
    return value;
}

// Reads the JSON text as the named record; the format error's key, or "" when it read.
QString readError(const QString& record, const QByteArray& text) {
    // Built once and looked up by the name used in the data rows. at() throws std::out_of_range
    // for an unknown name, which the handler below doesn't catch, so a misspelled record can't
    // look like a successful read.
    static const std::map<QString, std::function<void(const Json&)>> readers = {
        {"Me", [](const Json& json) { Me::fromJson(json); }},
        {"SubscriptionDto", [](const Json& json) { SubscriptionDto::fromJson(json); }},
        {"ServerDto", [](const Json& json) { ServerDto::fromJson(json); }},
        {"DeviceDto", [](const Json& json) { DeviceDto::fromJson(json); }},
        {"TunnelConfigDto", [](const Json& json) { TunnelConfigDto::fromJson(json); }},
        {"PlanDto", [](const Json& json) { PlanDto::fromJson(json); }},
        {"InvoiceDto", [](const Json& json) { InvoiceDto::fromJson(json); }},
        {"AuthToken", [](const Json& json) { AuthToken::fromJson(json); }},
        {"AuthStart", [](const Json& json) { AuthStart::fromJson(json); }},
        {"AuthExchange", [](const Json& json) { AuthExchange::fromJson(json); }},
        {"ReferralInfo", [](const Json& json) { ReferralInfo::fromJson(json); }},
        {"ReleaseCheck", [](const Json& json) { ReleaseCheck::fromJson(json); }},
    };
    try {
        readers.at(record)(parsed(text));
    } catch (const RecordFormatError& error) {
        // The record named is the one where reading stopped, which may be a nested one: a bad
        // subscription inside Me gives "SubscriptionDto.ends_at". When the value isn't an object
        // at all the key is empty, giving "Me.".
        return error.record() + "." + error.key();
    }
    return {};
}

// A complete subscription. One row of brokenRecords_data() cuts out ends_at by exact text, leading
// comma included, so a change in the spelling or order here must be repeated there.
const QByteArray kSubscription =
    R"({"id":1,"plan_code":"month","plan_title":"1 месяц","status":"active",)"
    R"("starts_at":"2025-01-01T00:00:00Z","ends_at":"2025-02-01T00:00:00Z","auto_renew":false})";

// Inserts the argument as raw JSON, so callers can pass an object, "null" or a list. The optional
// account fields are left out on purpose; defaults() relies on that.
QByteArray me(const QByteArray& subscription) {
    return R"({"id":7,"devices_used":1,"devices_limit":3,"subscription":)" + subscription + "}";
}

// Ends without the closing brace so that tests can append further keys. With just "}" added it
// reads, which makes it the set of keys ServerDto needs.
const QByteArray kServer =
    R"({"id":1,"code":"nl-1","country":"NL","city":"Amsterdam","flag_emoji":"🇳🇱","is_premium":false)";
// Stops right after the colon of created_at, so whatever is appended must begin with the value for
// that key and end by closing the object.
const QByteArray kDevice =
    R"({"id":3,"name":"PC","platform":"windows","wg_address":"10.0.0.2/32","created_at":)";
// Also left open. It holds the keys every tunnel kind needs; defaults() closes it as it is and
// checks what the other fields become.
const QByteArray kTunnel =
    R"({"kind":"awg","device_id":3,"server_id":1,"server_endpoint":"1.2.3.4:51820")";

}  // namespace

class TestApiModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only a JSON integer that fits into qint64 may be read; nothing is converted or rounded. In
    // the rejected rows the expected 0 is just a filler and is not compared.
    void integerRule_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("plain") << QByteArray("250") << true << qint64(250);
        QTest::newRow("negative") << QByteArray("-5") << true << qint64(-5);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << true
                                 << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true
                                  << std::numeric_limits<qint64>::min();
        // One above the largest qint64. The JSON library can still hold it as an unsigned 64-bit
        // integer, so the reader has to check the range; a plain cast would turn it into a
        // negative number.
        QTest::newRow("past int64") << QByteArray("9223372036854775808") << false << qint64(0);
        // This is 2 to the power of 64, one more than an unsigned 64-bit integer holds, so the
        // JSON library falls back to a floating-point number.
        QTest::newRow("past uint64") << QByteArray("18446744073709551616") << false << qint64(0);
        // A whole number in value but a floating-point number in JSON, and so refused. The same
        // goes for 1e2 below, although it equals 100.
        QTest::newRow("zero fraction") << QByteArray("250.0") << false << qint64(0);
        QTest::newRow("fraction") << QByteArray("2.5") << false << qint64(0);
        QTest::newRow("exponent") << QByteArray("1e2") << false << qint64(0);
        QTest::newRow("text") << QByteArray("\"250\"") << false << qint64(0);
        QTest::newRow("boolean") << QByteArray("true") << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << false << qint64(0);
        QTest::newRow("list") << QByteArray("[250]") << false << qint64(0);
    }

    void integerRule() {
        QFETCH(QByteArray, value);
        QFETCH(bool, reads);
        QFETCH(qint64, expected);
        // The value is pasted in without quotes as price_stars, so each row decides its own JSON
        // type. All other keys are valid, which leaves this one as the only possible cause of an
        // error.
        const Json json = parsed(R"({"id":1,"code":"m","title":"M","duration_days":30,)"
                                 R"("price_rub":100,"price_stars":)" +
                                 value + "}");
        if (reads) {
            QCOMPARE(PlanDto::fromJson(json).price_stars, expected);
        } else {
            QVERIFY_THROWS_EXCEPTION(RecordFormatError, PlanDto::fromJson(json));
        }
    }

    // Each row breaks one rule; the format error must name the record and the key.
    void brokenRecords_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not an object") << "Me" << QByteArray("[]") << "Me.";
        // Several keys are missing here, and the error names code, the first one the reader misses
        // after id.
        QTest::newRow("required missing")
            << "ServerDto" << QByteArray(R"({"id":1})") << "ServerDto.code";
        // For a required key, null is as bad as a missing key. For an optional one it is accepted,
        // as defaults() shows.
        QTest::newRow("required null")
            << "Me" << QByteArray(R"({"id":null,"devices_used":0,"devices_limit":3})") << "Me.id";
        QTest::newRow("boolean as text") << "ServerDto"
                                         << QByteArray(R"({"id":1,"code":"a","country":"b",)"
                                                       R"("city":"c","flag_emoji":"d",)"
                                                       R"("is_premium":"yes"})")
                                         << "ServerDto.is_premium";
        // An element of the wrong type is reported under the key of the list, without its
        // position.
        QTest::newRow("transport not text")
            << "ServerDto" << kServer + R"(,"available_transports":["tcp",1]})"
            << "ServerDto.available_transports";
        QTest::newRow("transports not a list")
            << "ServerDto" << kServer + R"(,"available_transports":"tcp"})"
            << "ServerDto.available_transports";
        // Optional means missing or null. A value of another type is an error and does not fall
        // back to the default "stelm".
        QTest::newRow("optional of wrong type") << "ServerDto" << kServer + R"(,"type":5})"
                                                << "ServerDto.type";
        QTest::newRow("subscription without ends_at")
            << "Me"
            << me(QByteArray(kSubscription).replace(R"(,"ends_at":"2025-02-01T00:00:00Z")", ""))
            << "SubscriptionDto.ends_at";
        QTest::newRow("subscription as list") << "Me" << me("[]") << "Me.subscription";
        QTest::newRow("tg_id as text")
            << "Me" << QByteArray(R"({"id":1,"tg_id":"42","devices_used":0,"devices_limit":3})")
            << "Me.tg_id";
        // The appended text supplies the value of created_at and closes the object. It is a proper
        // JSON string, so it is the date rule that fails and not the type.
        QTest::newRow("created_at not a date") << "DeviceDto" << kDevice + R"("yesterday"})"
                                               << "DeviceDto.created_at";
        // The date is valid this time, so reading gets past created_at and only the number in
        // server_type can fail.
        QTest::newRow("validated-only key of wrong type")
            << "DeviceDto" << kDevice + R"("2025-01-01T00:00:00Z","server_type":5})"
            << "DeviceDto.server_type";
        QTest::newRow("tunnel without endpoint")
            << "TunnelConfigDto" << QByteArray(R"({"kind":"awg","device_id":3,"server_id":1})")
            << "TunnelConfigDto.server_endpoint";
        QTest::newRow("vless_link of wrong type")
            << "TunnelConfigDto" << kTunnel + R"(,"vless_link":{}})"
            << "TunnelConfigDto.vless_link";
        QTest::newRow("plan without price_rub")
            << "PlanDto"
            << QByteArray(R"({"id":1,"code":"m","title":"M","duration_days":30,"price_stars":1})")
            << "PlanDto.price_rub";
        QTest::newRow("invoice without payload")
            << "InvoiceDto" << QByteArray(R"({"invoice_link":"x"})") << "InvoiceDto.payload";
        // AuthToken can't do without its token, while AuthExchange below reads without one and
        // needs only user_id.
        QTest::newRow("token missing")
            << "AuthToken" << QByteArray(R"({"user_id":1})") << "AuthToken.token";
        QTest::newRow("email of wrong type")
            << "AuthToken" << QByteArray(R"({"token":"t","user_id":1,"email":5})")
            << "AuthToken.email";
        QTest::newRow("expiry not a date")
            << "AuthStart" << QByteArray(R"({"code":"A","bot_url":"u","expires_at":"soon"})")
            << "AuthStart.expires_at";
        QTest::newRow("exchange without user")
            << "AuthExchange" << QByteArray(R"({"token":"t"})") << "AuthExchange.user_id";
        // The text "true" is not taken for a boolean, just as the text "250" is not taken for an
        // integer.
        QTest::newRow("confirmation as text")
            << "AuthExchange" << QByteArray(R"({"user_id":1,"requires_confirmation":"true"})")
            << "AuthExchange.requires_confirmation";
        QTest::newRow("reward with fraction")
            << "ReferralInfo"
            << QByteArray(R"({"code":"c","share_url":"s","bot_url":"b","invited_count":1,)"
                          R"("converted_count":0,"reward_days":7.5})")
            << "ReferralInfo.reward_days";
        // No key of ReleaseCheck is required, as "{}" reads in releaseImportance(), so an object
        // with a single key is enough to test that key.
        QTest::newRow("file size with fraction")
            << "ReleaseCheck" << QByteArray(R"({"file_size":1.5})") << "ReleaseCheck.file_size";
        QTest::newRow("importance of wrong type")
            << "ReleaseCheck" << QByteArray(R"({"importance":3})") << "ReleaseCheck.importance";
    }

    void brokenRecords() {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QCOMPARE(readError(record, json), error);
    }

    void formatErrorTextNamesRecordAndKey() {
        try {
            ServerDto::fromJson(parsed(R"({"id":1})"));
            // Reached only when no exception came. Without it the test would pass after reading a
            // broken record.
            QFAIL("read a server without code");
        } catch (const RecordFormatError& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.contains("ServerDto") && text.contains("\"code\""), error.what());
        }
    }

    void defaults() {
        const ServerDto server = ServerDto::fromJson(parsed(kServer + "}"));
        QCOMPARE(server.type, QString("stelm"));
        QCOMPARE(server.endpoint, QString(""));
        QVERIFY(server.available_transports.isEmpty());
        // An explicit null must give the same default as a missing key: type becomes "stelm" and
        // not an empty text.
        QCOMPARE(ServerDto::fromJson(parsed(kServer + R"(,"type":null,"endpoint":null})")).type,
                 QString("stelm"));

        const Me account = Me::fromJson(parsed(me("null")));
        QVERIFY(!account.subscription);
        QVERIFY(!account.tg_id && !account.email && !account.first_name && !account.tg_username);
        QCOMPARE(Me::fromJson(parsed(me(kSubscription))).subscription->plan_title,
                 QString("1 месяц"));

        const TunnelConfigDto tunnel = TunnelConfigDto::fromJson(parsed(kTunnel + "}"));
        QCOMPARE(tunnel.wg_quick, QString(""));
        QCOMPARE(tunnel.vless_outbound, QString(""));
        QCOMPARE(tunnel.stelm_ws_url, QString(""));
        QVERIFY(!tunnel.vless_transport);

        const AuthExchange exchange = AuthExchange::fromJson(parsed(R"({"user_id":5})"));
        QCOMPARE(exchange.token, QString(""));
        QCOMPARE(exchange.refresh_token, QString(""));
        QVERIFY(!exchange.requires_confirmation);
        QVERIFY(!exchange.tg_id);

        QCOMPARE(AuthToken::fromJson(parsed(R"({"token":"t","user_id":1})")).refresh_token,
                 QString(""));
    }

    void dateTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");  // invalid: must not read
        // The one instant behind most rows: 09:00 UTC. Rows with an offset are written so that
        // they come out at it, for example 12:00 at +03:00 is 12 - 3 = 9.
        const QDateTime nine(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
        QTest::newRow("utc") << "2025-03-01T09:00:00Z" << nine;
        QTest::newRow("lower z") << "2025-03-01T09:00:00z" << nine;
        QTest::newRow("space") << "2025-03-01 09:00:00Z" << nine;
        QTest::newRow("offset") << "2025-03-01T12:00:00+03:00" << nine;
        // A negative offset is added to reach UTC: 07:30 plus 1:30 is 09:00. It also shows that
        // the colon may be left out.
        QTest::newRow("offset without colon") << "2025-03-01T07:30:00-0130" << nine;
        // QDateTime holds milliseconds, so .123456 keeps 123 and the remaining digits are dropped.
        QTest::newRow("microseconds") << "2025-03-01T09:00:00.123456Z" << nine.addMSecs(123);
        QTest::newRow("no seconds") << "2025-03-01T09:00Z" << nine;
        // The expected value is built in local time as well, so the row holds in whatever time
        // zone the test runs.
        QTest::newRow("no zone is local")
            << "2025-03-01T09:00:00" << QDateTime(QDate(2025, 3, 1), QTime(9, 0));
        QTest::newRow("date only") << "2025-03-01" << QDateTime(QDate(2025, 3, 1), QTime(0, 0));
        // Has the right form but no such day exists. It must be refused and not carried over into
        // March.
        QTest::newRow("day 30 of february") << "2025-02-30T00:00:00Z" << QDateTime();
        QTest::newRow("hour 25") << "2025-03-01T25:00:00Z" << QDateTime();
        QTest::newRow("offset 24 hours") << "2025-03-01T09:00:00+24:00" << QDateTime();
        QTest::newRow("short fields") << "2025-3-1" << QDateTime();
        QTest::newRow("words") << "yesterday" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        QTest::newRow("trailing text") << "2025-03-01T09:00:00Zjunk" << QDateTime();
    }

    void dateTimes() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        // Inside this function the name hides the JSON helper parsed() from above.
        const std::optional<QDateTime> parsed = parseIsoDateTime(text);
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            // Compares instants and not QDateTime fields, so it makes no difference in which zone
            // or offset the result is expressed.
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        }
    }

    // The match is exact and case-sensitive. "AWG" and an unknown kind still read without an
    // error, but then no getter holds, so callers can't assume that one of the four is true.
    void tunnelKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("getters");  // which of awg, vless, stelm, white hold
        QTest::newRow("awg") << "awg"
                             << "awg";
        QTest::newRow("vless") << "vless"
                               << "vless";
        QTest::newRow("stelm") << "stelm"
                               << "stelm";
        QTest::newRow("stelmwhite") << "stelmwhite"
                                    << "white";
        QTest::newRow("upper case") << "AWG"
                                    << "";
        QTest::newRow("unknown") << "wireguard"
                                 << "";
    }

    void tunnelKinds() {
        QFETCH(QString, kind);
        QFETCH(QString, getters);
        const TunnelConfigDto dto = TunnelConfigDto::fromJson(
            parsed(R"({"kind":")" + kind.toUtf8() +
                   R"(","device_id":1,"server_id":2,"server_endpoint":"h:1"})"));
        // Collects every getter that holds. Two at once would give something like "awg,vless" and
        // fail the comparison, so the getters are shown to exclude each other.
        QStringList holds;
        if (dto.isAwg())
            holds << "awg";
        if (dto.isVless())
            holds << "vless";
        if (dto.isStelm())
            holds << "stelm";
        if (dto.isStelmWhite())
            holds << "white";
        QCOMPARE(holds.join(","), getters);
    }

    void releaseImportance_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("updateAvailable");
        QTest::addColumn<QString>("importance");
        QTest::addColumn<bool>("critical");
        // Without a stated importance it is derived from is_critical: true gives "required", false
        // or missing gives "optional".
        QTest::newRow("critical only")
            << QByteArray(R"({"is_critical":true})") << false << "required" << true;
        QTest::newRow("recommended kept")
            << QByteArray(R"({"importance":"recommended"})") << false << "recommended" << false;
        QTest::newRow("empty") << QByteArray("{}") << false << "optional" << false;
        // A null importance counts as not stated, so it is derived here too. Since is_critical is
        // false, the result is "optional", even though an update is available.
        QTest::newRow("null importance, not critical")
            << QByteArray(R"({"importance":null,"is_critical":false,"update_available":true})")
            << true << "optional" << false;
        // A stated importance is kept even when is_critical points the other way, and is_critical
        // itself keeps its value.
        QTest::newRow("stated importance wins")
            << QByteArray(R"({"importance":"optional","is_critical":true})") << false << "optional"
            << true;
    }

    void releaseImportance() {
        QFETCH(QByteArray, json);
        QFETCH(bool, updateAvailable);
        QFETCH(QString, importance);
        QFETCH(bool, critical);
        const ReleaseCheck check = ReleaseCheck::fromJson(parsed(json));
        QCOMPARE(check.update_available, updateAvailable);
        QCOMPARE(check.importance, importance);
        QCOMPARE(check.is_critical, critical);
    }

    void releaseToJsonRoundTrip() {
        ReleaseCheck full;
        full.update_available = true;
        full.latest_version = "1.4.0";
        full.latest_version_code = 14;
        full.importance = "recommended";
        full.minimum_supported_version_code = 9;
        full.is_critical = true;
        full.download_url = "https://127.0.0.1/setup.exe";
        full.release_notes = "Исправления";
        full.file_size = 1'234'567;
        full.sha256 = "ab";
        full.signature_b64 = "c2ln";
        const ReleaseCheck derived = ReleaseCheck::fromJson(parsed(R"({"is_critical":true})"));

        // Three cases: every field set, nothing set, and an importance that was derived while
        // reading instead of being stated.
        for (const ReleaseCheck& check : {full, ReleaseCheck(), derived}) {
            // With ordered_json the keys come in the order toJson() writes them, so the list below
            // fixes both the order and the presence of all keys. Unset values must appear as null
            // and not be left out.
            const nlohmann::ordered_json json = check.toJson();
            QStringList keys;
            for (const auto& item : json.items()) {
                keys << QString::fromStdString(item.key());
            }
            QCOMPARE(keys, QStringList({"update_available", "latest_version", "latest_version_code",
                                        "importance", "minimum_supported_version_code",
                                        "is_critical", "download_url", "release_notes", "file_size",
                                        "sha256", "signature_b64"}));
            // Stored as text and read back, the way the update checker keeps it.
            const ReleaseCheck back =
                ReleaseCheck::fromJson(parseJson(QByteArray::fromStdString(json.dump())));
            // In the derived case "required" is written out by toJson() and read back as a stated
            // importance, so the record still compares equal.
            QCOMPARE(back, check);
        }
        QVERIFY(derived.toJson()["importance"] == "required");
        QVERIFY(ReleaseCheck().toJson()["latest_version"].is_null());
    }

    void exceptionTexts() {
        QCOMPARE(QString::fromUtf8(QVApiException(401, "Unauthorized").what()),
                 QString("QVApiException(401, Unauthorized)"));
        // Percent markers inside the message are plain data. They must come out unchanged and not
        // be filled in as QString::arg() placeholders when the text is put together.
        QCOMPARE(QString::fromUtf8(QVApiException(0, "Ответ: %1 %2").what()),
                 QString("QVApiException(0, Ответ: %1 %2)"));
        QCOMPARE(QString(NoSubscriptionException().what()), QString("NoSubscriptionException"));
        // what() gives only the name of the exception, so code that needs the limit has to take it
        // from the detail JSON.
        const DeviceLimitException limit(Json{{"error", "device_limit_reached"}, {"limit", 3}});
        QCOMPARE(QString(limit.what()), QString("DeviceLimitException"));
        QVERIFY(limit.detail()["limit"] == 3);
        ServerDto server;
        server.code = "fi-hel-1";
        const TransportMismatchException mismatch(server, "tcp", {"xhttp", "grpc"});
        QCOMPARE(QString::fromUtf8(mismatch.what()),
                 QString("Server fi-hel-1 does not support tcp (has: xhttp, grpc)"));
    }

    void responseBodies_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");  // compared when not empty
        QTest::newRow("json") << QByteArray("application/json") << QByteArray(R"({"a":1})")
                              << "object"
                              << R"({"a":1})";
        // Parameters after the semicolon must not keep the body from being recognised as JSON.
        QTest::newRow("json with charset")
            << QByteArray("application/json; charset=utf-8") << QByteArray("[1,2]") << "array"
            << "[1,2]";
        QTest::newRow("+json") << QByteArray("application/problem+json") << QByteArray(R"({"a":1})")
                               << "object"
                               << "";
        QTest::newRow("text/json") << QByteArray("text/json") << QByteArray("7") << "integer"
                                   << "7";
        // The content type decides, not the look of the body: the same characters that give an
        // object under application/json stay text here.
        QTest::newRow("html stays text")
            << QByteArray("text/html") << QByteArray(R"({"a":1})") << "text"
            << R"({"a":1})";
        QTest::newRow("empty is none") << QByteArray("application/json") << QByteArray() << "null"
                                       << "null";
        // A body that claims to be JSON but doesn't parse is handed on as text and not reported as
        // an error, so its content isn't lost.
        QTest::newRow("truncated json is text")
            << QByteArray("application/json") << QByteArray(R"({"a":)") << "text"
            << R"({"a":)";
        QTest::newRow("invalid utf-8 in json")
            << QByteArray("application/json") << QByteArray("\"\xff\xfe\"") << "text"
            << QString::fromUtf8("\"\xff\xfe\"");
        // 0xc3 starts a two-byte UTF-8 sequence, but the second byte is missing. The decoder puts
        // the replacement character U+FFFD in its place and keeps the rest.
        QTest::newRow("invalid utf-8 text")
            << QByteArray("text/plain") << QByteArray("ok \xc3") << "text" << QString("ok \uFFFD");
        // Well-formed JSON, but the number is too large for a double. The JSON library reports
        // that as a range error and not a syntax error, and both must end in the text form.
        QTest::newRow("number out of range")
            << QByteArray("application/json") << QByteArray("1e400") << "text"
            << "1e400";
        // 100,000 nested lists are valid JSON but must stay text, so that no value this deep
        // reaches code that walks it recursively. The text column is empty, which skips the
        // comparison of the long body.
        QTest::newRow("deep nesting")
            << QByteArray("application/json") << QByteArray(100'000, '[') + QByteArray(100'000, ']')
            << "text"
            << "";
    }

    void responseBodies() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, type);
        QFETCH(QString, text);
        const Json decoded = decodeResponseBody(contentType, body);
        QCOMPARE(jsonTypeName(decoded), type);
        if (!text.isEmpty()) {
            // jsonText() gives a string value without added quotes, while other values appear as
            // JSON, such as "null" for the empty body.
            QCOMPARE(jsonText(decoded), text);
        }
    }
};

QTEST_GUILESS_MAIN(TestApiModels)
#include "tst_api_models.moc"
