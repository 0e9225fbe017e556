/*
 * Passes each log line to the newest capture, Qt's debug output and the sink, in that order,
 * skipping a capture or sink that is not set. Both are process-wide, so a change affects all
 * callers of debugLog.
 */
#include "platform/debug_log.h"

#include <QDebug>
#include <utility>

namespace qvarn {

namespace {
DebugLogCapture* activeCapture = nullptr;
DebugLogSink activeSink;
}  // namespace

void debugLog(const QString& line) {
    if (activeCapture != nullptr) {
        activeCapture->_lines.append(line);
    }
    // noquote() keeps Qt from adding quotes and escaping characters in the line.
    qDebug().noquote() << line;
    if (activeSink) {
        activeSink(line);
    }
}

DebugLogSink setDebugLogSink(DebugLogSink sink) {
    return std::exchange(activeSink, std::move(sink));
}

DebugLogCapture::DebugLogCapture() : _previous(activeCapture) {
    activeCapture = this;
}

DebugLogCapture::~DebugLogCapture() {
    // Captures must end in the reverse order of their creation, or this would restore a pointer to
    // one already destroyed.
    activeCapture = _previous;
}

bool DebugLogCapture::contains(const QString& fragment) const {
    for (const QString& line : _lines) {
        if (line.contains(fragment)) {
            return true;
        }
    }
    return false;
}

}  // namespace qvarn
