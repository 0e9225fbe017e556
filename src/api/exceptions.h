#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "api/models.h"

namespace qvarn {

// The backend answered with a failure status, or its answer had the wrong shape (status 0).
class QVApiException : public std::exception {
public:
    // body: the response body as parsed JSON or text; null where there was none.
    QVApiException(int httpStatus, QString message, nlohmann::json body = nullptr);

    int httpStatus() const { return _httpStatus; }
    const QString& message() const { return _message; }
    const nlohmann::json& body() const { return _body; }
    bool hasBody() const { return !_body.is_null(); }

    // "QVApiException({httpStatus}, {message})"
    const char* what() const noexcept override { return _text.c_str(); }

private:
    int _httpStatus;
    QString _message;
    nlohmann::json _body;
    std::string _text;
};

// The account has no subscription, so there is nothing to connect to.
class NoSubscriptionException : public std::exception {
public:
    const char* what() const noexcept override { return "NoSubscriptionException"; }
};

// The backend refused a new device: the account's device limit is reached.
class DeviceLimitException : public std::exception {
public:
    // detail: the backend's "detail" object (error, devices with name and platform, limit).
    explicit DeviceLimitException(nlohmann::json detail) : _detail(std::move(detail)) {}

    const nlohmann::json& detail() const { return _detail; }
    const char* what() const noexcept override { return "DeviceLimitException"; }

private:
    nlohmann::json _detail;
};

// The user asked for a transport that the chosen server does not offer.
class TransportMismatchException : public std::exception {
public:
    TransportMismatchException(ServerDto server, QString wanted, QStringList available);

    const ServerDto& server() const { return _server; }
    const QString& wanted() const { return _wanted; }
    const QStringList& available() const { return _available; }

    // "Server {code} does not support {wanted} (has: {available joined by ", "})"
    const char* what() const noexcept override { return _text.c_str(); }

private:
    ServerDto _server;
    QString _wanted;
    QStringList _available;
    std::string _text;
};

}  // namespace qvarn
