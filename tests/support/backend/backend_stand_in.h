#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/backend/https_server.h"

namespace qvarn::test {

// The stand-in's in-memory records. Ids of 0 are assigned when the record is added.
namespace backend {

struct Subscription {
    qint64 id = 0;
    QString planCode = QStringLiteral("month");
    QString planTitle = QStringLiteral("1 месяц");
    QString status = QStringLiteral("active");
    QDateTime startsAt;  // invalid: the stand-in's now
    QDateTime endsAt;    // invalid: 30 days after startsAt
    bool autoRenew = false;
};

struct Account {
    qint64 id = 0;
    QString email;  // empty for accounts made through Telegram
    QString password;
    std::optional<qint64> tgId;
    QString tgUsername;
    QString firstName;
    int devicesLimit = 3;
    std::optional<Subscription> subscription;
    bool blocked = false;  // every authenticated call and sign-in answers 403
    QString referralCode;  // empty: "REF{id}"
    int invitedCount = 0;
    int convertedCount = 0;
    int rewardDays = 7;
};

struct Server {
    qint64 id = 0;
    QString code;
    QString country;
    QString city;
    QString flagEmoji;
    bool isPremium = false;
    QString endpoint;  // "host:port"
    // "stelm", "stelmwhite", "xray" (configurations of kind vless), anything else gives awg.
    QString type = QStringLiteral("stelm");
    QStringList availableTransports;
    QString wsUrl;  // white mode relay; empty: "wss://{host}/stelm"
};

struct Plan {
    qint64 id = 0;
    QString code;
    QString title;
    int durationDays = 30;
    int priceRub = 0;
    int priceStars = 0;
};

struct Device {
    qint64 id = 0;
    qint64 accountId = 0;
    QString installId;
    QString name;
    QString platform = QStringLiteral("windows");
    QString model;
    qint64 serverId = 0;
    std::optional<QString> transportPref;
    QDateTime createdAt;  // invalid: the stand-in's now
};

struct TelegramIdentity {
    qint64 tgId = 0;
    QString username;
    QString firstName;
};

struct TelegramCode {
    QString code;
    QDateTime expiresAt;
    qint64 linkAccountId = 0;  // not 0: a link code started by that account
    std::optional<TelegramIdentity> confirmedBy;
    bool used = false;
};

struct Invoice {
    QString payload;
    qint64 accountId = 0;
    QString planCode;
    bool paid = false;
};

struct ReleasePolicy {
    QString latestVersion = QStringLiteral("1.1.0");
    qint64 latestVersionCode = 2;
    qint64 minimumSupportedVersionCode = 0;  // builds below it get importance "required"
    QString importance = QStringLiteral("optional");
    bool isCritical = false;
    QString downloadUrl;  // empty: "{baseUrl}/download/qvarn-setup.exe"
    QString releaseNotes;
    qint64 fileSize = 0;
    QString sha256;
    QString signatureB64;
};

struct TokenPair {
    QString accessToken;
    QString refreshToken;
};

}  // namespace backend

// One request as the stand-in received it.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    HeaderList headers;  // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const;  // empty when absent
    bool hasHeader(const QByteArray& name) const;
    // The body parsed as JSON; null when it is empty or not JSON.
    nlohmann::json json() const;
};

// A scripted misbehaviour for the requests to one path.
struct Fault {
    std::optional<int> status;  // answer with this status and body instead of the normal one
    QByteArray reason;          // reason phrase; empty: the usual one
    QByteArray contentType = "application/json";
    QByteArray body;
    std::chrono::milliseconds delay{0};  // hold the (scripted or normal) answer back this long
    bool drop = false;                   // close the connection without an answer
    QByteArray method;                   // only requests with this method; empty: any
    int times = -1;                      // how many requests it applies to; -1: until cleared
    HeaderList headers;                  // extra headers of the scripted answer
    bool silenceAfterHeaders = false;    // send the scripted answer's head only, then nothing
    bool cutOffHalfway = false;          // send half the scripted body, then close
    bool held = false;                   // hold the answer until releaseHeldAnswers()

