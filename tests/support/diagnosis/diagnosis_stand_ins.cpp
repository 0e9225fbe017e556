/*
 * Plays the far end of a network diagnosis on loopback: TLS sites that answer, stall, reset or
 * show a wrong certificate, a DNS-over-HTTPS resolver and a table of host names. A SiteScript is
 * plain data that a SiteStandIn follows for its connections: incomingConnection picks the kind of
 * socket from the mode, and serve reads the request head and plays the response. StandInNetwork
 * starts the resolver and one site per target, then writes their urls into its endpoints. Failures
 * to start show in valid(), which has to be checked before url() is used.
 */
#include "support/diagnosis/diagnosis_stand_ins.h"

#include <sys/socket.h>

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "support/backend/test_certificates.h"

namespace qvarn::test {

namespace {

// A certificate set of its own that no client trusts; made once per process.
const TestCertificates& untrustedCertificates() {
    // Generated apart from the shared set, so its authority has another key and a client that
    // trusts only the shared authority rejects the server certificate.
    static const TestCertificates certificates = [] {
        QTemporaryDir folder;
        if (!folder.isValid()) {
            TestCertificates none;
            none.error = QStringLiteral("no temporary folder for the certificates");
            return none;
        }
        return TestCertificates::generate(folder.path());
    }();
    return certificates;
}

QSslConfiguration serverTls(const TestCertificates& certificates) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.server);
    tls.setPrivateKey(certificates.serverKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

}  // namespace

// A line in extraHeaders must bring its own \r\n, because the blank line that ends the head
// follows directly. Content-Length counts bytes, not characters.
QByteArray httpAnswer(int status, const QByteArray& body, const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) + " " + HttpsServer::reasonPhrase(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" +
           body;
}

QByteArray pageWith(const QByteArray& text, qsizetype offset, qsizetype size) {
    QByteArray page(size, 'a');
    // Newlines at bytes 79, 159 and so on give lines of 80 bytes.
    for (qsizetype i = 79; i < size; i += 80) {
        page[i] = '\n';
    }
    // The text replaces as many bytes of filler as it has, so the size holds: a 16-byte heading at
    // offset 0 of a 500-byte page leaves 500 bytes. Text that runs past the end makes the page
    // longer.
    page.replace(offset, text.size(), text);
    return page.left(std::max(size, offset + text.size()));
}

SiteStandIn::SiteStandIn(SiteScript script, QObject* parent)
    : QTcpServer(parent), _script(std::move(script)) {
    const TestCertificates& certificates =
        _script.untrustedCertificate ? untrustedCertificates() : TestCertificates::shared();
    if (!certificates.valid) {
        _error = certificates.error;
        return;
    }
    _tls = serverTls(certificates);
    // Port 0 lets the system choose a free port, which url() reads back.
    _valid = listen(_script.address, 0);
    if (!_valid) {
        _error = errorString();
    }
}

QUrl SiteStandIn::url() const {
    return QUrl(QStringLiteral("https://%1:%2/").arg(serverAddress().toString()).arg(serverPort()));
}

// Takes over the descriptor itself, so nothing enters QTcpServer's pending queue. The black hole
// and the reset use a plain socket because they act before any TLS takes place; the other modes go
// through serve. _accepted counts a connection even if its socket cannot be set up, _open only
// once the socket has taken the descriptor.
void SiteStandIn::incomingConnection(qintptr descriptor) {
    ++_accepted;
    if (_script.mode == SiteScript::Mode::tlsBlackHole) {
        auto* plain = new QTcpSocket(this);
        if (!plain->setSocketDescriptor(descriptor)) {
            delete plain;
            return;
        }
        ++_open;
        // Reading and dropping the bytes keeps the client's writes flowing while it waits for a
        // greeting that never comes.
        connect(plain, &QTcpSocket::readyRead, plain, [plain] { plain->readAll(); });
        connect(plain, &QTcpSocket::disconnected, this, [this, plain] {
            --_open;
            plain->deleteLater();
        });
        return;
    }
    if (_script.mode == SiteScript::Mode::resetOnHello) {
        auto* plain = new QTcpSocket(this);
        if (!plain->setSocketDescriptor(descriptor)) {
            delete plain;
            return;
        }
        ++_open;
        connect(plain, &QTcpSocket::disconnected, this, [this, plain] {
            --_open;
            plain->deleteLater();
        });
        connect(plain, &QTcpSocket::readyRead, this, [this, plain] {
            // Closing with a zero linger time sends a reset instead of the orderly goodbye.
            const linger abortive{1, 0};
            ::setsockopt(static_cast<int>(plain->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &abortive, sizeof abortive);
            // The abort below would emit disconnected and count the connection down a second time,
            // so the count drops here and that handler is detached first.
            --_open;
            plain->disconnect(this);
            plain->abort();
            plain->deleteLater();
        });
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    ++_open;
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        --_open;
        socket->deleteLater();
    });
    socket->setSslConfiguration(_tls);
    // The read handler is connected before the handshake starts, so no request data can arrive
    // unheard.
    serve(socket);
    socket->startServerEncryption();
}

// Handles one request per connection. The head is gathered over as many reads as it takes,
// recorded once, and answered after the script's delay unless the mode is silentHead.
void SiteStandIn::serve(QSslSocket* socket) {
    auto head = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, head] {
        // True once the head is complete, thanks to the marker appended below; whatever the client
        // sends after that is read and dropped.
        if (head->endsWith("\r\n\r\n")) {
            socket->readAll();
            return;
        }
        head->append(socket->readAll());
        if (!head->contains("\r\n\r\n")) {
            return;
        }
        _heads.append(head->left(head->indexOf("\r\n\r\n") + 4));
        head->append("\r\n\r\n");  // marks the head as complete
        if (_script.mode == SiteScript::Mode::silentHead) {
            return;
        }
        // The socket is the timer's context, so nothing is written if the client has left and the
        // socket is deleted before the delay is over.
        QTimer::singleShot(_script.delay, socket, [this, socket] {
            socket->write(_script.response);
            switch (_script.mode) {
                case SiteScript::Mode::answer:
                    socket->disconnectFromHost();
                    break;
                case SiteScript::Mode::trickle: {
                    auto* drip = new QTimer(socket);
                    connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    drip->start(_script.trickleEvery);
                    break;
                }
                // holdOpen ends up here: the response is out and the connection stays as it is.
                default:
                    break;
            }
        });
    });
}

