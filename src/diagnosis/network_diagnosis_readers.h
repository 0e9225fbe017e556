#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace qvarn {

// The IPv4 addresses (the "data" of every "Answer" entry of type 1) of an encrypted resolver's
// JSON answer; empty when it has no "Answer". Throws std::runtime_error when the body is not
// valid UTF-8, not JSON, not an object, or its "Answer" is not a list.
QSet<QString> dohARecords(const QByteArray& body);

// The text of a page's first bytes as read for the block-page check: UTF-8, where a
// multi-byte character cut at the end (or any malformed sequence) becomes a replacement
// character.
QString snippetText(const QByteArray& bytes);

// Whether the (lower-cased) start of a page reads like a block page.
bool looksLikeBlockPage(const QString& lowerSnippet, const QString& regulatorHost);

}  // namespace qvarn
