/*
 * Plays the service's HTTPS API on the local host and keeps its state in memory. Each request goes
 * through handle, which records and announces it, lets a scripted fault replace or slow the
 * answer, and otherwise passes it to route. There the path picks a handler, and token and body are
 * checked before the handler reads or changes the shared maps of accounts, tokens, codes, devices
 * and invoices. Expiry is judged by one replaceable clock. start must succeed before requests can
 * arrive, while accounts, servers and faults may be added earlier.
 */
#include "support/backend/backend_stand_in.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <set>

#include "base/json_body.h"
#include "support/backend/test_certificates.h"

namespace qvarn::test {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The two overloads treat "nothing" differently: an empty string becomes JSON null here, while the
// overload for an optional turns only nullopt into null and sends an empty text as "".
OJson nullable(const QString& text) {
    return text.isEmpty() ? OJson(nullptr) : OJson(utf8(text));
}

OJson nullable(const std::optional<QString>& text) {
    return text ? OJson(utf8(*text)) : OJson(nullptr);
}

std::string isoUtc(const QDateTime& time) {
    return utf8(time.toUTC().toString(Qt::ISODateWithMs));
}

// Dumps on one line and replaces invalid UTF-8 with U+FFFD; the default error handler would throw
// in the middle of a request instead. The ordered JSON type keeps the keys in the order in which
// they were written.
ServerResponse jsonAnswer(int status, const OJson& body) {
    ServerResponse response;
    response.status = status;
    response.body = QByteArray::fromStdString(
        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return response;
}

ServerResponse ok(const OJson& body) {
    return jsonAnswer(200, body);
}

// Error answers share the shape {"detail": "..."}. The device limit in registerDevice is the
// exception, with an object under "detail" instead of a text.
ServerResponse detail(int status, const QString& message) {
    return jsonAnswer(status, OJson{{"detail", utf8(message)}});
}

ServerResponse htmlPage(int status, const QString& text) {
    ServerResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body =
        "<!doctype html><html><body><p>" + text.toHtmlEscaped().toUtf8() + "</p></body></html>";
    return response;
}

// Field readers for request bodies; a missing or mistyped field makes the request a 422.
struct Invalid {
    // Becomes the "detail" text of the 422 in route. The type does not derive from std::exception,
    // so a handler for that base would not stop it; the readers below have to be called from
    // within route's try block.
    QString message;
};

QString textField(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        throw Invalid{QStringLiteral("field \"%1\" must be a text").arg(QLatin1String(key))};
    }
    return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalTextField(const Json& body, const char* key) {
    const auto it = body.find(key);
    // An explicit null counts as absent, but a value of another type, such as 5, still throws
    // through textField rather than passing as "not given".
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    return textField(body, key);
}

qint64 integerField(const Json& body, const char* key) {
    const auto it = body.find(key);
    // The parser stores non-negative numbers as unsigned, so one above the qint64 range would turn
    // negative in get<qint64>. The bound of 2^62 rejects those with room to spare. 5.0 is a
    // floating-point number to the parser and is rejected too, while negative integers pass.
    if (it == body.end() || !it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > (1ULL << 62))) {
        throw Invalid{QStringLiteral("field \"%1\" must be an integer").arg(QLatin1String(key))};
    }
    return it->get<qint64>();
}

bool boolField(const Json& body, const char* key, std::optional<bool> fallback = std::nullopt) {
    const auto it = body.find(key);
    // The fallback covers only an absent or null field. With {"confirm": "yes"} exchange answers
    // 422 despite its fallback of false, and without a fallback an absent field is an error as
    // well.
    if ((it == body.end() || it->is_null()) && fallback) {
        return *fallback;
    }
    if (it == body.end() || !it->is_boolean()) {
        throw Invalid{QStringLiteral("field \"%1\" must be a boolean").arg(QLatin1String(key))};
    }
    return it->get<bool>();
}

// A WireGuard-looking key (base64 of 32 bytes) that is stable for its seed.
QString fakeKey(const QString& seed) {
    return QString::fromLatin1(
        QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toBase64());
}

// Splits at the last colon: "host.test:8443" gives {"host.test", 8443}. Without a colon, or when
// the text after it is no number, the port is 443.
std::pair<QString, int> splitEndpoint(const QString& endpoint) {
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        return {endpoint, 443};
    }
    bool ok = false;
    const int port = endpoint.mid(colon + 1).toInt(&ok);
    return {endpoint.left(colon), ok ? port : 443};
}

// Maps a server's type, as listed to clients, to the "kind" of its tunnel configuration: "xray"
// becomes "vless", the two stelm types keep their names, and every other type, unknown ones
// included, counts as "awg". The branches of tunnelConfig rely on these four results.
QString kindFor(const QString& serverType) {
    if (serverType == QLatin1String("xray")) {
        return QStringLiteral("vless");
    }
    if (serverType == QLatin1String("stelm") || serverType == QLatin1String("stelmwhite")) {
        return serverType;
    }
    return QStringLiteral("awg");
}

// Encodes all but letters, digits and "-._~", so that a "/", "+" or "=" in a base64 key or a
// nested URL is not read as part of the surrounding link.
QString percent(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A new value needs both a row in kRoutes and a case in route's switch; with a row alone, the
// request would end in the 404 after the switch.
enum class RouteId {
    Login,
    Register,
    Refresh,
    AuthStart,
    Exchange,
    LinkStart,
    Me,
    Referral,
    Servers,
    Plans,
    Devices,
    RegisterDevice,
    DeviceConfig,
    DeviceTransport,
    RemoveDevice,
    Invoice,
    AutoRenew,
    ReleaseCheck,
    Generate204,
    BotPage,
    PayPage,
};

// One row of the routing table. Patterns are anchored at both ends, so a longer path does not
// match by its beginning. A handler that needs an id from the path gets it from the first capture
// group. With authenticated set, route settles the caller's account before the handler runs.
struct Route {
    const char* method;
    const char* pattern;
    bool authenticated;
    RouteId id;
};

const Route kRoutes[] = {
    {"POST", "^/auth/login$", false, RouteId::Login},
    {"POST", "^/auth/register$", false, RouteId::Register},
    {"POST", "^/auth/refresh$", false, RouteId::Refresh},
    {"POST", "^/auth/start$", false, RouteId::AuthStart},
    {"POST", "^/auth/exchange$", false, RouteId::Exchange},
    {"POST", "^/auth/link/start$", true, RouteId::LinkStart},
    {"GET", "^/me$", true, RouteId::Me},
    {"GET", "^/me/referral$", true, RouteId::Referral},
    {"GET", "^/servers$", true, RouteId::Servers},
    {"GET", "^/plans$", false, RouteId::Plans},
    {"GET", "^/devices$", true, RouteId::Devices},
    {"POST", "^/devices$", true, RouteId::RegisterDevice},
    {"GET", "^/devices/(\\d+)/config$", true, RouteId::DeviceConfig},
    {"PATCH", "^/devices/(\\d+)/transport$", true, RouteId::DeviceTransport},
    {"DELETE", "^/devices/(\\d+)$", true, RouteId::RemoveDevice},
    {"POST", "^/payments/invoice$", true, RouteId::Invoice},
    {"POST", "^/subscription/auto-renew$", true, RouteId::AutoRenew},
    {"GET", "^/releases/check$", false, RouteId::ReleaseCheck},
    {"GET", "^/generate_204$", false, RouteId::Generate204},
    {"GET", "^/bot(/.*)?$", false, RouteId::BotPage},
    {"GET", "^/pay$", false, RouteId::PayPage},
};

}  // namespace

