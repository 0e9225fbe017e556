/*
 * Performs one HTTP request with a JSON body over Qt's network classes and turns the outcome into
 * an HttpResponse or an HttpRequestError. fetch builds the request, starts it, and suspends until
 * the reply finishes; meanwhile a watchdog times its phases and a guard watches its size, both
 * driven by the reply's signals. Neither reports directly: each records its verdict and queues an
 * abort, which finishes the reply and resumes fetch. Fetch then asks the guard, the watchdog and
 * the reply's own error, in that order, because an abort looks like a connection failure to the
 * last check.
 */
#include "api/http_client.h"

#include <qcoro/qcoronetworkreply.h>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "base/json_body.h"

namespace qvarn {

namespace {

// Failures of the connection itself (network and proxy layers, a broken HTTP exchange), as
// opposed to the error codes Qt derives from a complete answer's status.
bool isConnectionFailure(QNetworkReply::NetworkError error) {
    // Qt numbers network-layer errors from 1 and proxy errors from 101, so the range covers both.
    // A 404 gives ContentNotFoundError (203), which falls outside and stays an answer.
    const int code = static_cast<int>(error);
    return (code >= QNetworkReply::ConnectionRefusedError &&
            code <= QNetworkReply::ProxyTimeoutError) ||
           error == QNetworkReply::UnknownProxyError ||
           error == QNetworkReply::UnknownNetworkError || error == QNetworkReply::ProtocolFailure;
}

QString durationText(std::chrono::milliseconds duration) {
    // Whole seconds print as seconds: 20000 ms gives "20 s", while 1500 ms stays "1500 ms".
    if (duration.count() % 1000 == 0) {
        return QStringLiteral("%1 s").arg(duration.count() / 1000);
    }
    return QStringLiteral("%1 ms").arg(duration.count());
}

QString kindText(HttpFailureKind kind) {
    // Without a default branch, compilers can warn when a new kind lacks a text here.
    switch (kind) {
        case HttpFailureKind::BadResponse:
            return QStringLiteral("bad response");
        case HttpFailureKind::ConnectTimeout:
            return QStringLiteral("connection timeout");
        case HttpFailureKind::SendTimeout:
            return QStringLiteral("send timeout");
        case HttpFailureKind::ReceiveTimeout:
            return QStringLiteral("receive timeout");
        case HttpFailureKind::ConnectionError:
            return QStringLiteral("connection error");
        case HttpFailureKind::TooLarge:
            return QStringLiteral("response too large");
    }
    return QString();
}

std::string errorText(const HttpRequest& request, HttpFailureKind kind, const QString& message,
                      const std::optional<QVApiException>& inner) {
    // All four values go into one arg call, which substitutes in a single pass. Chained calls
    // would treat a "%2" inside an already inserted path as a placeholder.
    QString text =
        QStringLiteral("HttpRequestError [%1]: %2 %3: %4")
            .arg(kindText(kind), QString::fromLatin1(request.method), request.path, message);
    if (inner) {
        text += QStringLiteral(": ") + QString::fromUtf8(inner->what());
    }
    return text.toStdString();
}

// Watches one reply through its phases (connecting, sending, receiving) and aborts it when a
// phase outlasts its limit. QNetworkRequest's transfer timeout alone cannot tell a server that
// never accepts the handshake from one that accepted and then went quiet.
class TransferWatchdog {
public:
    // Must be built before control returns to the event loop, so that no signal of the reply is
    // missed. The connect limit starts running here.
    TransferWatchdog(QNetworkReply* reply, const RequestTimeLimits& limits)
        : _reply(reply), _limits(limits) {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, [this] { expire(); });
        QObject::connect(reply, &QNetworkReply::encrypted, &_timer, [this] { connected(); });
        // Progress restarts the send limit, so during an upload it bounds a stall rather than the
        // total time.
        QObject::connect(reply, &QNetworkReply::uploadProgress, &_timer, [this] {
            if (_phase == Phase::Sending) {
                arm(_limits.send);
            }
        });
        QObject::connect(reply, &QNetworkReply::requestSent, &_timer, [this] { receiving(); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &_timer, [this] { receiving(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &_timer, [this] { receiving(); });
        QObject::connect(reply, &QNetworkReply::readyRead, &_timer, [this] { receiving(); });
        arm(_limits.connect);
    }

    bool expired() const { return _expired.has_value(); }
    // Valid only once expired() is true, since it reads an empty optional otherwise.
    HttpFailureKind kind() const { return *_expired; }
    const QString& message() const { return _message; }

private:
    enum class Phase { Connecting, Sending, Receiving };

    void connected() {
        // Only the first phase may move to Sending; a later signal must not pull a receiving reply
        // back.
        if (_phase == Phase::Connecting) {
            _phase = Phase::Sending;
            arm(_limits.send);
        }
    }

    // May be entered from either earlier phase. Each sign of life restarts the limit, so with 20
    // s, data arriving at 15 s and again at 30 s passes although the total exceeds the limit.
    void receiving() {
        _phase = Phase::Receiving;
        arm(_limits.receive);
    }

    void arm(std::optional<std::chrono::milliseconds> limit) {
        // Between expiry and the queued abort the reply can still emit signals. They must not
        // restart the timer, or a second expiry could replace the recorded kind and message.
        if (_expired) {
            return;
        }
        // Starting a running timer restarts it. A phase without a limit must stop it, or the
        // previous phase's limit would still fire.
        if (limit) {
            _timer.start(*limit);
        } else {
            _timer.stop();
        }
    }

    void expire() {
        switch (_phase) {
            case Phase::Connecting:
                _expired = HttpFailureKind::ConnectTimeout;
                _message = QStringLiteral("no connection to %1 within %2")
                               .arg(_reply ? _reply->url().authority() : QString(),
                                    durationText(_limits.connect));
                break;
            case Phase::Sending:
                _expired = HttpFailureKind::SendTimeout;
                _message = QStringLiteral("the request was not sent within %1")
                               .arg(durationText(_limits.send.value_or(_limits.connect)));
                break;
            case Phase::Receiving:
                _expired = HttpFailureKind::ReceiveTimeout;
                _message = QStringLiteral("no answer within %1").arg(durationText(_limits.receive));
                break;
        }
        // Aborting finishes the reply at once, which resumes the awaiting coroutine; let that
        // happen outside this timer's signal.
        if (_reply) {
            // The reply is also the context object of the queued call, so Qt drops the call if the
            // reply is destroyed first.
            QPointer<QNetworkReply> reply = _reply;
            QMetaObject::invokeMethod(
                reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
        }
    }

    QPointer<QNetworkReply> _reply;
    RequestTimeLimits _limits;
    QTimer _timer;
    Phase _phase = Phase::Connecting;
    std::optional<HttpFailureKind> _expired;
    QString _message;
};

// Cuts an answer off once its body (announced or received) passes the size limit, so a
// runaway body never sits whole in memory.
class SizeGuard {
public:
    SizeGuard(QNetworkReply* reply, qint64 limit) : _reply(reply), _limit(limit) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &_context, [this] {
            // An announced length over the limit ends the transfer before the body has been
            // downloaded.
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) {
                check(length.toLongLong());
            }
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &_context,
                         [this](qint64 received, qint64) { check(received); });
    }

    bool exceeded() const { return _exceeded; }
    QString message() const {
        return QStringLiteral("the answer is larger than %1 bytes").arg(_limit);
    }

private:
    void check(qint64 size) {
        // A body of exactly the limit passes: with 8388608 bytes allowed, 8388609 is the first
        // size cut off. Later reports return here, so the abort is queued once.
        if (_exceeded || size <= _limit) {
            return;
        }
        _exceeded = true;
        QPointer<QNetworkReply> reply = _reply;
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    }

    QNetworkReply* _reply;
    qint64 _limit;
    bool _exceeded = false;
    QObject _context;  // ends the connections with the guard
};

struct ReplyDeleter {
    // The coroutine may resume from within the reply's own finished signal, where deleting the
    // sender immediately would be unsafe.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

}  // namespace

// Header names match without regard to case. A match keeps its position and original spelling and
// only gets the new value, so no duplicate is added.
void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

// None means the header is absent; a header set to an empty value comes back as an empty array.
std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return header.second;
        }
    }
    return std::nullopt;
}

