/*
 * Answers HTTP/1.x requests over TLS for tests, with answers that can be held, delayed, dropped,
 * cut off or streamed. HttpsServer turns each accepted descriptor into an encrypted socket owned
 * by a Connection, unless it is set to reset or stall handshakes. The Connection buffers input
 * until one request is complete, passes it to the handler, and carries out the returned action
 * step by step: hold, delay, drop, write. Everything is driven by Qt signals and timers, so an
 * event loop must run. Connections are children of the server and refer to its handler, so they
 * depend on it staying alive.
 */
#include "support/backend/https_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <optional>
#include <utility>

namespace qvarn::test {

namespace {

// Applies to the bytes buffered while the blank line that ends the head has not arrived.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Compared with the declared Content-Length, so an oversized upload is refused without waiting for
// its body.
constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;
constexpr qsizetype kStreamChunk = 256 * 1024;

// One accepted connection: reads one request, hands it to the handler, writes the answer and
// closes.
class Connection : public QObject {
public:
    // Emptying _held before performing makes a second release a no-op. A delay set on the held
    // action starts counting only now.
    void releaseHeld() {
        if (std::optional<ServerAction> held = std::exchange(_held, std::nullopt)) {
            perform(*held);
        }
    }

    Connection(QSslSocket* socket, const HttpsServer::Handler& handler, QObject* parent)
        : QObject(parent), _socket(socket), _handler(handler) {
        // Taking the socket over from the server ties its lifetime to this object: deleting the
        // connection deletes the socket too.
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, &Connection::readMore);
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        // A client that gives up on the handshake (or on us) leaves an error, not always a
        // disconnect.
        connect(socket, &QSslSocket::errorOccurred, this, [this] {
            // An error that leaves the socket connected does not end the connection. Deletion is
            // deferred because the socket is still emitting this signal.
            if (_socket->state() == QAbstractSocket::UnconnectedState) {
                deleteLater();
            }
        });
    }

private:
    // Runs on each arrival of data, and a request may come in any number of pieces. Until head and
    // body are complete it only adds to _buffer and returns.
    void readMore() {
        // One connection gets one answer. Later bytes are read and discarded, also while the
        // answer is held or delayed.
        if (_answering) {
            _socket->readAll();
            return;
        }
        _buffer += _socket->readAll();
        const qsizetype headerEnd = _buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (_buffer.size() > kMaxHeaderBytes) {
                answerError(431);
            }
            return;
        }
        ServerRequest request;
        qsizetype contentLength = 0;
        // The head is parsed again on each read until the body is complete, into a fresh request,
        // so headers do not pile up. On false the error answer is already under way.
        if (!parseHead(_buffer.left(headerEnd), request, contentLength)) {
            return;
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (_buffer.size() - bodyStart < contentLength) {
            return;  // the body is still coming
        }
        request.body = _buffer.mid(bodyStart, contentLength);
        _buffer.clear();
        // Set before the handler's action starts, since a held or delayed action returns to the
        // event loop with the socket still readable.
        _answering = true;
        perform(_handler(request));
    }

    bool parseHead(const QByteArray& head, ServerRequest& request, qsizetype& contentLength) {
        // Splitting on the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            answerError(400);
            return false;
        }
        request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype queryStart = target.indexOf('?');
        // The query is split off before decoding, so an encoded question mark stays in the path:
        // "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1".
        request.path = QUrl::fromPercentEncoding(queryStart < 0 ? target : target.left(queryStart));
        if (queryStart >= 0) {
            request.query = QUrlQuery(QString::fromUtf8(target.mid(queryStart + 1)));
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            request.headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        // Bodies are measured by Content-Length alone; chunked ones are not decoded. Without
        // either header the length stays 0 and the body is empty.
        if (request.hasHeader("transfer-encoding")) {
            answerError(501);
            return false;
        }
        if (request.hasHeader("content-length")) {
            bool ok = false;
            contentLength = request.header("content-length").toLongLong(&ok);
            if (!ok || contentLength < 0) {
                answerError(400);
                return false;
            }
            if (contentLength > kMaxBodyBytes) {
                answerError(413);
                return false;
            }
        }
        return true;
    }

    // Answers without asking the handler. The reason phrases contain no quotes or backslashes, so
    // they go into the JSON unescaped.
    void answerError(int status) {
        _answering = true;
        ServerAction action;
        action.response.status = status;
        action.response.body = "{\"detail\":\"" + HttpsServer::reasonPhrase(status) + "\"}";
        perform(action);
    }