// ---- RecordedRequest and Fault ---------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const {
    // Returns the first match when a header was sent more than once. An empty result can mean
    // absent or empty; hasHeader tells the two apart.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

nlohmann::json RecordedRequest::json() const {
    return parseJson(body);
}

// Factories that set a status make handle answer from the fault and skip the route, so the stored
// accounts and devices stay as they were. heldBack and delayed set none: the real route runs and
// only its answer is kept waiting.
Fault Fault::answer(int status, const nlohmann::json& body) {
    return raw(status, "application/json", QByteArray::fromStdString(body.dump()));
}

Fault Fault::html(int status, QByteArray page) {
    return raw(status, "text/html; charset=utf-8", std::move(page));
}

Fault Fault::raw(int status, QByteArray contentType, QByteArray body) {
    Fault fault;
    fault.status = status;
    fault.contentType = std::move(contentType);
    fault.body = std::move(body);
    return fault;
}

Fault Fault::heldBack() {
    Fault fault;
    fault.held = true;
    return fault;
}

Fault Fault::delayed(std::chrono::milliseconds delay) {
    Fault fault;
    fault.delay = delay;
    return fault;
}

Fault Fault::dropped() {
    Fault fault;
    fault.drop = true;
    return fault;
}

Fault Fault::redirect(const QString& location) {
    Fault fault = raw(302, "text/html", "<a href=\"" + location.toUtf8() + "\">moved</a>");
    fault.headers.append({"Location", location.toUtf8()});
    return fault;
}

Fault Fault::headersThenSilence() {
    Fault fault = raw(200, "application/json", "{\"id\": 1}");
    fault.silenceAfterHeaders = true;
    return fault;
}

Fault Fault::oversized(qsizetype bytes) {
    // At least two bytes, so that the opening and the closing bracket have a place each: a request
    // for 0 bytes gives "[]".
    QByteArray body(std::max<qsizetype>(bytes, 2), '0');
    body[0] = '[';
    for (qsizetype i = 2; i + 2 < body.size(); i += 2) {
        body[i] = ',';
    }
    body[body.size() - 1] = ']';
    return raw(200, "application/json", std::move(body));
}

// The modifiers from here on change a copy and return it, so they chain and leave the original
// fault as it was. Fault::html(502, page).limitedTo(2).on("POST") answers two POST requests to its
// path and is then used up.
Fault Fault::cutOff() const {
    Fault copy = *this;
    copy.cutOffHalfway = true;
    return copy;
}

Fault Fault::limitedTo(int count) const {
    Fault copy = *this;
    copy.times = count;
    return copy;
}

Fault Fault::on(QByteArray onlyMethod) const {
    Fault copy = *this;
    copy.method = std::move(onlyMethod);
    return copy;
}

Fault Fault::after(std::chrono::milliseconds wait) const {
    Fault copy = *this;
    copy.delay = wait;
    return copy;
}

// ---- server ----------------------------------------------------------------------------------

BackendStandIn::BackendStandIn(QObject* parent)
    : QObject(parent), _now([] { return QDateTime::currentDateTimeUtc(); }) {}

BackendStandIn::~BackendStandIn() = default;

// On failure the reason is kept in _error. A failed listen also drops the server object, so port()
// reports 0 rather than a port on which nobody listens.
bool BackendStandIn::start(quint16 port) {
    const TestCertificates& certificates = TestCertificates::shared();
    if (!certificates.valid) {
        _error = certificates.error;
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.server);
    tls.setPrivateKey(certificates.serverKey);
    // No certificate is asked of the clients. They check this server through the test authority
    // that clientTlsConfiguration adds.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server = std::make_unique<HttpsServer>(
        tls, [this](const ServerRequest& request) { return handle(request); });
    if (!_server->listen(QHostAddress::LocalHost, port)) {
        _error = _server->errorString();
        _server.reset();
        return false;
    }
    // Read back because a requested port of 0 lets the system pick a free one. setBlock needs the
    // number to listen on the same port again.
    _port = _server->serverPort();
    return true;
}

bool BackendStandIn::setBlock(Block block) {
    if (!_server) {
        return false;
    }
    // Set on every call, so changing from tlsReset to another state also ends the resets.
    _server->setResetHandshakes(block == Block::tlsReset);
    // Only the listening stops; _server and _port stay. port() and baseUrl() go on naming the same
    // address, and clients need no new one when the block is lifted.
    if (block == Block::refused) {
        _server->close();
        return true;
    }
    // Leaving the refused state reopens the old port, which fails if another process has taken it
    // meanwhile. A server that still listens is left as it is.
    if (!_server->isListening() && !_server->listen(QHostAddress::LocalHost, _port)) {
        _error = _server->errorString();
        return false;
    }
    return true;
}

quint16 BackendStandIn::port() const {
    return _server ? _port : 0;
}

QString BackendStandIn::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QList<QSslCertificate> BackendStandIn::caCertificates() const {
    return {TestCertificates::shared().authority};
}

QSslConfiguration BackendStandIn::clientTlsConfiguration() const {
    // The authority is added to a copy, so the process-wide default configuration does not change.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caCertificates());
    return tls;
}

bool BackendStandIn::writeCaFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(TestCertificates::shared().authority.toPem()) > 0;
}

// Tokens, codes, subscriptions and device creation times take their time from now(), so a test can
// age them by moving this clock instead of waiting. The function must not be empty: now() calls it
// directly, and an empty std::function throws.
void BackendStandIn::setClock(std::function<QDateTime()> now) {
    _now = std::move(now);
}

QDateTime BackendStandIn::now() const {
    return _now();
}

void BackendStandIn::releaseHeldAnswers() {
    if (_server) {
        _server->releaseHeld();
    }
}

// Without a server the wish is lost, not kept for later, so this call has to follow start.
void BackendStandIn::setStallHandshakes(bool stall) {
    if (_server) {
        _server->setStallHandshakes(stall);
    }
}