// The text is built from the members, not the moved-from parameters, so _text has to stay declared
// after them in the class.
HttpRequestError::HttpRequestError(HttpRequest request, HttpFailureKind kind, QString message,
                                   std::optional<HttpResponse> response,
                                   std::optional<QVApiException> inner)
    : _request(std::move(request)),
      _kind(kind),
      _message(std::move(message)),
      _response(std::move(response)),
      _inner(std::move(inner)),
      _text(errorText(_request, _kind, _message, _inner)) {}

HttpClient::HttpClient(QString baseUrl, RequestTimeLimits limits,
                       std::optional<QSslConfiguration> tls, qint64 maxResponseBytes)
    : _baseUrl(std::move(baseUrl)),
      _limits(limits),
      _maxResponseBytes(maxResponseBytes),
      _tls(tls.value_or(QSslConfiguration::defaultConfiguration())) {
    // ReplyDeleter owns the deletion; a reply deleted by the manager as well would vanish while
    // fetch still reads it.
    _network.setAutoDeleteReplies(false);
}

QUrl HttpClient::urlFor(const HttpRequest& request) const {
    QString base = _baseUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QUrl url(base + request.path);
    // Setting a query replaces one already written in the path, so an empty query leaves that one
    // alone.
    if (!request.query.isEmpty()) {
        url.setQuery(request.query);
    }
    return url;
}

