/*
 * Turns backend calls into authenticated HTTP requests and their JSON answers into records. An
 * endpoint method builds a request and passes it through send, which attaches the stored token,
 * renews it once on a 401 and reports other non-2xx answers as HttpRequestError; objectAnswer and
 * listAnswer then check the JSON shape before a record is read. Tokens live in the secret store,
 * while _tokenGeneration counts sign-ins and sign-outs. Code that may store tokens late compares
 * the generation it started with against the current one, so a slow refresh cannot bring back a
 * session that has ended.
 */
#include "api/client.h"

#include "api/record_reader.h"
#include "base/json_body.h"
#include "platform/secret_store.h"

namespace qvarn {

namespace {

// Key in HttpRequest::extra that marks a request as already sent again after a refresh. send sets
// it on the copy it repeats, so a second 401 ends in an error instead of another refresh.
constexpr auto kRetried = "_retried";
constexpr int kAnswerExcerpt = 200;

// With body left at nullopt the request carries none; get always does this, and post does it for
// calls such as /auth/start.
HttpRequest makeRequest(QByteArray method, QString path,
                        std::optional<nlohmann::ordered_json> body = std::nullopt) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    return request;
}

HttpRequest get(QString path) {
    return makeRequest("GET", std::move(path));
}

HttpRequest post(QString path, std::optional<nlohmann::ordered_json> body = std::nullopt) {
    return makeRequest("POST", std::move(path), std::move(body));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

// Gives "answered 404 Not Found", or just "answered 404" when the answer has no status message, so
// no trailing space is left.
QString answeredText(const HttpResponse& response) {
    QString text = QStringLiteral("answered %1").arg(response.statusCode);
    if (!response.statusMessage.isEmpty()) {
        text += QLatin1Char(' ') + response.statusMessage;
    }
    return text;
}

// Only 200 to 299 count. A redirect or a 304 that reaches this layer is therefore a failure like
// any 4xx or 5xx.
bool isSuccess(const HttpResponse& response) {
    return response.statusCode >= 200 && response.statusCode <= 299;
}

QString devicePath(qint64 deviceId) {
    return QStringLiteral("/devices/%1").arg(deviceId);
}

}  // namespace

// The general limits set connect and receive but leave the middle one, for sending, unset. The
// timeouts are also kept in _timeouts because checkForUpdate builds its own limits from them for
// each request.
QVApiClient::QVApiClient(QString baseUrl, SecretStore& secretStore,
                         std::optional<QSslConfiguration> tls, ApiTimeouts timeouts)
    : _secrets(secretStore),
      _timeouts(timeouts),
      _http(std::move(baseUrl), RequestTimeLimits{timeouts.connect, std::nullopt, timeouts.receive},
            std::move(tls)) {}

// ---- tokens ----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> QVApiClient::readToken() {
    // Shared ownership kept in the coroutine frame, so the client outlives the suspension even if
    // its last outside owner lets go meanwhile. It works only when a shared_ptr owns the client;
    // otherwise lock() gives null and nothing is kept alive.
    const auto alive = weak_from_this().lock();
    co_return co_await _secrets.read(QLatin1String(tokenKey));
}

QCoro::Task<> QVApiClient::saveToken(QString token) {
    const auto alive = weak_from_this().lock();
    co_await _secrets.write(QLatin1String(tokenKey), std::move(token));
}

QCoro::Task<std::optional<QString>> QVApiClient::readRefresh() {
    const auto alive = weak_from_this().lock();
    co_return co_await _secrets.read(QLatin1String(refreshKey));
}

QCoro::Task<> QVApiClient::saveRefresh(QString token) {
    co_await _secrets.write(QLatin1String(refreshKey), std::move(token));
}

QCoro::Task<> QVApiClient::clearToken() {
    const auto alive = weak_from_this().lock();
    // Raised before the first suspension, so a refresh that is still running sees the change as
    // soon as it resumes. After the removals it could still pass its check and write its tokens in
    // between.
    ++_tokenGeneration;
    co_await _secrets.remove(QLatin1String(tokenKey));
    co_await _secrets.remove(QLatin1String(refreshKey));
}