QList<RecordedRequest> BackendStandIn::requestsTo(const QString& path,
                                                  const QByteArray& method) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : _requests) {
        // The path is compared without its query, which is stored apart, so "/releases/check"
        // finds requests for every version. An empty method selects all methods. The result keeps
        // the order of arrival.
        if (request.path == path && (method.isEmpty() || request.method == method)) {
            matching.append(request);
        }
    }
    return matching;
}

// Faults for one path add up instead of replacing each other; each request uses one of them at
// most.
void BackendStandIn::scriptFault(const QString& path, Fault fault) {
    _faults.emplace(path, std::move(fault));
}

// Picks the first fault for the exact path whose method is empty or equals the request's. It is
// copied before the counter drops, since the erase at zero destroys the entry: with times at 2,
// the first request leaves 1 and the second removes the fault. A count of zero or below is not
// lowered, so such a fault stays for later requests.
std::optional<Fault> BackendStandIn::takeFault(const ServerRequest& request) {
    auto [it, end] = _faults.equal_range(request.path);
    for (; it != end; ++it) {
        if (!it->second.method.isEmpty() && it->second.method != request.method) {
            continue;
        }
        Fault fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) {
            _faults.erase(it);
        }
        return fault;
    }
    return std::nullopt;
}

ServerAction BackendStandIn::handle(const ServerRequest& request) {
    // Recording and the signal come before the fault, so requests that get dropped or a scripted
    // answer are seen as well. A directly connected slot runs before the fault is looked up; a
    // fault it scripts for this path can already hit this very request.
    if (_recording) {
        _requests.append(
            {request.method, request.path, request.query, request.headers, request.body});
    }
    Q_EMIT requestReceived(QString::fromLatin1(request.method), request.path);

    ServerAction action;
    if (std::optional<Fault> fault = takeFault(request)) {
        // Delay and hold go with whatever answer follows. A fault with neither drop nor status
        // falls through to route, which runs now: a held device registration has already changed
        // the state while its client still waits.
        action.delay = fault->delay;
        action.held = fault->held;
        // A drop wins over a status and skips the route, so the request changes nothing in the
        // stored data.
        if (fault->drop) {
            action.drop = true;
            return action;
        }
        if (fault->status) {
            action.response.status = *fault->status;
            action.response.reason = fault->reason;
            action.response.contentType = fault->contentType;
            action.response.body = fault->body;
            action.response.headers = fault->headers;
            action.response.silenceAfterHeaders = fault->silenceAfterHeaders;
            action.response.cutOffHalfway = fault->cutOffHalfway;
            return action;
        }
    }
    action.response = route(request);
    return action;
}

// Works in a fixed order: path and method, token and account, body, handler. A request with
// neither a token nor a readable body thus gets 401, not 422, on a protected route. Handlers of
// such routes may dereference account(accountId) without a check, because the account was found
// here first.
ServerResponse BackendStandIn::route(const ServerRequest& request) {
    const Route* found = nullptr;
    QRegularExpressionMatch match;
    bool pathKnown = false;
    for (const Route& route : kRoutes) {
        const QRegularExpression pattern(QLatin1String(route.pattern));
        QRegularExpressionMatch candidate = pattern.match(request.path);
        if (!candidate.hasMatch()) {
            continue;
        }
        // Tells 405 from 404: GET /devices/5 matches only the pattern of the DELETE row, so the
        // path is known and the method is what does not fit.
        pathKnown = true;
        if (request.method == route.method) {
            found = &route;
            match = candidate;
            break;
        }
    }
    if (!found) {
        return pathKnown ? detail(405, QStringLiteral("Method Not Allowed"))
                         : detail(404, QStringLiteral("Not Found"));
    }

    qint64 accountId = 0;
    if (found->authenticated) {
        const QByteArray authorization = request.header("authorization");
        if (!authorization.startsWith("Bearer ")) {
            return detail(401, QStringLiteral("Not authenticated"));
        }
        // 7 is the length of "Bearer " with its space.
        const QString token = QString::fromUtf8(authorization.mid(7));
        const auto it = _accessTokens.find(token);
        if (it == _accessTokens.end()) {
            return detail(401, QStringLiteral("Invalid token"));
        }
        // A token is over at the exact moment of expiresAt. isAccessTokenValid uses the same bound
        // but does not look at the account, so a blocked account's token still counts as valid
        // there.
        if (now() >= it->second.expiresAt) {
            return detail(401, QStringLiteral("Token expired"));
        }
        accountId = it->second.accountId;
        // issueTokens accepts any id, so a token can name an account that was not added.
        const backend::Account* caller = account(accountId);
        if (!caller) {
            return detail(401, QStringLiteral("Invalid token"));
        }
        if (caller->blocked) {
            return detail(403, QStringLiteral("Account blocked"));
        }
    }

    Json body;
    if (request.method == "POST" || request.method == "PATCH") {
        body = parseJson(request.body);
        // An empty body becomes an empty object, which lets /auth/start be called without one; a
        // handler that needs a field then reports that field. A body that is there but is no
        // object, such as a list, ends here.
        if (!body.is_object() && !request.body.isEmpty()) {
            return detail(422, QStringLiteral("The body must be a JSON object"));
        }
        if (!body.is_object()) {
            body = Json::object();
        }
    }
    // Gives 0 for routes without a capture group and for a number beyond qint64. The device
    // handlers look the id up before they use it.
    const qint64 pathId = match.captured(1).toLongLong();

    try {
        switch (found->id) {
            case RouteId::Login:
                return login(body);
            case RouteId::Register:
                return registerAccount(body);
            case RouteId::Refresh:
                return refresh(body);
            case RouteId::AuthStart:
                // Account 0 marks a code for signing in. LinkStart passes the caller's id instead,
                // which makes a code that ties a Telegram identity to that account.
                return startCode(0);
            case RouteId::Exchange:
                return exchange(body);
            case RouteId::LinkStart:
                return startCode(accountId);
            case RouteId::Me:
                return me(accountId);
            case RouteId::Referral:
                return referral(accountId);
            case RouteId::Servers:
                return serverList();
            case RouteId::Plans:
                return planList();
            case RouteId::Devices:
                return deviceList(accountId);
            case RouteId::RegisterDevice:
                return registerDevice(accountId, body);
            case RouteId::DeviceConfig:
                return deviceConfig(accountId, pathId);
            case RouteId::DeviceTransport:
                return setTransport(accountId, pathId, body);
            case RouteId::RemoveDevice:
                return removeDevice(accountId, pathId);
            case RouteId::Invoice:
                return createInvoice(accountId, body);
            case RouteId::AutoRenew:
                return setAutoRenew(accountId, body);
            case RouteId::ReleaseCheck:
                return releaseCheck(request.query);
            case RouteId::Generate204: {
                ServerResponse empty;
                empty.status = 204;
                return empty;
            }
            case RouteId::BotPage:
                return botPage(request.query);
            case RouteId::PayPage:
                return payPage(request.query);
        }
    } catch (const Invalid& invalid) {
        return detail(422, invalid.message);
    }
    return detail(404, QStringLiteral("Not Found"));
}

