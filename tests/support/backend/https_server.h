#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <utility>

namespace qvarn::test {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct ServerRequest {
    QByteArray method;
    QString path;  // percent-decoded, without the query
    QUrlQuery query;
    HeaderList headers;  // names in lower case, in the order received
    QByteArray body;

    // The first value of a header (name case-insensitive), empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct ServerResponse {
    int status = 200;
    QByteArray reason;  // empty: the usual phrase for the status
    QByteArray contentType = "application/json";
    QByteArray body;
    HeaderList headers;
    // Write the status line and headers (announcing the whole body), then go quiet and keep
    // the connection open: a server that hangs half-way through its answer.
    bool silenceAfterHeaders = false;
    // Announce the whole body, send its first half, then close the connection: an answer cut
    // off on its way.
    bool cutOffHalfway = false;
};

// What to do with one request: answer (after an optional delay) or close the connection
// without an answer (after the delay).
struct ServerAction {
    ServerResponse response;
    std::chrono::milliseconds delay{0};
    bool drop = false;
    // Held back until the test calls HttpsServer::releaseHeld(), however long that takes.
    bool held = false;
};

// A small HTTP/1.1 server over TLS for tests: one request per connection, every answer closes
// it. Written on raw sockets so tests can hold answers back, drop connections and stall TLS
// handshakes, which a ready-made server does not offer.
class HttpsServer : public QTcpServer {
public:
    using Handler = std::function<ServerAction(const ServerRequest&)>;

    HttpsServer(QSslConfiguration tls, Handler handler, QObject* parent = nullptr);

    // New connections are accepted but their TLS handshake is never answered.
    void setStallHandshakes(bool stall) { _stallHandshakes = stall; }
    // New connections are accepted and at once reset, before any TLS byte: what a censor's
    // middlebox does to a handshake it recognises.
    void setResetHandshakes(bool reset) { _resetHandshakes = reset; }

    static QByteArray reasonPhrase(int status);

    // Answers every request held back so far.
    void releaseHeld();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration _tls;
    Handler _handler;
    bool _stallHandshakes = false;
    bool _resetHandshakes = false;
};

}  // namespace qvarn::test
