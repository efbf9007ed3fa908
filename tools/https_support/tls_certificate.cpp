#include "https_support/tls_certificate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ovrel::https {
namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace

SelfSignedCertificate makeSelfSignedCertificate(const QString &openssl, int days)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovrel-cert-XXXXXX"));
    if (!dir.isValid())
        throw std::runtime_error("cannot create a directory for the certificate");
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    const QByteArray command = openssl.toLocal8Bit();
    // posix_spawn rather than QProcess: valgrind reports QProcess's child handling as an error.
    std::vector<QByteArray> arguments = {command,
                                         "req",
                                         "-x509",
                                         "-newkey",
                                         "ec",
                                         "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1",
                                         "-nodes",
                                         "-days",
                                         QByteArray::number(days),
                                         "-subj",
                                         "/CN=127.0.0.1",
                                         "-addext",
                                         "subjectAltName=IP:127.0.0.1",
                                         "-keyout",
                                         QFile::encodeName(keyPath),
                                         "-out",
                                         QFile::encodeName(certPath)};
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, command.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the openssl command could not make the certificate");
    SelfSignedCertificate result{QSslCertificate(readFile(certPath), QSsl::Pem),
                                 QSslKey(readFile(keyPath), QSsl::Ec, QSsl::Pem)};
    if (result.certificate.isNull() || result.key.isNull())
        throw std::runtime_error("the certificate could not be read");
    return result;
}

std::optional<SelfSignedCertificate> readCertificate(const QString &certificatePath, const QString &keyPath,
                                                     int minimumDaysLeft)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    SelfSignedCertificate read{QSslCertificate(certificateFile.readAll(), QSsl::Pem),
                               QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (read.certificate.isNull() || read.key.isNull() || read.key.type() != QSsl::PrivateKey ||
        read.certificate.effectiveDate() > now ||
        read.certificate.expiryDate() < now.addDays(minimumDaysLeft))
        return std::nullopt;
    return read;
}

QSslConfiguration serverTlsConfiguration(const SelfSignedCertificate &certificate)
{
    QSslConfiguration configuration = QSslConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(certificate.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

QSslConfiguration clientTlsConfiguration(const SelfSignedCertificate &certificate)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificate.certificate});
    return configuration;
}

} // namespace ovrel::https