// ---- accounts and tokens ---------------------------------------------------------------------

qint64 BackendStandIn::addAccount(backend::Account account) {
    // An id of 0 draws the next number from the counter that accounts, subscriptions, servers,
    // plans and devices share, so ids drawn this way do not repeat across them. Another id is kept
    // and replaces an entry already stored under it.
    if (account.id == 0) {
        account.id = _nextId++;
    }
    if (account.subscription) {
        backend::Subscription& subscription = *account.subscription;
        if (subscription.id == 0) {
            subscription.id = _nextId++;
        }
        // Gaps are filled in this order because the end depends on the start. A subscription that
        // began 40 days ago and names no end gets one 30 days after its start and is therefore
        // already expired.
        if (!subscription.startsAt.isValid()) {
            subscription.startsAt = now();
        }
        if (!subscription.endsAt.isValid()) {
            subscription.endsAt = subscription.startsAt.addDays(30);
        }
    }
    const qint64 id = account.id;
    _accounts[id] = std::move(account);
    return id;
}

backend::Account* BackendStandIn::account(qint64 id) {
    const auto it = _accounts.find(id);
    return it == _accounts.end() ? nullptr : &it->second;
}

backend::Account* BackendStandIn::accountByEmail(const QString& email) {
    for (auto& [id, account] : _accounts) {
        // Accounts created through Telegram have no address; skipping empty ones keeps a login
        // with an empty email from landing on one of them.
        if (!account.email.isEmpty() && account.email.compare(email, Qt::CaseInsensitive) == 0) {
            return &account;
        }
    }
    return nullptr;
}

// Appends 32 hex digits from two 64-bit random numbers. Each is padded to 16 digits so that the
// length does not vary: 255 becomes "00000000000000ff".
QString BackendStandIn::newSecret(const char* prefix) const {
    QString secret = QLatin1String(prefix);
    for (int i = 0; i < 2; ++i) {
        secret +=
            QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
    }
    return secret;
}

// Adds a pair and leaves earlier ones valid, so one account can be signed in on several clients.
// The expiry is fixed here: a later setAccessTokenLifetime affects only tokens still to be issued.
// Refresh tokens are stored without an expiry.
backend::TokenPair BackendStandIn::issueTokens(qint64 accountId) {
    backend::TokenPair pair{newSecret("at_"), newSecret("rt_")};
    _accessTokens[pair.accessToken] = {accountId, now().addSecs(_accessLifetime.count())};
    _refreshTokens[pair.refreshToken] = accountId;
    return pair;
}

void BackendStandIn::setAccessTokenLifetime(std::chrono::seconds lifetime) {
    _accessLifetime = lifetime;
}

// Refresh tokens keep working, so a client can still renew its session. Together with
// revokeRefreshTokens, it has to sign in again.
void BackendStandIn::expireAccessTokens() {
    const QDateTime past = now().addSecs(-1);
    for (auto& [token, entry] : _accessTokens) {
        entry.expiresAt = past;
    }
}

void BackendStandIn::revokeRefreshTokens() {
    _refreshTokens.clear();
}

bool BackendStandIn::isAccessTokenValid(const QString& token) const {
    const auto it = _accessTokens.find(token);
    return it != _accessTokens.end() && now() < it->second.expiresAt;
}

nlohmann::ordered_json BackendStandIn::tokenAnswer(const backend::Account& account) {
    const backend::TokenPair pair = issueTokens(account.id);
    return OJson{{"token", utf8(pair.accessToken)},
                 {"refresh_token", utf8(pair.refreshToken)},
                 {"user_id", account.id},
                 {"email", nullable(account.email)},
                 {"first_name", nullable(account.firstName)}};
}

ServerResponse BackendStandIn::login(const nlohmann::json& body) {
    const QString email = textField(body, "email");
    const QString password = textField(body, "password");
    const backend::Account* found = accountByEmail(email);
    // An unknown address and a wrong password get the same answer, and a block is reported only
    // after the right password.
    if (!found || found->password != password) {
        return detail(401, QStringLiteral("Invalid email or password"));
    }
    if (found->blocked) {
        return detail(403, QStringLiteral("Account blocked"));
    }
    return ok(tokenAnswer(*found));
}

ServerResponse BackendStandIn::registerAccount(const nlohmann::json& body) {
    const QString email = textField(body, "email").trimmed();
    const QString password = textField(body, "password");
    if (!email.contains(QLatin1Char('@'))) {
        return detail(422, QStringLiteral("Invalid email"));
    }
    if (password.size() < 6) {
        return detail(422, QStringLiteral("Password is too short"));
    }
    if (accountByEmail(email)) {
        return detail(409, QStringLiteral("Email already registered"));
    }
    backend::Account account;
    account.email = email;
    account.password = password;
    const qint64 id = addAccount(account);
    // addAccount filled in the id on its own copy, so the local account still lacks it and the
    // stored one is fetched. this-> is needed because the local variable hides the method of that
    // name.
    return ok(tokenAnswer(*this->account(id)));
}

ServerResponse BackendStandIn::refresh(const nlohmann::json& body) {
    const QString refreshToken = textField(body, "refresh_token");
    const auto it = _refreshTokens.find(refreshToken);
    const backend::Account* owner = it == _refreshTokens.end() ? nullptr : account(it->second);
    if (!owner) {
        return detail(401, QStringLiteral("Invalid refresh token"));
    }
    if (owner->blocked) {
        return detail(403, QStringLiteral("Account blocked"));
    }
    // A refresh token is made in any case. When the answer is to carry none, it is erased again,
    // so that no token stays stored that the client never saw. The token handed in is not
    // withdrawn and can be used again either way.
    const backend::TokenPair pair = issueTokens(owner->id);
    OJson answer{{"token", utf8(pair.accessToken)}};
    if (_refreshIssuesRefreshToken) {
        answer["refresh_token"] = utf8(pair.refreshToken);
    } else {
        _refreshTokens.erase(pair.refreshToken);
    }
    return ok(answer);
}

// ---- Telegram --------------------------------------------------------------------------------

QString BackendStandIn::botUrlBase() const {
    // Without a configured address the bot is this server's own /bot page, so a sign-in through
    // Telegram can run entirely on the local host.
    return _botUrlBase.isEmpty() ? baseUrl() + QStringLiteral("/bot") : _botUrlBase;
}

backend::TelegramCode* BackendStandIn::telegramCode(const QString& code) {
    const auto it = _codes.find(code);
    return it == _codes.end() ? nullptr : &it->second;
}

