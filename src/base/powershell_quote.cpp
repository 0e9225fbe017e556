/*
 * Copies the text one character at a time, repeating each quote as the same character: it's
 * becomes 'it''s', and empty text becomes just the two enclosing quotes.
 */
#include "base/powershell_quote.h"

namespace qvarn {

namespace {

bool isSingleQuote(QChar c) {
    return c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) ||
           c == QChar(0x201B);
}

}  // namespace

QString powerShellSingleQuoted(const QString& text) {
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(u'\'');
    for (const QChar c : text) {
        quoted.append(c);
        if (isSingleQuote(c)) {
            quoted.append(c);
        }
    }
    quoted.append(u'\'');
    return quoted;
}

}  // namespace qvarn
