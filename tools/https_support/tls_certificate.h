#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <optional>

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

// A pair kept in two PEM files, or none when either is missing or unreadable, or when the
// certificate is not valid from now for at least `minimumDaysLeft`.
std::optional<SelfSignedCertificate> readCertificate(const QString &certificatePath, const QString &keyPath,
                                                     int minimumDaysLeft = 1);

// A server configuration presenting the certificate: TLS 1.2 or later, no client certificates.
QSslConfiguration serverTlsConfiguration(const SelfSignedCertificate &certificate);

// The default client configuration with `certificate` as its only CA.
QSslConfiguration clientTlsConfiguration(const SelfSignedCertificate &certificate);

} // namespace ovrel::https