ServerResponse BackendStandIn::startCode(qint64 linkAccountId) {
    // 32 characters, leaving out I, O, 0 and 1, which are easily mistaken for one another.
    static const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString code;
    // Draws again when the code is already stored, be it open, used or expired; otherwise the new
    // entry would overwrite the old one.
    do {
        code.clear();
        for (int i = 0; i < 8; ++i) {
            code += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
        }
    } while (_codes.count(code) > 0);
    backend::TelegramCode entry;
    entry.code = code;
    entry.expiresAt = now().addSecs(_codeLifetime.count());
    entry.linkAccountId = linkAccountId;
    _codes[code] = entry;
    _lastCode = code;
    // Emitted once the code is stored, so a directly connected slot can confirm it at once, even
    // before the client has its answer.
    Q_EMIT telegramCodeIssued(code);
    return ok(OJson{{"code", utf8(code)},
                    {"bot_url", utf8(botUrlBase() + QStringLiteral("?start=") + code)},
                    {"expires_at", isoUtc(entry.expiresAt)}});
}

bool BackendStandIn::confirmTelegramCode(const QString& code, backend::TelegramIdentity identity) {
    backend::TelegramCode* entry = telegramCode(code);
    if (!entry || entry->used || now() >= entry->expiresAt) {
        return false;
    }
    // A link code does its work here: the identity goes to the account, a first name already set
    // is kept, and the code is spent. A sign-in code only records who confirmed it and stays open
    // until exchange redeems it.
    if (entry->linkAccountId != 0) {
        backend::Account* owner = account(entry->linkAccountId);
        if (!owner) {
            return false;
        }
        owner->tgId = identity.tgId;
        owner->tgUsername = identity.username;
        if (owner->firstName.isEmpty()) {
            owner->firstName = identity.firstName;
        }
        entry->used = true;
    }
    entry->confirmedBy = identity;
    return true;
}

void BackendStandIn::expireTelegramCode(const QString& code) {
    if (backend::TelegramCode* entry = telegramCode(code)) {
        entry->expiresAt = now().addSecs(-1);
    }
}

ServerResponse BackendStandIn::exchange(const nlohmann::json& body) {
    const QString code = textField(body, "code");
    const bool confirm = boolField(body, "confirm", false);
    backend::TelegramCode* entry = telegramCode(code);
    // A link code is refused like a spent one, since redeeming it would sign in rather than link.
    // The 425 below differs from this 410 in that the same code can still succeed later, so asking
    // again makes sense.
    if (!entry || entry->used || entry->linkAccountId != 0 || now() >= entry->expiresAt) {
        return detail(410, QStringLiteral("Code expired or already used"));
    }
    if (!entry->confirmedBy) {
        return detail(425, QStringLiteral("Not confirmed yet"));
    }
    const backend::TelegramIdentity identity = *entry->confirmedBy;
    backend::Account* found = nullptr;
    for (auto& [id, candidate] : _accounts) {
        if (candidate.tgId == identity.tgId) {
            found = &candidate;
            break;
        }
    }
    // A first sign-in creates the account even on a call without confirm; the confirming call that
    // follows then finds it by its tgId.
    if (!found) {
        backend::Account created;
        created.tgId = identity.tgId;
        created.tgUsername = identity.username;
        created.firstName = identity.firstName;
        found = account(addAccount(created));
    }
    if (found->blocked) {
        return detail(403, QStringLiteral("Account blocked"));
    }
    OJson answer;
    // Without confirm the answer is a preview: it names the user, sets requires_confirmation to
    // true, holds no tokens and leaves the code usable. With confirm the code is spent and the
    // tokens are issued, so a repeated call gets 410.
    if (confirm) {
        entry->used = true;
        const backend::TokenPair pair = issueTokens(found->id);
        answer["token"] = utf8(pair.accessToken);
        answer["refresh_token"] = utf8(pair.refreshToken);
    }
    answer["user_id"] = found->id;
    answer["tg_id"] = identity.tgId;
    answer["first_name"] = nullable(identity.firstName);
    answer["tg_username"] = nullable(identity.username);
    answer["requires_confirmation"] = !confirm;
    return ok(answer);
}

ServerResponse BackendStandIn::botPage(const QUrlQuery& query) {
    const QString start = query.queryItemValue(QStringLiteral("start"));
    // Links with "ref_" come from referral, and mid(4) cuts that prefix off. Any other value is
    // taken as a sign-in or link code, and merely opening the page confirms it in the name of
    // _botIdentity.
    if (start.startsWith(QLatin1String("ref_"))) {
        return htmlPage(200, QStringLiteral("Qvarn: приглашение ") + start.mid(4));
    }
    if (!confirmTelegramCode(start, _botIdentity)) {
        return htmlPage(404, QStringLiteral("Код не найден или истёк."));
    }
    return htmlPage(200, QStringLiteral("Готово. Вернитесь в Qvarn."));
}

// ---- account, catalogue, devices -------------------------------------------------------------

qint64 BackendStandIn::distinctInstalls(qint64 accountId) const {
    // Counts installs, not device entries: two entries with the same installId, which addDevice
    // can store, take one place of the limit.
    std::set<QString> installs;
    for (const auto& [id, device] : _devices) {
        if (device.accountId == accountId) {
            installs.insert(device.installId);
        }
    }
    return static_cast<qint64>(installs.size());
}

ServerResponse BackendStandIn::me(qint64 accountId) {
    const backend::Account& caller = *account(accountId);
    OJson subscription = nullptr;
    // A subscription is over at the exact moment of endsAt, the same bound as in registerDevice
    // and setAutoRenew. An expired one is reported as null, just like none at all.
    if (caller.subscription && caller.subscription->endsAt > now()) {
        const backend::Subscription& active = *caller.subscription;
        subscription = OJson{{"id", active.id},
                             {"plan_code", utf8(active.planCode)},
                             {"plan_title", utf8(active.planTitle)},
                             {"status", utf8(active.status)},
                             {"starts_at", isoUtc(active.startsAt)},
                             {"ends_at", isoUtc(active.endsAt)},
                             {"auto_renew", active.autoRenew}};
    }
    return ok(OJson{{"id", caller.id},
                    {"tg_id", caller.tgId ? OJson(*caller.tgId) : OJson(nullptr)},
                    {"tg_username", nullable(caller.tgUsername)},
                    {"first_name", nullable(caller.firstName)},
                    {"email", nullable(caller.email)},
                    {"devices_used", distinctInstalls(caller.id)},
                    {"devices_limit", caller.devicesLimit},
                    {"subscription", subscription}});
}