SiteScript SiteStandIn::normal() {
    return {.response = httpAnswer(200, pageWith("<h1>Welcome</h1>", 0, 6000))};
}

SiteScript SiteStandIn::blockPage(const QByteArray& marker, qsizetype offset) {
    // The page has 4000 bytes, or more when the marker would end beyond that: offset 5000 with a
    // 50-byte marker gives 5050.
    return {.response = httpAnswer(
                200, pageWith(marker, offset, std::max<qsizetype>(4000, offset + marker.size())))};
}

SiteScript SiteStandIn::unavailableForLegalReasons() {
    return {.response = httpAnswer(451, pageWith("<h1>Welcome</h1>", 0, 500))};
}

SiteScript SiteStandIn::redirect() {
    return {.response = httpAnswer(301, {}, "Location: https://127.0.0.1:1/never-followed\r\n")};
}

SiteScript SiteStandIn::resetOnHello() {
    return {.mode = SiteScript::Mode::resetOnHello};
}

SiteScript SiteStandIn::badCertificate() {
    SiteScript script = normal();
    script.untrustedCertificate = true;
    return script;
}

SiteScript SiteStandIn::silentHead() {
    return {.mode = SiteScript::Mode::silentHead};
}

SiteScript SiteStandIn::trickle() {
    // Six body bytes go out at once; at the default 30 ms per byte the other 99994 would take
    // about 50 minutes.
    return {.mode = SiteScript::Mode::trickle,
            .response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                "100000\r\n\r\n<html>"};
}

SiteScript SiteStandIn::holdOpen(const QByteArray& firstBytes) {
    return {.mode = SiteScript::Mode::holdOpen,
            .response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: "
                "100000\r\n\r\n" +
                firstBytes};
}

SiteScript SiteStandIn::tlsBlackHole() {
    return {.mode = SiteScript::Mode::tlsBlackHole};
}

