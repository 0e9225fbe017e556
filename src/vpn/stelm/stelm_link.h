#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qvarn::stelm {

// The refusal of a link that lacks a value or holds one of the wrong shape.
inline const QString kIncompleteLinkMessage =
    QStringLiteral("Сервер выдал неполный stelm-конфиг — обнови бэкенд.");

// What the engine reads from a Stelm link
// ("stelm://{key}@{host}:{port}?private_key=…&public_key=…&client_ip=…&dns=…").
struct StelmLink {
    QString host;        // the server's name or address, IPv6 brackets removed
    QString endpoint;    // the host exactly as written, ":" and the port; empty without a port
    QString stelmKey;    // the user-info, exactly as written (not percent-decoded); may be empty
    QString privateKey;  // form-decoded query values; empty when absent
    QString publicKey;
    QString clientIp;  // with its prefix length when it has one
    QString dns;       // the first entry of `dns`, trimmed; 1.1.1.1 when there is none

    // Every field has the shape the configuration file, netsh and PowerShell take it in: the
    // host is a host name or an address, `client_ip` a dotted IPv4 address with an optional
    // prefix length, every `dns` entry an address, and the keys hold no white space or control
    // character. A link that fails this is refused whole.
    bool wellFormed = true;

    // The server's public key, the client's private key and address are all present.
    bool isComplete() const {
        return !privateKey.isEmpty() && !publicKey.isEmpty() && !clientIp.isEmpty();
    }
};

StelmLink parseStelmLink(const QString& link);

// The bytes of stelm0.conf for `link` with the given UDP endpoint (LF line endings, UTF-8).
QByteArray stelmConfigText(const StelmLink& link, const QString& endpoint);

// "10.66.0.7" or "10.66.0.7/32": four decimal numbers 0-255 without leading zeros, and a
// prefix length 0-32 when there is one.
bool isDottedIPv4(const QString& text, bool allowPrefix = false);

// The tunnel's gateway for a client address: the .1 address of its network ("10.66.0.7/32"
// gives "10.66.0.1"); an address that is not four dotted parts is used unchanged.
QString tunnelGateway(const QString& clientIp);

// The client address without its prefix length.
QString addressPart(const QString& clientIp);

}  // namespace qvarn::stelm
