#pragma once

#include <QStringList>

namespace qvarn {

// The program's one locale, English (United States), as the default for every date and number
// it formats, whatever the system's language.
void useProgramLocale();

// Registers the Inter faces shipped inside the program, so the text looks the same where Inter
// is not installed (Windows). Runs once per process; yields the font families registered.
QStringList registerBundledFonts();

}  // namespace qvarn