// Returns true only if the generation still holds after the last write; false means a sign-in or
// sign-out overtook it, perhaps with the token already handed over. An empty refreshToken skips
// the second write and leaves the stored refresh token as it is.
QCoro::Task<bool> QVApiClient::storeTokens(QString token, QString refreshToken,
                                           quint64 generation) {
    // Checked right before each write is handed to the store, which applies its operations in
    // the order they were asked for: a removal asked for later always wins.
    if (generation != _tokenGeneration) {
        co_return false;
    }
    co_await saveToken(std::move(token));
    if (refreshToken.isEmpty()) {
        co_return generation == _tokenGeneration;
    }
    if (generation != _tokenGeneration) {
        co_return false;
    }
    co_await saveRefresh(std::move(refreshToken));
    co_return generation == _tokenGeneration;
}

QCoro::Task<> QVApiClient::storeSignIn(QString token, QString refreshToken) {
    // A sign-in opens a new generation. If a request started under 4 and this makes it 5, that
    // request's refresh reaches storeTokens with 4 and writes nothing.
    const quint64 generation = ++_tokenGeneration;
    co_await storeTokens(std::move(token), std::move(refreshToken), generation);
}

QCoro::Task<bool> QVApiClient::refreshTokens() {
    co_return co_await refreshTokensFor(_tokenGeneration);
}

// Renews the token pair for the session the caller started in. Each failure inside the try block,
// whether network, status, answer shape or storage, becomes false, so send can still report the
// 401 that led here. A successful refresh does not raise the generation: it is still the same
// session, and other requests in flight stay valid.
QCoro::Task<bool> QVApiClient::refreshTokensFor(quint64 generation) {
    const auto alive = weak_from_this().lock();
    // The tokens it would renew are gone (signed out, or in anew): a refresh token read now
    // could be one whose removal is still on its way through the store.
    if (generation != _tokenGeneration) {
        co_return false;
    }
    const std::optional<QString> stored = co_await readRefresh();
    // Compared again because reading the store suspends, and a sign-out or new sign-in may have
    // run in that time.
    if (!stored || stored->isEmpty() || generation != _tokenGeneration) {
        co_return false;
    }
    bool renewed = false;
    try {
        // Request objects are built outside co_await expressions: GCC 12 cannot keep
        // temporaries of array type (string literals in initializer lists) across a suspension.
        const QString path = QStringLiteral("/auth/refresh");
        HttpRequest request = post(path, nlohmann::ordered_json{{"refresh_token", utf8(*stored)}});
        // This goes through send as well, but its path starts with "/auth/", so a 401 here does
        // not start another refresh. Without that exclusion the two methods would call each other
        // endlessly.
        const HttpResponse response = co_await send(std::move(request));
        const nlohmann::json object = asMap(response.data, path);
        const RecordReader answer("refresh answer", object);
        const std::optional<QString> token = answer.optionalText("token");
        const std::optional<QString> refresh = answer.optionalText("refresh_token");
        if (token && !token->isEmpty()) {
            // An answer without refresh_token passes an empty string, which storeTokens takes as
            // "keep the stored one".
            renewed = co_await storeTokens(*token, refresh.value_or(QString()), generation);
        }
    } catch (...) {
        renewed = false;
    }
    co_return renewed;
}

// ---- the request pipeline ----------------------------------------------------------------

QCoro::Task<> QVApiClient::attachToken(HttpRequest& request) {
    if (const std::optional<QString> token = co_await readToken()) {
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    }
}

