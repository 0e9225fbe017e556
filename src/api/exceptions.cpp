/*
 * Builds the what() texts of the two exceptions whose text depends on their data, once at
 * construction, so the noexcept what() only returns a stored string.
 */
#include "api/exceptions.h"

namespace qvarn {

// _text is formatted from the members, as the parameter is already moved from; _text must stay
// declared last.
QVApiException::QVApiException(int httpStatus, QString message, nlohmann::json body)
    : _httpStatus(httpStatus),
      _message(std::move(message)),
      _body(std::move(body)),
      _text(QStringLiteral("QVApiException(%1, %2)").arg(_httpStatus).arg(_message).toStdString()) {
}

TransportMismatchException::TransportMismatchException(ServerDto server, QString wanted,
                                                       QStringList available)
    : _server(std::move(server)),
      _wanted(std::move(wanted)),
      _available(std::move(available)),
      _text(QStringLiteral("Server %1 does not support %2 (has: %3)")
                .arg(_server.code, _wanted, _available.join(QStringLiteral(", ")))
                .toStdString()) {}

}  // namespace qvarn