    static Fault answer(int status, const nlohmann::json& body);
    static Fault html(int status, QByteArray page);
    static Fault raw(int status, QByteArray contentType, QByteArray body);
    static Fault delayed(std::chrono::milliseconds delay);
    // The (scripted or normal) answer waits for releaseHeldAnswers(), taking no time of its own.
    static Fault heldBack();
    static Fault dropped();
    // A redirect (302) to the given absolute URL.
    static Fault redirect(const QString& location);
    // A 200 JSON answer whose headers arrive and whose body never does.
    static Fault headersThenSilence();
    // The scripted answer announced whole (its Content-Length), cut off after half its body.
    Fault cutOff() const;
    // A 200 JSON answer with a body of `bytes` bytes (a JSON array of numbers, well formed).
    static Fault oversized(qsizetype bytes);

    Fault once() const { return limitedTo(1); }
    Fault limitedTo(int count) const;
    Fault on(QByteArray onlyMethod) const;
    Fault after(std::chrono::milliseconds wait) const;
};

// The backend, in memory, over HTTPS on 127.0.0.1, for tests and the demo. It serves every
// endpoint the client calls; tests seed it, script faults per path and read back what it got.
// Authenticated endpoints want "Authorization: Bearer {access token}"; "/plans",
// "/releases/check" and the sign-in calls do not.
class BackendStandIn : public QObject {
    Q_OBJECT

public:
    explicit BackendStandIn(QObject* parent = nullptr);
    ~BackendStandIn() override;

    // Listens on 127.0.0.1 (port 0: the system picks one). False with errorString() on failure.
    bool start(quint16 port = 0);

    // The backend blocked the way a censor blocks it: every connection refused, or every TLS
    // handshake reset. `none` lifts the block; the address stays the same throughout. False
    // when the port could not be taken again.
    enum class Block { none, refused, tlsReset };
    bool setBlock(Block block);
    QString errorString() const { return _error; }
    quint16 port() const;
    QString baseUrl() const;  // "https://127.0.0.1:{port}"

    // Trust for the client: the test CA only through the client's own TLS configuration.
    QList<QSslCertificate> caCertificates() const;
    QSslConfiguration clientTlsConfiguration() const;
    bool writeCaFile(const QString& path) const;

    // Time for token and code expiry and dates in answers; the system clock by default.
    void setClock(std::function<QDateTime()> now);
    QDateTime now() const;

    // --- accounts and tokens
    qint64 addAccount(backend::Account account);
    backend::Account* account(qint64 id);  // nullptr when unknown; stays valid
    backend::Account* accountByEmail(const QString& email);
    backend::TokenPair issueTokens(qint64 accountId);
    void setAccessTokenLifetime(std::chrono::seconds lifetime);
    void expireAccessTokens();   // every access token issued so far
    void revokeRefreshTokens();  // every refresh token issued so far
    // Whether "/auth/refresh" answers with a new refresh token too (default true).
    void setRefreshIssuesRefreshToken(bool issue) { _refreshIssuesRefreshToken = issue; }
    bool isAccessTokenValid(const QString& token) const;

    // --- catalogue
    qint64 addServer(backend::Server server);
    qint64 addPlan(backend::Plan plan);
    QList<backend::Server> servers() const;
    // The server leaves the catalogue; devices registered for it stay.
    void removeServer(qint64 id) { _servers.erase(id); }

    // --- devices
    qint64 addDevice(backend::Device device);
    backend::Device* device(qint64 id);
    QList<backend::Device> devices(std::optional<qint64> accountId = std::nullopt) const;

    // --- Telegram sign-in and linking
    // Where bot links point ("{base}?start={code}"); by default the stand-in's own "/bot" page,
    // which confirms the code for botIdentity() when opened.
    void setBotUrlBase(QString base) { _botUrlBase = std::move(base); }
    void setBotIdentity(backend::TelegramIdentity identity) { _botIdentity = identity; }
    const backend::TelegramIdentity& botIdentity() const { return _botIdentity; }
    void setTelegramCodeLifetime(std::chrono::seconds lifetime) { _codeLifetime = lifetime; }
    QString lastTelegramCode() const { return _lastCode; }
    backend::TelegramCode* telegramCode(const QString& code);
    // The user pressed Start in the bot: a sign-in code becomes exchangeable, a link code
    // links the account at once. False for unknown, used or expired codes.
    bool confirmTelegramCode(const QString& code, backend::TelegramIdentity identity);
    void expireTelegramCode(const QString& code);

    // --- payments
    // With immediate activation invoices come with an empty link and the plan is active.
    void setInvoicesActivateImmediately(bool immediately) { _activateImmediately = immediately; }
    QList<backend::Invoice> invoices() const;
    bool completePayment(const QString& payload);  // the user paid in Telegram

    // --- releases (none: every build is up to date)
    void setReleasePolicy(std::optional<backend::ReleasePolicy> policy) { _release = policy; }

