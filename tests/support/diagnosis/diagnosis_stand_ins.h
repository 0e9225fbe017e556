#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <vector>

#include "diagnosis/diagnosis_endpoints.h"
#include "platform/host_resolver.h"
#include "support/backend/https_server.h"

namespace qvarn::test {

// How one stand-in site answers.
struct SiteScript {
    enum class Mode {
        // Answers the request with `response`.
        answer,
        // Takes the connection, and tears it down with a reset as soon as the client says
        // anything (its TLS greeting), as filters that read the server name do.
        resetOnHello,
        // Completes TLS and reads the request, then says nothing.
        silentHead,
        // Sends `response` (a head announcing a long body and its first bytes), then one more
        // byte every `trickleEvery`, never ending the body.
        trickle,
        // Sends `response` and keeps the connection open: the body announced is longer than
        // what was sent.
        holdOpen,
        // Takes the connection and swallows everything, never answering the TLS greeting.
        tlsBlackHole,
    };
    Mode mode = Mode::answer;
    QByteArray response;
    // Before the head goes out.
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds trickleEvery{30};
    // A certificate the client does not trust.
    bool untrustedCertificate = false;
    // Where the site listens. The shared certificate names 127.0.0.1 and localhost, so any
    // other loopback address meets a trusted certificate for another name.
    QHostAddress address{QHostAddress::LocalHost};
};

// A complete HTTP/1.1 answer with Content-Length and "Connection: close".
QByteArray httpAnswer(int status, const QByteArray& body, const QByteArray& extraHeaders = {});
// A page of `size` bytes of plain ASCII filler with `text` placed at byte `offset`.
QByteArray pageWith(const QByteArray& text, qsizetype offset, qsizetype size);

// One reference site on 127.0.0.1 over TLS, with the shared test CA's certificate.
class SiteStandIn : public QTcpServer {
public:
    explicit SiteStandIn(SiteScript script, QObject* parent = nullptr);

    bool valid() const { return _valid; }
    QString error() const { return _error; }
    // https://127.0.0.1:{port}/
    QUrl url() const;
    // Connections still open on the server's side.
    int openConnections() const { return _open; }
    // Connections accepted so far.
    int accepted() const { return _accepted; }
    // The heads of the requests received, in order.
    QList<QByteArray> requestHeads() const { return _heads; }

    // The behaviours the diagnosis tells apart.
    static SiteScript normal();
    static SiteScript blockPage(const QByteArray& marker, qsizetype offset);
    static SiteScript unavailableForLegalReasons();
    static SiteScript redirect();
    static SiteScript resetOnHello();
    static SiteScript badCertificate();
    static SiteScript silentHead();
    static SiteScript trickle();
    static SiteScript holdOpen(const QByteArray& firstBytes);
    static SiteScript tlsBlackHole();
    // A trusted certificate whose names are not the site's (it listens on 127.0.0.2).
    static SiteScript certificateForAnotherName();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(class QSslSocket* socket);

    SiteScript _script;
    QSslConfiguration _tls;
    bool _valid = false;
    QString _error;
    int _open = 0;
    int _accepted = 0;
    QList<QByteArray> _heads;
};

// An encrypted-DNS resolver's JSON interface on 127.0.0.1: answers per queried name, 200 with
// an empty answer list for names it does not know.
class DohStandIn {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    DohStandIn();

    bool valid() const { return _server != nullptr; }
    // https://127.0.0.1:{port}/dns-query
    QUrl url() const;
    void set(const QString& name, Answer answer) { _answers.insert(name, std::move(answer)); }
    // A records for the name, as the resolver's JSON.
    void setAddresses(const QString& name, const QStringList& addresses);
    QList<ServerRequest> requests() const { return _requests; }

private:
    std::unique_ptr<HttpsServer> _server;
    QHash<QString, Answer> _answers;
    QList<ServerRequest> _requests;
};

// The system resolver's stand-in: knows the names it is given and nothing else.
class TableResolver final : public HostResolver {
public:
    void set(const QString& name, QSet<QString> addresses) { _table.insert(name, addresses); }
    QCoro::Task<QSet<QString>> lookupIPv4(QString host, std::chrono::milliseconds limit) override;
    QStringList asked() const { return _asked; }

private:
    QHash<QString, QSet<QString>> _table;
    QStringList _asked;
};

// All fourteen reference sites and the encrypted resolver on loopback, arranged as one kind of
// network, for the demo and the screenshots. The sites are reached by address, which the
// system resolver answers without asking anyone.
class StandInNetwork {
public:
    enum class Kind {
        // Russian and neutral services answer; the restricted ones meet the filter.
        censored,
        // Every site answers.
        open,
        // Only the Russian services answer: every foreign site meets the filter, the way a
        // network that lets only listed addresses through looks.
        whitelist,
        // No site ever answers its head, so a run stays in progress.
        checking,
    };

    explicit StandInNetwork(Kind kind);

    bool valid() const { return _error.isEmpty(); }
    QString error() const { return _error; }
    // The diagnosis's table with every address on this machine.
    const DiagnosisEndpoints& endpoints() const { return _endpoints; }

private:
    DohStandIn _doh;
    std::vector<std::unique_ptr<SiteStandIn>> _sites;
    DiagnosisEndpoints _endpoints;
    QString _error;
};

// The client's TLS configuration that trusts the stand-ins' CA.
QSslConfiguration standInClientTls();
// The same for stand-ins in another process, whose CA that process made.
QSslConfiguration standInClientTls(const QSslCertificate& authority);

}  // namespace qvarn::test