ServerResponse BackendStandIn::referral(qint64 accountId) {
    const backend::Account& caller = *account(accountId);
    // Account 7 without a code of its own gets "REF7".
    const QString code = caller.referralCode.isEmpty() ? QStringLiteral("REF%1").arg(caller.id)
                                                       : caller.referralCode;
    // For bot_url this address is encoded as a whole; its own "?" and "=" would otherwise mix with
    // the query around it.
    const QString shareUrl = botUrlBase() + QStringLiteral("?start=ref_") + code;
    return ok(
        OJson{{"code", utf8(code)},
              {"share_url", utf8(shareUrl)},
              {"bot_url", utf8(botUrlBase() + QStringLiteral("/share?url=") + percent(shareUrl))},
              {"invited_count", caller.invitedCount},
              {"converted_count", caller.convertedCount},
              {"reward_days", caller.rewardDays}});
}

qint64 BackendStandIn::addServer(backend::Server server) {
    if (server.id == 0) {
        server.id = _nextId++;
    }
    const qint64 id = server.id;
    _servers[id] = std::move(server);
    return id;
}

qint64 BackendStandIn::addPlan(backend::Plan plan) {
    if (plan.id == 0) {
        plan.id = _nextId++;
    }
    const qint64 id = plan.id;
    _plans[id] = std::move(plan);
    return id;
}

QList<backend::Server> BackendStandIn::servers() const {
    QList<backend::Server> all;
    for (const auto& [id, server] : _servers) {
        all.append(server);
    }
    return all;
}

qint64 BackendStandIn::addDevice(backend::Device device) {
    if (device.id == 0) {
        device.id = _nextId++;
    }
    if (!device.createdAt.isValid()) {
        device.createdAt = now();
    }
    const qint64 id = device.id;
    _devices[id] = std::move(device);
    return id;
}

// Hands out the stored entry itself, so changes made through the pointer take effect. It must not
// be used once the device has been removed.
backend::Device* BackendStandIn::device(qint64 id) {
    const auto it = _devices.find(id);
    return it == _devices.end() ? nullptr : &it->second;
}

QList<backend::Device> BackendStandIn::devices(std::optional<qint64> accountId) const {
    QList<backend::Device> matching;
    for (const auto& [id, device] : _devices) {
        if (!accountId || device.accountId == *accountId) {
            matching.append(device);
        }
    }
    return matching;
}

ServerResponse BackendStandIn::serverList() {
    // Made an array at once because a default JSON value is null: with no servers the client gets
    // [] instead.
    OJson list = OJson::array();
    for (const auto& [id, server] : _servers) {
        OJson transports = OJson::array();
        for (const QString& transport : server.availableTransports) {
            transports.push_back(utf8(transport));
        }
        list.push_back(OJson{{"id", server.id},
                             {"code", utf8(server.code)},
                             {"country", utf8(server.country)},
                             {"city", utf8(server.city)},
                             {"flag_emoji", utf8(server.flagEmoji)},
                             {"is_premium", server.isPremium},
                             {"endpoint", utf8(server.endpoint)},
                             {"type", utf8(server.type)},
                             {"available_transports", transports}});
    }
    return ok(list);
}

ServerResponse BackendStandIn::planList() {
    OJson list = OJson::array();
    for (const auto& [id, plan] : _plans) {
        list.push_back(OJson{{"id", plan.id},
                             {"code", utf8(plan.code)},
                             {"title", utf8(plan.title)},
                             {"duration_days", plan.durationDays},
                             {"price_rub", plan.priceRub},
                             {"price_stars", plan.priceStars}});
    }
    return ok(list);
}

ServerResponse BackendStandIn::deviceList(qint64 accountId) {
    OJson list = OJson::array();
    for (const backend::Device& device : devices(accountId)) {
        // addDevice accepts any server id, so an entry may name an unknown server. It is still
        // listed, with null for code and type, while deviceConfig answers 404 for it.
        const auto server = _servers.find(device.serverId);
        const bool known = server != _servers.end();
        list.push_back(
            OJson{{"id", device.id},
                  {"name", utf8(device.name)},
                  {"platform", utf8(device.platform)},
                  {"wg_address", utf8(tunnelAddress(device))},
                  {"server_code", known ? OJson(utf8(server->second.code)) : OJson(nullptr)},
                  {"server_type", known ? OJson(utf8(server->second.type)) : OJson(nullptr)},
                  {"transport_pref", nullable(device.transportPref)},
                  {"created_at", isoUtc(device.createdAt)}});
    }
    return ok(list);
}

QString BackendStandIn::tunnelAddress(const backend::Device& device) const {
    // The last number runs from 2 to 251: id 3 gives 5, id 249 gives 251, and id 250 starts again
    // at 2, so ids 250 apart share an address. The subnet text has to bring its closing dot, since
    // nothing is put between the two parts.
    return QStringLiteral("%1%2/32").arg(_tunnelSubnet).arg(device.id % 250 + 2);
}

