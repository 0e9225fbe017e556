#pragma once

#include <QString>

namespace qvarn {

// `text` as a single-quoted PowerShell string literal, quotes included. Inside such a literal
// PowerShell expands nothing ($(...), $var, backticks stay as written) and only a quote ends
// it, so every quote character is doubled. PowerShell accepts the typographic single quotes
// (U+2018 to U+201B) as quotes too, so they are doubled as well.
QString powerShellSingleQuoted(const QString& text);

}  // namespace qvarn
