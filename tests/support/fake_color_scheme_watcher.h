#pragma once

#include "platform/color_scheme_watcher.h"

namespace qvarn::test {

// The system's light or dark setting, flipped by the test while the program runs.
class FakeColorSchemeWatcher final : public ColorSchemeWatcher {
public:
    explicit FakeColorSchemeWatcher(bool dark = false) : _dark(dark) {}

    bool prefersDark() const override { return _dark; }
    void setPrefersDark(bool dark) {
        if (dark != _dark) {
            _dark = dark;
            Q_EMIT prefersDarkChanged();
        }
    }

private:
    bool _dark;
};

}  // namespace qvarn::test