SiteScript SiteStandIn::certificateForAnotherName() {
    SiteScript script = normal();
    script.address = QHostAddress(QStringLiteral("127.0.0.2"));
    return script;
}

DohStandIn::DohStandIn() {
    const TestCertificates& certificates = TestCertificates::shared();
    if (!certificates.valid) {
        return;
    }
    _server = std::make_unique<HttpsServer>(
        serverTls(certificates), [this](const ServerRequest& request) {
            _requests.append(request);
            const QString name = request.query.queryItemValue(QStringLiteral("name"));
            // Status 3 is the DNS code for a name that does not exist. It travels in the body, so
            // the HTTP status is still 200.
            const Answer answer = _answers.value(name, Answer{200, R"({"Status":3,"Answer":[]})"});
            ServerAction action;
            action.response.status = answer.status;
            action.response.contentType = "application/dns-json";
            action.response.body = answer.body;
            return action;
        });
    if (!_server->listen(QHostAddress::LocalHost, 0)) {
        // valid() tests for a null server, so a failed listen has to drop it.
        _server.reset();
    }
}

QUrl DohStandIn::url() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1/dns-query").arg(_server->serverPort()));
}

// Replaces an earlier answer for the name. Type 1 is an A record and Status 0 means no error; an
// empty list gives a successful answer without addresses.
void DohStandIn::setAddresses(const QString& name, const QStringList& addresses) {
    nlohmann::json answer = nlohmann::json::array();
    for (const QString& address : addresses) {
        answer.push_back({{"name", name.toStdString()},
                          {"type", 1},
                          {"TTL", 300},
                          {"data", address.toStdString()}});
    }
    const nlohmann::json document = {{"Status", 0}, {"Answer", answer}};
    set(name, Answer{200, QByteArray::fromStdString(document.dump())});
}

// Ignores the time limit and does not wait; an unknown host gives an empty set. The name is
// recorded either way.
QCoro::Task<QSet<QString>> TableResolver::lookupIPv4(QString host, std::chrono::milliseconds) {
    _asked.append(host);
    co_return _table.value(host);
}

QSslConfiguration standInClientTls() {
    return standInClientTls(TestCertificates::shared().authority);
}

QSslConfiguration standInClientTls(const QSslCertificate& authority) {
    // Only the stand-ins' CA: loading the system's whole trust store into every connection
    // would cost more than the checks themselves, and no stand-in needs it.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({authority});
    return tls;
}

namespace {

// How a filtering provider answers the n-th restricted site: mostly its block page, some
// connections torn down, one legal notice.
SiteScript filteredSite(int index) {
    // Indexes 0 and 3 get the block page, 1 and 4 a reset, 2 and 5 the legal notice.
    switch (index % 3) {
        case 0:
            return SiteStandIn::blockPage("Доступ к запрашиваемому ресурсу ограничен", 120);
        case 1:
            return SiteStandIn::resetOnHello();
        default:
            return SiteStandIn::unavailableForLegalReasons();
    }
}

}  // namespace

StandInNetwork::StandInNetwork(Kind kind) {
    if (!_doh.valid()) {
        _error = QStringLiteral("the encrypted resolver's stand-in did not start");
        return;
    }
    _endpoints.dohUrl = _doh.url();
    _doh.setAddresses(QStringLiteral("127.0.0.1"), {QStringLiteral("127.0.0.1")});
    // Counts only the sites that meet the filter, so they take its three forms in turn wherever
    // they stand among the targets.
    int restricted = 0;
    for (DiagnosisEndpoints::Target& target : _endpoints.targets) {
        SiteScript script = SiteStandIn::normal();
        if (kind == Kind::checking) {
            script = SiteStandIn::silentHead();
        } else if (kind == Kind::censored && target.group == ProbeGroup::restricted) {
            script = filteredSite(restricted++);
        } else if (kind == Kind::whitelist && target.group != ProbeGroup::control) {
            script = filteredSite(restricted++);
        }
        _sites.push_back(std::make_unique<SiteStandIn>(script));
        // The targets not reached yet keep the urls they came with, so endpoints() is fit for use
        // only when valid() holds.
        if (!_sites.back()->valid()) {
            _error = _sites.back()->error();
            return;
        }
        target.url = _sites.back()->url();
    }
}

}  // namespace qvarn::test
