/*
 * Turns raw bytes into JSON values without throwing on bad input, and values back into text for
 * messages. Both parsing and validity checks go through parseOrDiscard, which measures nesting
 * before the recursive library sees the text. A discarded value marks failure internally and is
 * replaced before it reaches a caller.
 */
#include "base/json_body.h"

namespace qvarn {

namespace {

// Deepest nesting of arrays and objects, ignoring brackets inside strings. Stops counting once
// the limit is passed.
int nestingDepth(const QByteArray& bytes) {
    // Balance is not checked: a stray closing bracket takes this below zero, and the parser
    // rejects such text later.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxJsonDepth) {
                return deepest;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

nlohmann::json parseOrDiscard(const QByteArray& bytes) {
    if (nestsTooDeeply(bytes)) {
        // The same value a failed parse yields, so callers need a single test for both cases.
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                 /*allow_exceptions=*/false);
}

}  // namespace

bool nestsTooDeeply(const QByteArray& bytes) {
    return nestingDepth(bytes) > kMaxJsonDepth;
}

nlohmann::json parseJson(const QByteArray& bytes) {
    nlohmann::json value = parseOrDiscard(bytes);
    return value.is_discarded() ? nlohmann::json() : value;
}

bool isJsonText(const QByteArray& bytes) {
    return !parseOrDiscard(bytes).is_discarded();
}

bool isJsonContentType(const QByteArray& contentType) {
    const qsizetype end = contentType.indexOf(';');
    // "Application/Problem+JSON; charset=utf-8" becomes "application/problem+json" and matches by
    // its suffix.
    const QByteArray mime = (end < 0 ? contentType : contentType.left(end)).trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

nlohmann::json decodeResponseBody(const QByteArray& contentType, const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return nullptr;
    }
    if (isJsonContentType(contentType)) {
        nlohmann::json value = parseOrDiscard(bytes);
        // Discarded differs from null, so a body of literal null is returned as a value, not as
        // text.
        if (!value.is_discarded()) {
            return value;
        }
    }
    return QString::fromUtf8(bytes).toStdString();
}

QString jsonText(const nlohmann::json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get_ref<const std::string&>());
    }
    // The default error handler throws on invalid UTF-8 in a string; this one substitutes a
    // replacement character.
    return QString::fromStdString(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString jsonTypeName(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object:
            return QStringLiteral("object");
        case nlohmann::json::value_t::array:
            return QStringLiteral("array");
        case nlohmann::json::value_t::string:
            return QStringLiteral("text");
        // The parser stores 5 as unsigned and -5 as signed, so both count as integers; 5.0 is a
        // float.
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return QStringLiteral("integer");
        case nlohmann::json::value_t::number_float:
            return QStringLiteral("number");
        case nlohmann::json::value_t::boolean:
            return QStringLiteral("boolean");
        // Binary and discarded values also end up here.
        default:
            return QStringLiteral("null");
    }
}

}  // namespace qvarn
