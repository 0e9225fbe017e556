#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qvarn {

// The one debug log of the client: one line per event, tags chosen by the caller.
// Never pass tokens, passwords, private keys or full tunnel links.
void debugLog(const QString& line);

// Where every line also goes besides the console (the support log file); empty for nowhere.
// Gives the sink it replaced.
using DebugLogSink = std::function<void(const QString& line)>;
DebugLogSink setDebugLogSink(DebugLogSink sink);

// Collects every debugLog line while alive (tests read them). Captures nest; the newest
// capture receives the lines and the console still gets them.
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    const QStringList& lines() const { return _lines; }
    bool contains(const QString& fragment) const;
    void clear() { _lines.clear(); }

private:
    friend void debugLog(const QString& line);
    QStringList _lines;
    DebugLogCapture* _previous = nullptr;
};

}  // namespace qvarn
