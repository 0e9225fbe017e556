#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QString>
#include <QUrlQuery>
#include <QVariantMap>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "api/exceptions.h"

namespace qvarn {

// How long one request may take, phase by phase.
//  connect: from sending until the connection is up (TLS handshake done);
//  send:    from then until the request is written (none: no limit);
//  receive: the longest silence while waiting for the answer and its body.
struct RequestTimeLimits {
    std::chrono::milliseconds connect{10'000};
    std::optional<std::chrono::milliseconds> send;
    std::chrono::milliseconds receive{20'000};
};

struct HttpRequest {
    QByteArray method = "GET";
    QString path;  // as the endpoint gives it, appended to the base URL
    QUrlQuery query;
    std::optional<nlohmann::ordered_json> body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Per-request values that are never sent (the retry mark lives here).
    QVariantMap extra;
    // Replaces the client's limits for this request only.
    std::optional<RequestTimeLimits> timeLimits;

    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct HttpResponse {
    int statusCode = 0;
    QString statusMessage;  // the reason phrase
    // JSON bodies parsed, any other body as a text value, an empty body as null.
    nlohmann::json data;
    QList<std::pair<QByteArray, QByteArray>> headers;
};

enum class HttpFailureKind {
    BadResponse,      // the server answered with a failure status
    ConnectTimeout,   // no connection within the connect limit
    SendTimeout,      // the request could not be written within the send limit
    ReceiveTimeout,   // the answer stalled for longer than the receive limit
    ConnectionError,  // refused, reset, closed, TLS or name lookup failure
    TooLarge,         // the answer's body outgrew the size limit
};

// No backend answer comes near this; a bigger one is a fault (or an attack) and is cut off
// before it fills memory.
inline constexpr qint64 kMaxResponseBytes = 8 * 1024 * 1024;

// A request that failed in the HTTP client. With an HTTP answer it carries the response and,
// once the API client has processed it, the inner QVApiException built from that answer; its
// text form contains the inner one's. Without an answer it carries only the kind and the
// client's own description.
class HttpRequestError : public std::exception {
public:
    HttpRequestError(HttpRequest request, HttpFailureKind kind, QString message,
                     std::optional<HttpResponse> response = std::nullopt,
                     std::optional<QVApiException> inner = std::nullopt);

    const HttpRequest& request() const { return _request; }
    HttpFailureKind kind() const { return _kind; }
    const QString& message() const { return _message; }
    const std::optional<HttpResponse>& response() const { return _response; }
    // The answer's status, 0 without an answer.
    int statusCode() const { return _response ? _response->statusCode : 0; }
    const std::optional<QVApiException>& inner() const { return _inner; }

    const char* what() const noexcept override { return _text.c_str(); }

private:
    HttpRequest _request;
    HttpFailureKind _kind;
    QString _message;
    std::optional<HttpResponse> _response;
    std::optional<QVApiException> _inner;
    std::string _text;
};

// JSON over HTTPS against one base URL. fetch() yields every HTTP answer, whatever its status,
// and raises HttpRequestError only when no answer came.
class HttpClient {
public:
    HttpClient(QString baseUrl, RequestTimeLimits limits,
               std::optional<QSslConfiguration> tls = std::nullopt,
               qint64 maxResponseBytes = kMaxResponseBytes);

    const QString& baseUrl() const { return _baseUrl; }
    QUrl urlFor(const HttpRequest& request) const;

    QCoro::Task<HttpResponse> fetch(HttpRequest request);

private:
    QString _baseUrl;
    RequestTimeLimits _limits;
    qint64 _maxResponseBytes;
    QSslConfiguration _tls;
    QNetworkAccessManager _network;
};

}  // namespace qvarn
