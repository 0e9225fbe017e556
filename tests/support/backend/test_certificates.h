#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace qvarn::test {

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl tool at run time. Nothing of it is ever written to the source tree.
struct TestCertificates {
    bool valid = false;
    QString error;
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;

    // Made once per process (key generation is the slow part) and shared by every stand-in.
    static const TestCertificates& shared();
    // Makes a fresh set in the given (existing, writable) folder.
    static TestCertificates generate(const QString& folder);
};

}  // namespace qvarn::test
