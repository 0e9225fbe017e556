/*
 * Runs the openssl tool to make a throwaway certificate authority and a server certificate signed
 * by it, then loads both and the server's key into Qt objects. The steps pass their results on as
 * files in one folder, so their order is fixed. A failure leaves valid false and its text in
 * error, so callers check valid first.
 */
#include "support/backend/test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace qvarn::test {

namespace {

// Runs openssl with the arguments in the folder; an error text, empty on success.
QString runOpenssl(const QString& folder, const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    // openssl reports its errors on standard error; merging the channels lets readAll below return
    // them.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForStarted(10'000)) {
        return QStringLiteral("cannot start openssl: ") + openssl.errorString();
    }
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()));
    }
    return {};
}

// An unreadable file gives empty bytes, which load as a null certificate or key and are caught in
// generate.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TestCertificates TestCertificates::generate(const QString& folder) {
    TestCertificates result;
    const QDir dir(folder);
    {
        // The inner scope closes the file, and so flushes it, before the signing step reads it.
        QFile extensions(dir.filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly)) {
            result.error = QStringLiteral("cannot write ") + extensions.fileName();
            return result;
        }
        extensions.write(
            "basicConstraints = critical, CA:FALSE\n"
            "keyUsage = critical, digitalSignature, keyEncipherment\n"
            "extendedKeyUsage = serverAuth\n"
            "subjectAltName = IP:127.0.0.1, DNS:localhost\n");
    }
    // The signing step comes last because it needs the authority's key and certificate, the
    // server's request and server.ext. With -nodes the keys are stored without a passphrase, so
    // QSslKey can load them.
    const QStringList steps[] = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Qvarn Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "server.pem"},
    };
    for (const QStringList& step : steps) {
        if (QString error = runOpenssl(folder, step); !error.isEmpty()) {
            result.error = error;
            return result;
        }
    }
    result.authority = QSslCertificate(readFile(dir.filePath("ca.pem")), QSsl::Pem);
    result.server = QSslCertificate(readFile(dir.filePath("server.pem")), QSsl::Pem);
    result.serverKey = QSslKey(readFile(dir.filePath("server.key")), QSsl::Ec, QSsl::Pem);
    if (result.authority.isNull() || result.server.isNull() || result.serverKey.isNull()) {
        result.error = QStringLiteral("openssl made certificates Qt cannot read");
        return result;
    }
    result.valid = true;
    return result;
}

const TestCertificates& TestCertificates::shared() {
    // A failed set is kept like a good one, so later calls return the same error without another
    // try. The folder is deleted when the lambda returns; by then the certificates are in memory.
    static const TestCertificates certificates = [] {
        QTemporaryDir folder;
        if (!folder.isValid()) {
            TestCertificates failed;
            failed.error = QStringLiteral("no temporary folder: ") + folder.errorString();
            return failed;
        }
        return generate(folder.path());
    }();
    return certificates;
}

}  // namespace qvarn::test