    // --- faults and what was received
    void scriptFault(const QString& path, Fault fault);
    void clearFaults() { _faults.clear(); }
    // New connections are accepted, their TLS handshake never answered.
    void setStallHandshakes(bool stall);
    // Answers every request held back by a heldBack() fault so far.
    void releaseHeldAnswers();
    QList<RecordedRequest> requests() const { return _requests; }
    QList<RecordedRequest> requestsTo(const QString& path, const QByteArray& method = {}) const;
    void clearRequests() { _requests.clear(); }
    // Recording is on by default; a long-running demo turns it off.
    void setRecording(bool record) { _recording = record; }
    // The first three parts of the AmneziaWG tunnel addresses it hands out ("10.8.0."). The
    // client probes the .1 gateway of that subnet, so the demo keeps it on loopback.
    void setTunnelSubnet(QString prefix) { _tunnelSubnet = std::move(prefix); }

Q_SIGNALS:
    void requestReceived(const QString& method, const QString& path);
    // A new Telegram sign-in or link code was handed out.
    void telegramCodeIssued(const QString& code);
    // An invoice with a payment link was handed out (the demo pays it by itself).
    void invoiceIssued(const QString& payload);

private:
    struct AccessToken {
        qint64 accountId = 0;
        QDateTime expiresAt;
    };

    ServerAction handle(const ServerRequest& request);
    ServerResponse route(const ServerRequest& request);
    std::optional<Fault> takeFault(const ServerRequest& request);

    // Endpoint handlers; accountId is the authenticated caller.
    ServerResponse login(const nlohmann::json& body);
    ServerResponse registerAccount(const nlohmann::json& body);
    ServerResponse refresh(const nlohmann::json& body);
    ServerResponse startCode(qint64 linkAccountId);
    ServerResponse exchange(const nlohmann::json& body);
    ServerResponse me(qint64 accountId);
    ServerResponse referral(qint64 accountId);
    ServerResponse serverList();
    ServerResponse planList();
    ServerResponse deviceList(qint64 accountId);
    ServerResponse registerDevice(qint64 accountId, const nlohmann::json& body);
    ServerResponse deviceConfig(qint64 accountId, qint64 deviceId);
    ServerResponse setTransport(qint64 accountId, qint64 deviceId, const nlohmann::json& body);
    ServerResponse removeDevice(qint64 accountId, qint64 deviceId);
    ServerResponse createInvoice(qint64 accountId, const nlohmann::json& body);
    ServerResponse setAutoRenew(qint64 accountId, const nlohmann::json& body);
    ServerResponse releaseCheck(const QUrlQuery& query);
    ServerResponse botPage(const QUrlQuery& query);
    ServerResponse payPage(const QUrlQuery& query);

    nlohmann::ordered_json tunnelConfig(const backend::Device& device) const;
    QString tunnelAddress(const backend::Device& device) const;
    nlohmann::ordered_json tokenAnswer(const backend::Account& account);
    QString botUrlBase() const;
    QString newSecret(const char* prefix) const;
    qint64 distinctInstalls(qint64 accountId) const;
    void activatePlan(backend::Account& account, const backend::Plan& plan);

    std::unique_ptr<HttpsServer> _server;
    quint16 _port = 0;
    QString _error;
    std::function<QDateTime()> _now;

    std::map<qint64, backend::Account> _accounts;
    std::map<qint64, backend::Server> _servers;
    std::map<qint64, backend::Plan> _plans;
    std::map<qint64, backend::Device> _devices;
    QString _tunnelSubnet = QStringLiteral("10.8.0.");
    std::map<QString, backend::TelegramCode> _codes;
    std::map<QString, backend::Invoice> _invoices;
    std::map<QString, AccessToken> _accessTokens;
    std::map<QString, qint64> _refreshTokens;
    qint64 _nextId = 1;

    std::chrono::seconds _accessLifetime{3600};
    std::chrono::seconds _codeLifetime{300};
    bool _refreshIssuesRefreshToken = true;
    QString _botUrlBase;
    backend::TelegramIdentity _botIdentity{777000111, QStringLiteral("qvarn_user"),
                                           QStringLiteral("Анна")};
    QString _lastCode;
    bool _activateImmediately = false;
    std::optional<backend::ReleasePolicy> _release;

    std::multimap<QString, Fault> _faults;
    QList<RecordedRequest> _requests;
    bool _recording = true;
};

}  // namespace qvarn::test