QCoro::Task<HttpResponse> QVApiClient::send(HttpRequest request) {
    const auto alive = weak_from_this().lock();
    // Taken before the token is read, since that read suspends. A session change from here on
    // makes this number stale, and the refresh below then refuses to act.
    const quint64 generation = _tokenGeneration;
    co_await attachToken(request);
    // No answer at all: the HTTP client's failure goes to the caller unchanged.
    HttpResponse response = co_await _http.fetch(request);
    if (isSuccess(response)) {
        co_return response;
    }

    const bool retried = request.extra.value(QLatin1String(kRetried)).toBool();
    bool renewed = false;
    if (response.statusCode == 401 && !retried &&
        !request.path.startsWith(QLatin1String("/auth/"))) {
        renewed = co_await refreshTokensFor(generation);
    }
    if (renewed) {
        HttpRequest again = request;
        again.extra.insert(QLatin1String(kRetried), true);
        bool stale = false;
        try {
            const std::optional<QString> token = co_await readToken();
            // Signed out (or in as someone else) since: the request is not sent again, and the
            // caller gets the 401 as if the refresh had failed.
            stale = generation != _tokenGeneration;
            if (!stale) {
                if (token) {
                    again.setHeader("Authorization", "Bearer " + token->toUtf8());
                }
                co_return co_await send(std::move(again));
            }
        } catch (const HttpRequestError&) {
            throw;  // the re-sent request's own failure, already processed
        } catch (...) {
            // Anything else: the caller gets the first attempt's 401 as it came.
        }
        // With stale false this is reached only through the catch-all above, as the other paths
        // return or rethrow. A stale request goes on to the final throw, which also carries a
        // QVApiException.
        if (!stale) {
            throw HttpRequestError(std::move(request), HttpFailureKind::BadResponse,
                                   answeredText(response), std::move(response));
        }
    }

    // Both the inner exception and the message are made before the throw, because that expression
    // moves response away and the order in which its arguments are evaluated is not fixed.
    QVApiException inner(response.statusCode, response.statusMessage, response.data);
    const QString message = answeredText(response);
    throw HttpRequestError(std::move(request), HttpFailureKind::BadResponse, message,
                           std::move(response), std::move(inner));
}

// Returns the body if it is a JSON object, otherwise throws a QVApiException with status 0, since
// the HTTP exchange itself succeeded. The message quotes at most 200 UTF-16 units of the answer;
// if the unit at index 199 is a high surrogate, the cut falls at 199.
nlohmann::json QVApiClient::asMap(const nlohmann::json& body, const QString& path) const {
    if (body.is_object()) {
        return body;
    }
    QString answer = jsonText(body);
    if (answer.size() > kAnswerExcerpt) {
        // Never cut a surrogate pair in half.
        const bool splitsPair = answer.at(kAnswerExcerpt - 1).isHighSurrogate();
        answer.truncate(splitsPair ? kAnswerExcerpt - 1 : kAnswerExcerpt);
    }
    throw QVApiException(0, QStringLiteral("Сервер вернул неожиданный ответ на %1.\n"
                                           "Проверь, что бэкенд запущен и доступен по адресу %2\n"
                                           "Ответ: %3")
                                .arg(path, baseUrl(), answer));
}

QCoro::Task<nlohmann::json> QVApiClient::objectAnswer(HttpRequest request) {
    // Copied first because the request is moved into send, and asMap needs the path for its
    // message.
    const QString path = request.path;
    const HttpResponse response = co_await send(std::move(request));
    co_return asMap(response.data, path);
}

// Reads an array answer into records in the backend's order. An empty array gives an empty list;
// anything but an array throws. One item that fromJson rejects fails the whole call, so callers
// never get a partial list.
template <typename Record>
QCoro::Task<QList<Record>> QVApiClient::listAnswer(QString path) {
    const HttpResponse response = co_await send(get(path));
    if (!response.data.is_array()) {
        throw QVApiException(
            0, QStringLiteral("Unexpected %1 response: %2").arg(path, jsonText(response.data)));
    }
    QList<Record> records;
    records.reserve(static_cast<qsizetype>(response.data.size()));
    for (const nlohmann::json& item : response.data) {
        records.append(Record::fromJson(item));
    }
    co_return records;
}

// ---- endpoints -----------------------------------------------------------------------------

