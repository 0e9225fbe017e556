#include "platform/debug_log.h"

#include <QDebug>

namespace qvarn {

namespace {
DebugLogCapture* activeCapture = nullptr;
}

void debugLog(const QString& line) {
    if (activeCapture != nullptr) {
        activeCapture->_lines.append(line);
    }
    qDebug().noquote() << line;
}

DebugLogCapture::DebugLogCapture() : _previous(activeCapture) {
    activeCapture = this;
}

DebugLogCapture::~DebugLogCapture() {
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
