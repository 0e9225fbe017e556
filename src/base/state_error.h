#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

namespace qvarn {

// A failure written for the user; its text form is "Bad state: " + message.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& message)
        : std::runtime_error(("Bad state: " + message).toStdString()), _message(message) {}

    const QString& message() const { return _message; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    QString _message;
};

// The text form of any exception, for messages shown to the user.
inline QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

inline QString errorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return errorText(error);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

}  // namespace qvarn