    void perform(const ServerAction& action) {
        if (action.held) {
            _held = action;
            // Without clearing the flag in the stored copy, releasing it would only store it
            // again.
            _held->held = false;
            return;
        }
        if (action.delay.count() > 0) {
            // The copy runs through perform() again with no delay, so it goes on to the drop or
            // the write. With this as context, the timer does nothing once the connection is gone.
            QTimer::singleShot(action.delay, this, [this, action] {
                ServerAction now = action;
                now.delay = std::chrono::milliseconds(0);
                perform(now);
            });
            return;
        }
        if (action.drop) {
            _socket->abort();
            deleteLater();
            return;
        }
        write(action.response);
    }

    void write(const ServerResponse& response) {
        const QByteArray reason = response.reason.isEmpty()
                                      ? HttpsServer::reasonPhrase(response.status)
                                      : response.reason;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason + "\r\n";
        if (!response.contentType.isEmpty() && !response.body.isEmpty()) {
            out += "Content-Type: " + response.contentType + "\r\n";
        }
        // Gives the full body size in every mode; a 5-byte body with cutOffHalfway announces 5 and
        // sends 2.
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        out += "\r\n";
        if (response.silenceAfterHeaders) {
            _socket->write(out);
            return;
        }
        if (response.cutOffHalfway) {
            _socket->write(out + response.body.left(response.body.size() / 2));
            _socket->disconnectFromHost();
            return;
        }
        if (response.body.size() <= kStreamChunk) {
            out += response.body;
            _socket->write(out);
            _socket->disconnectFromHost();
            return;
        }
        // A big body goes out as the client takes it, the way a real server streams it, so
        // the head arrives at once.
        _socket->write(out);
        _streamed = response.body;
        connect(_socket, &QSslSocket::encryptedBytesWritten, this, &Connection::stream);
        stream();
    }

    // Refills the socket until about 1 MiB (four chunks) is waiting, counting both plain and
    // encrypted bytes, and runs again whenever encrypted bytes leave.
    void stream() {
        while (_streamedUpTo < _streamed.size() &&
               _socket->encryptedBytesToWrite() + _socket->bytesToWrite() < 4 * kStreamChunk) {
            _socket->write(_streamed.mid(_streamedUpTo, kStreamChunk));
            _streamedUpTo += kStreamChunk;
        }
        // The offset moves by whole chunks and may pass the end: a 600 KiB body goes out as 256,
        // 256 and 88 KiB and leaves it at 768 KiB. The signal is disconnected first, as the
        // remaining bytes would otherwise call this again; disconnectFromHost() still sends them
        // before closing.
        if (_streamedUpTo >= _streamed.size()) {
            disconnect(_socket, &QSslSocket::encryptedBytesWritten, this, &Connection::stream);
            _socket->disconnectFromHost();
        }
    }

    QSslSocket* _socket;
    const HttpsServer::Handler& _handler;
    QByteArray _buffer;
    bool _answering = false;
    std::optional<ServerAction> _held;
    QByteArray _streamed;
    qsizetype _streamedUpTo = 0;
};

}  // namespace

QByteArray ServerRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Tells an absent header from an empty one, which header() cannot: an empty Content-Length is
// present, fails to parse as a number and gets a 400.
bool ServerRequest::hasHeader(const QByteArray& name) const {
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

HttpsServer::HttpsServer(QSslConfiguration tls, Handler handler, QObject* parent)
    : QTcpServer(parent), _tls(std::move(tls)), _handler(std::move(handler)) {}

// Resetting takes precedence over stalling. Sockets are not queued as pending connections, so
// nextPendingConnection() has none to return.
void HttpsServer::incomingConnection(qintptr descriptor) {
    if (_resetHandshakes) {
        // A zero linger time makes the close send a reset instead of an orderly end.
        const linger abortive{1, 0};
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(int(descriptor));
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (_stallHandshakes) {
        // Keep the connection open and silent; it goes away with the server or the client.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    socket->setSslConfiguration(_tls);
    // The connection attaches its signal handlers before encryption starts, so it also sees a
    // handshake that fails.
    new Connection(socket, _handler, this);
    socket->startServerEncryption();
}

void HttpsServer::releaseHeld() {
    for (QObject* child : children()) {
        // Stalled sockets are children of the server too, hence the cast; Connection has no
        // Q_OBJECT, which qobject_cast would need. Connections that finish in this loop are
        // deleted later, so the child list stays intact.
        if (auto* connection = dynamic_cast<Connection*>(child)) {
            connection->releaseHeld();
        }
    }
}

QByteArray HttpsServer::reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 425:
            return "Too Early";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        // Keeps the status line well formed for other codes: 418 goes out as "HTTP/1.1 418 Status"
        // unless the response brings its own reason.
        default:
            return "Status";
    }
}

}  // namespace qvarn::test
