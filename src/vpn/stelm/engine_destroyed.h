#pragma once

#include <QPointer>
#include <stdexcept>

namespace qvarn::stelm {

// The engine went away while one of its operations waited; the operation ends without
// touching it again and without reporting success.
class EngineDestroyed : public std::runtime_error {
public:
    EngineDestroyed() : std::runtime_error("Stelm engine destroyed") {}
};

template <typename T>
void ensureAlive(const QPointer<T>& self) {
    if (!self) {
        throw EngineDestroyed();
    }
}

}  // namespace qvarn::stelm
