#include "standin/certificate_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <optional>
#include <stdexcept>

namespace ovrel::standin {
namespace {

constexpr auto fileName = "certificate.pem";
constexpr qint64 renewalMarginSeconds = 2 * 24 * 60 * 60;

// The private key's PEM block, whichever form ("EC PRIVATE KEY" or "PRIVATE KEY") it was written in.
QByteArray privateKeyBlock(const QByteArray &pem)
{
    const qsizetype marker = pem.indexOf("PRIVATE KEY-----");
    if (marker < 0)
        return {};
    const qsizetype begin = pem.lastIndexOf("-----BEGIN ", marker);
    const qsizetype endMarker = pem.indexOf("-----END ", marker);
    const qsizetype end = endMarker < 0 ? -1 : pem.indexOf("-----", endMarker + 9);
    if (begin < 0 || end < 0)
        return {};
    return pem.mid(begin, end + 5 - begin);
}

std::optional<https::SelfSignedCertificate> read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray pem = file.readAll();
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    if (certificates.size() != 1 || certificates.front().isNull())
        return std::nullopt;
    https::SelfSignedCertificate stored{certificates.front(),
                                        QSslKey(privateKeyBlock(pem), QSsl::Ec, QSsl::Pem)};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (stored.key.isNull() || stored.key.type() != QSsl::PrivateKey ||
        stored.certificate.effectiveDate() > now ||
        stored.certificate.expiryDate() < now.addSecs(renewalMarginSeconds))
        return std::nullopt;
    return stored;
}

void write(const QString &path, const https::SelfSignedCertificate &certificate)
{
    QSaveFile file(path);
    // Owner-only before the key goes in: the temporary file takes the mode it is given here.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error("cannot write " + path.toStdString());
    const QByteArray pem = certificate.certificate.toPem() + certificate.key.toPem();
    if (file.write(pem) != pem.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

https::SelfSignedCertificate storedCertificate(const QString &directory,
                                               const std::function<https::SelfSignedCertificate()> &make)
{
    QDir dir(directory);
    if (!dir.exists()) {
        if (!QDir().mkpath(dir.absolutePath()) ||
            !QFile::setPermissions(dir.absolutePath(),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            throw std::runtime_error("cannot create " + directory.toStdString());
    }
    const QString path = dir.absoluteFilePath(QString::fromLatin1(fileName));
    if (std::optional<https::SelfSignedCertificate> stored = read(path))
        return *stored;
    https::SelfSignedCertificate made = make();
    write(path, made);
    return made;
}

} // namespace ovrel::standin
