#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <optional>

#include "api/api_timeouts.h"
#include "api/exceptions.h"
#include "api/http_client.h"
#include "api/models.h"

namespace qvarn {

class SecretStore;

// The only gateway to the backend. Every request carries the stored access token; a 401 on a
// request outside "/auth/" renews the tokens once and sends the request once more.
//
// How a call fails:
//  - the backend answered with a failure status: HttpRequestError with the response and an
//    inner QVApiException(status, reason phrase, body);
//  - no answer (time limit, refused, TLS, lookup): HttpRequestError without inner exception;
//  - a successful answer of the wrong shape: QVApiException with status 0, or
//    RecordFormatError when a record breaks its rules;
//  - the secret store failed: its SecretStoreError.
//
// Owned through std::shared_ptr (apiClientProvider), calls keep the client alive until they end.
class QVApiClient : public std::enable_shared_from_this<QVApiClient> {
public:
    static constexpr const char* tokenKey = "qv_jwt";
    static constexpr const char* refreshKey = "qv_refresh";

    // No network traffic. tls: the trust to use (the system's when none).
    QVApiClient(QString baseUrl, SecretStore& secretStore,
                std::optional<QSslConfiguration> tls = std::nullopt, ApiTimeouts timeouts = {});
    QVApiClient(const QVApiClient&) = delete;
    QVApiClient& operator=(const QVApiClient&) = delete;

    const QString& baseUrl() const { return _http.baseUrl(); }
    const ApiTimeouts& timeouts() const { return _timeouts; }

    // Tokens in the secret store.
    QCoro::Task<std::optional<QString>> readToken();
    QCoro::Task<> saveToken(QString token);
    QCoro::Task<std::optional<QString>> readRefresh();
    // Deletes both tokens. From now on no request that started before may store tokens.
    QCoro::Task<> clearToken();
    // True when new tokens were obtained and stored; every failure of the refresh itself
    // yields false.
    QCoro::Task<bool> refreshTokens();

    // Account and catalogue.
    QCoro::Task<Me> me();
    QCoro::Task<QList<ServerDto>> servers();
    QCoro::Task<QList<PlanDto>> plans();
    QCoro::Task<ReferralInfo> referralInfo();

    // Devices.
    QCoro::Task<QList<DeviceDto>> devices();
    QCoro::Task<TunnelConfigDto> registerDevice(QString installId, QString model, QString name,
                                                qint64 serverId,
                                                std::optional<QString> transportPref = {});
    QCoro::Task<TunnelConfigDto> deviceConfig(qint64 deviceId);
    QCoro::Task<> setDeviceTransportPref(qint64 deviceId, QString transportPref);
    QCoro::Task<> removeDevice(qint64 deviceId);

    // Sign-in. login and register_ store the tokens they receive.
    QCoro::Task<AuthToken> login(QString email, QString password);
    QCoro::Task<AuthToken> register_(QString email, QString password);
    QCoro::Task<AuthStart> authStart();
    // None while the code waits for confirmation in the bot (425). Stores tokens that came.
    QCoro::Task<std::optional<AuthExchange>> authExchange(QString code, bool confirm = false);
    QCoro::Task<AuthStart> authLinkStart();

    // Payments and releases.
    QCoro::Task<InvoiceDto> createInvoice(QString planCode);
    QCoro::Task<> setAutoRenew(bool on);
    QCoro::Task<ReleaseCheck> checkForUpdate(qint64 versionCode);

private:
    QCoro::Task<> saveRefresh(QString token);
    // The outgoing step, the request, and the failure step with its one refresh and re-send.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<> attachToken(HttpRequest& request);
    QCoro::Task<nlohmann::json> objectAnswer(HttpRequest request);
    template <typename Record>
    QCoro::Task<QList<Record>> listAnswer(QString path);
    // Stores the tokens while `generation` is still the current one; false when a sign-out or
    // a sign-in came first (then nothing more is stored).
    QCoro::Task<bool> storeTokens(QString token, QString refreshToken, quint64 generation);
    // A refresh on behalf of a request sent under `generation`: once that has moved on it ends
    // with false, reading and storing nothing.
    QCoro::Task<bool> refreshTokensFor(quint64 generation);
    // A sign-in's tokens: they replace whatever earlier requests would still store.
    QCoro::Task<> storeSignIn(QString token, QString refreshToken);
    // The body when it is a JSON object; otherwise QVApiException(0, …) naming the path.
    nlohmann::json asMap(const nlohmann::json& body, const QString& path) const;

    SecretStore& _secrets;
    // Advanced by clearToken and by every sign-in: a token refresh stores what it got only
    // while the generation it started in is current, so a sign-out sticks and a late answer
    // for one account never overwrites another's tokens.
    quint64 _tokenGeneration = 0;
    ApiTimeouts _timeouts;
    HttpClient _http;
};

}  // namespace qvarn
