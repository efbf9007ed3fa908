#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace ovrel::https {

// A self-signed certificate for IP 127.0.0.1 and its key, made with the openssl command.
struct SelfSignedCertificate
{
    QSslCertificate certificate;
    QSslKey key;
};

// Makes a new one (P-256, valid for `days`). `openssl` is the command to run. Throws
// std::runtime_error when the command fails.
SelfSignedCertificate makeSelfSignedCertificate(const QString &openssl = QStringLiteral("openssl"),
                                                int days = 3);

// A server configuration presenting the certificate: TLS 1.2 or later, no client certificates.
QSslConfiguration serverTlsConfiguration(const SelfSignedCertificate &certificate);

// The default client configuration with `certificate` as its only CA.
QSslConfiguration clientTlsConfiguration(const SelfSignedCertificate &certificate);

} // namespace ovrel::https