// The request is taken by value because the coroutine uses it after suspending, when a caller's
// object could be gone.
QCoro::Task<HttpResponse> HttpClient::fetch(HttpRequest request) {
    QNetworkRequest networkRequest(urlFor(request));
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                             QByteArrayLiteral("application/json"));
    // These come after the default content type, so a caller's own Content-Type replaces it.
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    networkRequest.setSslConfiguration(_tls);
    // One request per connection exchange keeps the phases of the time limits meaningful.
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // The client talks to its own backend only: a redirect elsewhere (a captive portal, a
    // censor's block page, a hijacked answer) must not take the token or the body along. It
    // ends the request as the failure status it is.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);

    // dump() throws on strings that are not valid UTF-8, in which case nothing has been sent yet.
    const QByteArray body =
        request.body ? QByteArray::fromStdString(request.body->dump()) : QByteArray();
    QNetworkReply* raw = nullptr;
    // GET and DELETE with a body take the custom route, as the plain calls used here carry none.
    // Method names compare case-sensitively.
    if (request.method == "GET" && !request.body) {
        raw = _network.get(networkRequest);
    } else if (request.method == "POST") {
        raw = _network.post(networkRequest, body);
    } else if (request.method == "DELETE" && !request.body) {
        raw = _network.deleteResource(networkRequest);
    } else {
        raw = _network.sendCustomRequest(networkRequest, request.method, body);
    }
    // Declared before the watchdog and the guard, so both are destroyed, and their connections
    // ended, before the reply is released.
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);
    TransferWatchdog watchdog(reply.get(), request.timeLimits.value_or(_limits));
    const SizeGuard sizeGuard(reply.get(), _maxResponseBytes);

    co_await reply.get();

    // Checked first because the guard's abort leaves the same cancelled error as the watchdog's.
    if (sizeGuard.exceeded()) {
        throw HttpRequestError(std::move(request), HttpFailureKind::TooLarge, sizeGuard.message());
    }
    // Both conditions are needed: if the reply ended by itself after the limit ran out but before
    // the queued abort ran, its real outcome counts.
    if (watchdog.expired() && reply->error() == QNetworkReply::OperationCanceledError) {
        throw HttpRequestError(std::move(request), watchdog.kind(), watchdog.message());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer whose connection failed before its body was complete is no answer: its status
    // line alone would pass a cut-off body off as the server's whole reply.
    if (!status.isValid() || isConnectionFailure(reply->error())) {
        throw HttpRequestError(std::move(request), HttpFailureKind::ConnectionError,
                               reply->errorString());
    }
    HttpResponse response;
    response.statusCode = status.toInt();
    response.statusMessage = QString::fromUtf8(
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.append({name, value});
    }
    // Nothing has read from the reply until now, so this yields the whole body.
    response.data = decodeResponseBody(reply->rawHeader("Content-Type"), reply->readAll());
    co_return response;
}

}  // namespace qvarn