nlohmann::ordered_json BackendStandIn::tunnelConfig(const backend::Device& device) const {
    // Throws std::out_of_range for an unknown server, which route does not catch; registerDevice
    // and deviceConfig therefore check the server first.
    const backend::Server& server = _servers.at(device.serverId);
    const QString kind = kindFor(server.type);
    const auto [host, port] = splitEndpoint(server.endpoint);
    // Device secrets derive from both ids, the server key from the server's code alone. The same
    // request thus gives the same keys each time, a move to another server gives new device
    // secrets, and all devices on one server see one server key.
    const QString seed = QStringLiteral("%1/%2").arg(device.id).arg(server.id);
    const QString address = tunnelAddress(device);

    OJson config{{"kind", utf8(kind)},
                 {"device_id", device.id},
                 {"server_id", server.id},
                 {"server_endpoint", utf8(server.endpoint)}};
    if (kind == QLatin1String("awg")) {
        const QString serverKey = fakeKey(QStringLiteral("server-") + server.code);
        const QString wgQuick = QStringLiteral(
                                    "[Interface]\nPrivateKey = %1\nAddress = %2\nDNS = 1.1.1.1\n"
                                    "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\n"
                                    "H1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n\n"
                                    "[Peer]\nPublicKey = %3\nEndpoint = %4\n"
                                    "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n")
                                    .arg(fakeKey(QStringLiteral("device-") + seed), address,
                                         serverKey, server.endpoint);
        config["wg_quick"] = utf8(wgQuick);
        config["wg_address"] = utf8(address);
        config["wg_dns"] = "1.1.1.1";
        config["wg_server_public_key"] = utf8(serverKey);
    } else if (kind == QLatin1String("vless")) {
        // A version 5 UUID is computed from its name, so it is as stable as the seed.
        const QString uuid = QUuid::createUuidV5(QUuid(), QStringLiteral("vless-") + seed)
                                 .toString(QUuid::WithoutBraces);
        QString transport = QStringLiteral("tcp");
        // The preference counts only if the server offers it. A device that wants "ws" from a
        // server with {"grpc", "tcp"} gets the first offer, "grpc"; a server that lists nothing
        // gets "tcp".
        if (device.transportPref && server.availableTransports.contains(*device.transportPref)) {
            transport = *device.transportPref;
        } else if (!server.availableTransports.isEmpty()) {
            transport = server.availableTransports.first();
        }
        OJson outbound{{"type", "vless"},
                       {"server", utf8(host)},
                       {"server_port", port},
                       {"uuid", utf8(uuid)},
                       {"flow", ""}};
        // Plain TCP is expressed by leaving the transport object out.
        if (transport != QLatin1String("tcp")) {
            outbound["transport"] = OJson{{"type", utf8(transport)}, {"path", "/vless"}};
        }
        // Sent as a text that contains JSON, not as a nested object, so the reader has to parse it
        // a second time.
        config["vless_outbound"] = outbound.dump();
        config["vless_transport"] = utf8(transport);
        config["vless_link"] = utf8(QStringLiteral("vless://%1@%2?type=%3&security=none#%4")
                                        .arg(uuid, server.endpoint, transport, server.code));
    } else {
        // The key stands before "@" unescaped, so it takes the URL-safe alphabet: a "/" there
        // would end the link's authority.
        const QString stelmKey = QString::fromLatin1(
            QCryptographicHash::hash((QStringLiteral("stelm-key-") + seed).toUtf8(),
                                     QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                .left(22));
        // One arg call fills all places in a single pass. Chained calls would search the text
        // already inserted, and an encoded "/" in a key, "%2F", would be taken for the place %2.
        const QString link =
            QStringLiteral("stelm://%1@%2?private_key=%3&public_key=%4&client_ip=%5&dns=1.1.1.1")
                .arg(stelmKey, server.endpoint, percent(fakeKey(QStringLiteral("device-") + seed)),
                     percent(fakeKey(QStringLiteral("server-") + server.code)),
                     percent(QStringLiteral("10.9.0.%1/32").arg(device.id % 250 + 2)));
        config["stelm_link"] = utf8(link);
        if (kind == QLatin1String("stelmwhite")) {
            config["stelm_ws_url"] = utf8(
                server.wsUrl.isEmpty() ? QStringLiteral("wss://%1/stelm").arg(host) : server.wsUrl);
        }
    }
    return config;
}

ServerResponse BackendStandIn::registerDevice(qint64 accountId, const nlohmann::json& body) {
    // All fields are read before anything is looked up or changed, so a 422 leaves the data as it
    // was. After that the order is server, subscription, known install, limit, and the first
    // obstacle decides the answer.
    const QString installId = textField(body, "install_id");
    const QString platform = textField(body, "platform");
    const QString model = textField(body, "model");
    const QString name = textField(body, "name");
    const qint64 serverId = integerField(body, "server_id");
    const std::optional<QString> transportPref = optionalTextField(body, "transport_pref");

    if (_servers.count(serverId) == 0) {
        return detail(404, QStringLiteral("Server not found"));
    }
    const backend::Account& caller = *account(accountId);
    if (!caller.subscription || caller.subscription->endsAt <= now()) {
        return detail(403, QStringLiteral("No active subscription"));
    }
    // A device is one computer or phone: registered again, for this server or another, it
    // stays one device (and one place of the plan's limit), now on that server.
    for (auto& [id, existing] : _devices) {
        if (existing.accountId == accountId && existing.installId == installId) {
            existing.name = name;
            existing.model = model;
            existing.serverId = serverId;
            // An absent preference keeps the earlier one instead of clearing it. This branch
            // returns ahead of the limit check, so a known install can change servers even when
            // every place is taken.
            if (transportPref) {
                existing.transportPref = transportPref;
            }
            return ok(tunnelConfig(existing));
        }
    }
    // With a limit of 3 and two installs the new one is let in, as 2 >= 3 is false; with three it
    // is refused.
    if (distinctInstalls(accountId) >= caller.devicesLimit) {
        OJson listed = OJson::array();
        std::set<QString> seen;
        for (const backend::Device& other : devices(accountId)) {
            // insert reports true only for an install not met before, so the client is shown one
            // entry for each place taken.
            if (seen.insert(other.installId).second) {
                listed.push_back(
                    OJson{{"name", utf8(other.name)}, {"platform", utf8(other.platform)}});
            }
        }
        return jsonAnswer(409, OJson{{"detail", OJson{{"error", "device_limit_reached"},
                                                      {"devices", listed},
                                                      {"limit", caller.devicesLimit}}}});
    }
    backend::Device created;
    created.accountId = accountId;
    created.installId = installId;
    created.platform = platform;
    created.model = model;
    created.name = name;
    created.serverId = serverId;
    created.transportPref = transportPref;
    // The stored device is used because created has no id, and address and keys derive from the
    // id.
    const qint64 id = addDevice(created);
    return ok(tunnelConfig(_devices.at(id)));
}

ServerResponse BackendStandIn::deviceConfig(qint64 accountId, qint64 deviceId) {
    const backend::Device* found = device(deviceId);
    // Another account's device gets the same 404 as one that does not exist, here and in the two
    // handlers below.
    if (!found || found->accountId != accountId || _servers.count(found->serverId) == 0) {
        return detail(404, QStringLiteral("Device not found"));
    }
    return ok(tunnelConfig(*found));
}

ServerResponse BackendStandIn::setTransport(qint64 accountId, qint64 deviceId,
                                            const nlohmann::json& body) {
    const QString transport = textField(body, "transport_pref");
    backend::Device* found = device(deviceId);
    if (!found || found->accountId != accountId) {
        return detail(404, QStringLiteral("Device not found"));
    }
    // Stored as sent, even if the server does not offer it; tunnelConfig decides at the next
    // request for a configuration which transport is used.
    found->transportPref = transport;
    return ok(OJson{{"ok", true}});
}

ServerResponse BackendStandIn::removeDevice(qint64 accountId, qint64 deviceId) {
    const backend::Device* found = device(deviceId);
    if (!found || found->accountId != accountId) {
        return detail(404, QStringLiteral("Device not found"));
    }
    // found points at the erased entry and must not be used after this line.
    _devices.erase(deviceId);
    ServerResponse empty;
    empty.status = 204;
    return empty;
}

// ---- payments and releases -------------------------------------------------------------------

QList<backend::Invoice> BackendStandIn::invoices() const {
    QList<backend::Invoice> all;
    for (const auto& [payload, invoice] : _invoices) {
        all.append(invoice);
    }
    return all;
}

void BackendStandIn::activatePlan(backend::Account& account, const backend::Plan& plan) {
    const QDateTime current = now();
    // An active subscription is prolonged from its end, not from now: 10 days left and a 30-day
    // plan make 40. Its id, start and auto-renew setting stay. An expired or absent one is
    // replaced by a new subscription that starts now.
    if (account.subscription && account.subscription->endsAt > current) {
        account.subscription->endsAt = account.subscription->endsAt.addDays(plan.durationDays);
        account.subscription->planCode = plan.code;
        account.subscription->planTitle = plan.title;
        return;
    }
    backend::Subscription subscription;
    subscription.id = _nextId++;
    subscription.planCode = plan.code;
    subscription.planTitle = plan.title;
    subscription.startsAt = current;
    subscription.endsAt = current.addDays(plan.durationDays);
    account.subscription = subscription;
}

bool BackendStandIn::completePayment(const QString& payload) {
    const auto it = _invoices.find(payload);
    // A paid invoice is refused, so paying twice does not prolong the subscription twice.
    if (it == _invoices.end() || it->second.paid) {
        return false;
    }
    backend::Account* owner = account(it->second.accountId);
    const backend::Plan* plan = nullptr;
    // The invoice holds only the plan's code, so duration and title are those of the plan at the
    // time of payment. The loop does not stop at a match: with equal codes the last plan counts,
    // as in createInvoice and payPage.
    for (const auto& [id, candidate] : _plans) {
        if (candidate.code == it->second.planCode) {
            plan = &candidate;
        }
    }
    if (!owner || !plan) {
        return false;
    }
    activatePlan(*owner, *plan);
    // Set last, so that an invoice whose account or plan was not found stays unpaid and can be
    // tried again.
    it->second.paid = true;
    return true;
}

ServerResponse BackendStandIn::createInvoice(qint64 accountId, const nlohmann::json& body) {
    const QString planCode = textField(body, "plan_code");
    const backend::Plan* plan = nullptr;
    for (const auto& [id, candidate] : _plans) {
        if (candidate.code == planCode) {
            plan = &candidate;
        }
    }
    if (!plan) {
        return detail(404, QStringLiteral("Plan not found"));
    }
    backend::Invoice invoice{newSecret("inv_"), accountId, planCode, false};
    _invoices[invoice.payload] = invoice;
    // In this mode the plan is active before the answer leaves. There is no page to open, hence
    // the empty link, and invoiceIssued is not emitted.
    if (_activateImmediately) {
        completePayment(invoice.payload);
        return ok(OJson{{"invoice_link", ""}, {"payload", utf8(invoice.payload)}});
    }
    // The invoice is already stored, so a directly connected slot may call completePayment right
    // here.
    Q_EMIT invoiceIssued(invoice.payload);
    return ok(
        OJson{{"invoice_link", utf8(baseUrl() + QStringLiteral("/pay?payload=") + invoice.payload)},
              {"payload", utf8(invoice.payload)}});
}

// The stand-in's Telegram payment: the link shows the invoice with a pay button, and the page
// pays by itself a few seconds later; "confirm=1" is the payment.
ServerResponse BackendStandIn::payPage(const QUrlQuery& query) {
    const QString payload = query.queryItemValue(QStringLiteral("payload"));
    const auto it = _invoices.find(payload);
    if (it == _invoices.end() || it->second.paid) {
        return htmlPage(404, QStringLiteral("Счёт не найден или уже оплачен."));
    }
    if (query.queryItemValue(QStringLiteral("confirm")) == QLatin1String("1")) {
        // An open invoice can still fail here, when its account or plan is not found.
        if (!completePayment(payload)) {
            return htmlPage(404, QStringLiteral("Счёт не найден или уже оплачен."));
        }
        return htmlPage(200, QStringLiteral("Оплачено. Вернитесь в Qvarn."));
    }
    // The code and a price of 0 are shown if no plan carries this code any more.
    QString title = it->second.planCode;
    int price = 0;
    for (const auto& [id, plan] : _plans) {
        if (plan.code == it->second.planCode) {
            title = plan.title;
            price = plan.priceStars;
        }
    }
    // Serves as the target of the timed refresh and of the pay button. Both stand in HTML
    // attributes, so "&" is written "&amp;"; the browser turns it back before it sends the
    // request.
    const QByteArray confirm =
        "/pay?payload=" + QUrl::toPercentEncoding(payload) + "&amp;confirm=1";
    ServerResponse response;
    response.status = 200;
    response.contentType = "text/html; charset=utf-8";
    response.body =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"5;url=" +
        confirm + "\"><title>Telegram Stars</title></head><body><p>" +
        QStringLiteral("Qvarn: %1 · %2 ⭐").arg(title).arg(price).toHtmlEscaped().toUtf8() +
        "</p><p><a href=\"" + confirm + "\">" + QStringLiteral("Оплатить").toUtf8() +
        "</a></p></body></html>";
    return response;
}

ServerResponse BackendStandIn::setAutoRenew(qint64 accountId, const nlohmann::json& body) {
    // Read without a fallback, so a request that lacks the field gets a 422 instead of switching
    // the renewal off.
    const bool on = boolField(body, "auto_renew");
    backend::Account& caller = *account(accountId);
    if (!caller.subscription || caller.subscription->endsAt <= now()) {
        return detail(404, QStringLiteral("No active subscription"));
    }
    caller.subscription->autoRenew = on;
    return ok(OJson{{"ok", true}, {"auto_renew", on}});
}

ServerResponse BackendStandIn::releaseCheck(const QUrlQuery& query) {
    bool valid = false;
    const qint64 versionCode =
        query.queryItemValue(QStringLiteral("version_code")).toLongLong(&valid);
    // toLongLong fails on an empty text, so an absent version_code is caught here as well. The
    // platform only has to be given; its value does not change the answer.
    if (!valid || query.queryItemValue(QStringLiteral("platform")).isEmpty()) {
        return detail(422, QStringLiteral("platform and version_code are required"));
    }
    if (!_release || versionCode >= _release->latestVersionCode) {
        return ok(OJson{{"update_available", false}});
    }
    const backend::ReleasePolicy& policy = *_release;
    // With a latest version of 20 and a minimum of 15, version 20 has no update, 17 gets the
    // importance set in the policy, and 12 gets "required" whatever the policy says.
    const bool belowMinimum = versionCode < policy.minimumSupportedVersionCode;
    return ok(OJson{
        {"update_available", true},
        {"latest_version", utf8(policy.latestVersion)},
        {"latest_version_code", policy.latestVersionCode},
        {"importance", belowMinimum ? std::string("required") : utf8(policy.importance)},
        {"minimum_supported_version_code", policy.minimumSupportedVersionCode},
        {"is_critical", policy.isCritical},
        {"download_url",
         utf8(policy.downloadUrl.isEmpty() ? baseUrl() + QStringLiteral("/download/qvarn-setup.exe")
                                           : policy.downloadUrl)},
        {"release_notes", nullable(policy.releaseNotes)},
        {"file_size", policy.fileSize > 0 ? OJson(policy.fileSize) : OJson(nullptr)},
        {"sha256", nullable(policy.sha256)},
        {"signature_b64", nullable(policy.signatureB64)}});
}

}  // namespace qvarn::test