QCoro::Task<Me> QVApiClient::me() {
    const auto alive = weak_from_this().lock();
    HttpRequest request = get(QStringLiteral("/me"));
    co_return Me::fromJson(co_await objectAnswer(std::move(request)));
}

QCoro::Task<QList<ServerDto>> QVApiClient::servers() {
    const auto alive = weak_from_this().lock();
    const QString path = QStringLiteral("/servers");
    co_return co_await listAnswer<ServerDto>(path);
}

QCoro::Task<QList<PlanDto>> QVApiClient::plans() {
    const auto alive = weak_from_this().lock();
    const QString path = QStringLiteral("/plans");
    co_return co_await listAnswer<PlanDto>(path);
}

QCoro::Task<QList<DeviceDto>> QVApiClient::devices() {
    const auto alive = weak_from_this().lock();
    const QString path = QStringLiteral("/devices");
    co_return co_await listAnswer<DeviceDto>(path);
}

QCoro::Task<ReferralInfo> QVApiClient::referralInfo() {
    const auto alive = weak_from_this().lock();
    HttpRequest request = get(QStringLiteral("/me/referral"));
    co_return ReferralInfo::fromJson(co_await objectAnswer(std::move(request)));
}

QCoro::Task<TunnelConfigDto> QVApiClient::registerDevice(QString installId, QString model,
                                                         QString name, qint64 serverId,
                                                         std::optional<QString> transportPref) {
    const auto alive = weak_from_this().lock();
    nlohmann::ordered_json body = {{"install_id", utf8(installId)},
                                   {"platform", "windows"},
                                   {"model", utf8(model)},
                                   {"name", utf8(name)},
                                   {"server_id", serverId}};
    // Without a preference the key is left out altogether rather than sent as null.
    if (transportPref) {
        body["transport_pref"] = utf8(*transportPref);
    }
    HttpRequest request = post(QStringLiteral("/devices"), std::move(body));
    co_return TunnelConfigDto::fromJson(co_await objectAnswer(std::move(request)));
}

QCoro::Task<TunnelConfigDto> QVApiClient::deviceConfig(qint64 deviceId) {
    const auto alive = weak_from_this().lock();
    HttpRequest request = get(devicePath(deviceId) + QStringLiteral("/config"));
    co_return TunnelConfigDto::fromJson(co_await objectAnswer(std::move(request)));
}

QCoro::Task<> QVApiClient::setDeviceTransportPref(qint64 deviceId, QString transportPref) {
    const auto alive = weak_from_this().lock();
    HttpRequest request =
        makeRequest("PATCH", devicePath(deviceId) + QStringLiteral("/transport"),
                    nlohmann::ordered_json{{"transport_pref", utf8(transportPref)}});
    // The answer's body is ignored; a refusal by the backend still reaches the caller as send's
    // exception.
    co_await send(std::move(request));
}

QCoro::Task<> QVApiClient::removeDevice(qint64 deviceId) {
    const auto alive = weak_from_this().lock();
    HttpRequest request = makeRequest("DELETE", devicePath(deviceId));
    co_await send(std::move(request));
}

QCoro::Task<AuthToken> QVApiClient::login(QString email, QString password) {
    const auto alive = weak_from_this().lock();
    HttpRequest request =
        post(QStringLiteral("/auth/login"),
             nlohmann::ordered_json{{"email", utf8(email)}, {"password", utf8(password)}});
    const AuthToken token = AuthToken::fromJson(co_await objectAnswer(std::move(request)));
    // Runs only after the answer has been read as a record, so a failed login leaves the stored
    // tokens and the generation untouched. The result of storing is not reported: the caller gets
    // the token even if a sign-out overtook the writes.
    co_await storeSignIn(token.token, token.refresh_token);
    co_return token;
}

QCoro::Task<AuthToken> QVApiClient::register_(QString email, QString password) {
    const auto alive = weak_from_this().lock();
    HttpRequest request =
        post(QStringLiteral("/auth/register"),
             nlohmann::ordered_json{{"email", utf8(email)}, {"password", utf8(password)}});
    const AuthToken token = AuthToken::fromJson(co_await objectAnswer(std::move(request)));
    co_await storeSignIn(token.token, token.refresh_token);
    co_return token;
}

