#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace qvarn {

// Nesting deeper than this is refused before parsing: the JSON library copies, compares and
// prints values recursively, and no backend answer comes anywhere near it.
inline constexpr int kMaxJsonDepth = 256;

// Whether the text nests arrays and objects deeper than kMaxJsonDepth (brackets inside
// strings do not count). Readers that parse JSON themselves refuse such text first.
bool nestsTooDeeply(const QByteArray& bytes);

// Parses JSON text without exceptions. Null when the text is not valid JSON (truncated, invalid
// UTF-8, numbers out of range) or nests too deeply; use isJsonText() to tell "null" apart.
nlohmann::json parseJson(const QByteArray& bytes);
bool isJsonText(const QByteArray& bytes);

// Whether a Content-Type names JSON: application/json, text/json or any type ending in +json.
bool isJsonContentType(const QByteArray& contentType);

// A response body as the client keeps it: a JSON body parsed into its value, any other body as
// text (a JSON string, malformed UTF-8 replaced), an empty body as null. A body declared JSON
// that does not parse is kept as text as well, so callers see what the server actually sent.
nlohmann::json decodeResponseBody(const QByteArray& contentType, const QByteArray& bytes);

// The text form of a value inside messages: a string as itself, anything else as compact JSON.
QString jsonText(const nlohmann::json& value);

// "object", "array", "text", "integer", "number", "boolean" or "null".
QString jsonTypeName(const nlohmann::json& value);

}  // namespace qvarn