QCoro::Task<AuthStart> QVApiClient::authStart() {
    const auto alive = weak_from_this().lock();
    HttpRequest request = post(QStringLiteral("/auth/start"));
    co_return AuthStart::fromJson(co_await objectAnswer(std::move(request)));
}

// Gives nullopt while the backend answers 425, so the caller can ask again later with the same
// code; other failures are rethrown. Tokens in a successful answer are stored before it is
// returned.
QCoro::Task<std::optional<AuthExchange>> QVApiClient::authExchange(QString code, bool confirm) {
    const auto alive = weak_from_this().lock();
    const QString path = QStringLiteral("/auth/exchange");
    std::optional<HttpResponse> response;
    try {
        HttpRequest request =
            post(path, nlohmann::ordered_json{{"code", utf8(code)}, {"confirm", confirm}});
        response = co_await send(std::move(request));
    } catch (const HttpRequestError& error) {
        if (error.statusCode() != 425) {
            throw;
        }
    }
    if (!response) {
        co_return std::nullopt;  // not yet confirmed in the bot
    }
    const AuthExchange exchange = AuthExchange::fromJson(asMap(response->data, path));
    // An answer with neither token is no sign-in: it goes back as it is, without raising the
    // generation, so the current session and its running refreshes go on.
    if (exchange.token.isEmpty() && exchange.refresh_token.isEmpty()) {
        co_return exchange;
    }
    // A sign-in: earlier requests lose their right to store tokens.
    const quint64 generation = ++_tokenGeneration;
    if (!exchange.token.isEmpty()) {
        co_await saveToken(exchange.token);
    }
    // The generation is compared again because saving the token suspends. If clearToken ran
    // meanwhile, writing the refresh token now would leave it behind after the sign-out.
    if (!exchange.refresh_token.isEmpty() && generation == _tokenGeneration) {
        co_await saveRefresh(exchange.refresh_token);
    }
    co_return exchange;
}

QCoro::Task<AuthStart> QVApiClient::authLinkStart() {
    const auto alive = weak_from_this().lock();
    HttpRequest request = post(QStringLiteral("/auth/link/start"));
    co_return AuthStart::fromJson(co_await objectAnswer(std::move(request)));
}

QCoro::Task<InvoiceDto> QVApiClient::createInvoice(QString planCode) {
    const auto alive = weak_from_this().lock();
    HttpRequest request = post(QStringLiteral("/payments/invoice"),
                               nlohmann::ordered_json{{"plan_code", utf8(planCode)}});
    co_return InvoiceDto::fromJson(co_await objectAnswer(std::move(request)));
}

QCoro::Task<> QVApiClient::setAutoRenew(bool on) {
    const auto alive = weak_from_this().lock();
    HttpRequest request = post(QStringLiteral("/subscription/auto-renew"),
                               nlohmann::ordered_json{{"auto_renew", on}});
    co_await send(std::move(request));
}

QCoro::Task<ReleaseCheck> QVApiClient::checkForUpdate(qint64 versionCode) {
    const auto alive = weak_from_this().lock();
    HttpRequest request = get(QStringLiteral("/releases/check"));
    request.query.addQueryItem(QStringLiteral("platform"), QStringLiteral("windows"));
    request.query.addQueryItem(QStringLiteral("version_code"), QString::number(versionCode));
    // Replaces the client's general limits for this request alone, and unlike them it also limits
    // sending. With the defaults that is 10 s to connect, 5 s to send and 8 s to receive.
    request.timeLimits = RequestTimeLimits{_timeouts.connect, _timeouts.releaseCheckSend,
                                           _timeouts.releaseCheckReceive};
    co_return ReleaseCheck::fromJson(co_await objectAnswer(std::move(request)));
}

}  // namespace qvarn
