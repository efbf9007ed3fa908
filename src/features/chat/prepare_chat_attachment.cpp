#include "features/chat/prepare_chat_attachment.h"

#include "core/json.h"
#include "core/utf8.h"

#include <QIODevice>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace ovrel {
namespace {

[[noreturn]] void refuse(const char *message)
{
    throw ChatAttachmentValidationException(QString::fromUtf8(message));
}

[[noreturn]] void tooLarge()
{
    refuse("附件不能超过 25 MiB。");
}

// 1 to 255 UTF-16 units, no code point below 32 or equal to 127, and no unpaired surrogate
// (which no file system name can carry to the service intact).
bool isValidName(const QString &name)
{
    if (name.isEmpty() || name.size() > attachment_limits::fileNameUnits)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        if (unit < 32 || unit == 127)
            return false;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= name.size() || !QChar::isLowSurrogate(name.at(i + 1).unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(unit)) {
            return false;
        }
    }
    return true;
}

// The text after the last ".", lower-cased; none when no "." follows the first character or the
// name ends with one.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.sliced(dot + 1).toLower();
}

bool beginsWith(const QByteArray &bytes, QByteArrayView prefix)
{
    return bytes.startsWith(prefix);
}

// Strict UTF-8 whose every code point is a tab, a line feed, a carriage return or 32 and above.
bool isSafeText(const QByteArray &bytes)
{
    const auto text = decodeUtf8Strict(bytes);
    if (!text)
        return false;
    for (const QChar c : *text) {
        const char16_t unit = c.unicode();
        if (unit < 32 && unit != 9 && unit != 10 && unit != 13)
            return false;
    }
    return true;
}

bool isJsonValue(const QByteArray &bytes)
{
    json::ParseOptions options;
    options.maxDepth = 4096;
    // Any complete JSON text is a valid file, repeated keys and all.
    options.refuseDuplicateKeys = false;
    try {
        json::parse(bytes, options);
        return true;
    } catch (const json::JsonFormatError &) {
        return false;
    }
}

std::optional<QString> mediaTypeOf(const QString &extension, const QByteArray &bytes)
{
    if (extension == QLatin1String("png")) {
        if (beginsWith(bytes, "\x89PNG\r\n\x1a\n"))
            return QStringLiteral("image/png");
    } else if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        if (beginsWith(bytes, "\xff\xd8\xff"))
            return QStringLiteral("image/jpeg");
    } else if (extension == QLatin1String("webp")) {
        if (bytes.size() >= 12 && beginsWith(bytes, "RIFF") && bytes.sliced(8, 4) == "WEBP")
            return QStringLiteral("image/webp");
    } else if (extension == QLatin1String("pdf")) {
        if (beginsWith(bytes, "%PDF-"))
            return QStringLiteral("application/pdf");
    } else if (extension == QLatin1String("json")) {
        if (isSafeText(bytes) && isJsonValue(bytes))
            return QStringLiteral("application/json");
    } else if (extension == QLatin1String("txt") || extension == QLatin1String("md") ||
               extension == QLatin1String("skill")) {
        if (isSafeText(bytes))
            return QStringLiteral("text/plain");
    }
    return std::nullopt;
}

// SHA-256 fed piece by piece, as the file is read.
class Sha256
{
public:
    Sha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(const char *data, qint64 size)
    {
        if (EVP_DigestUpdate(m_context.get(), data, static_cast<std::size_t>(size)) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    // Lower-case hexadecimal.
    QString hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            throw std::runtime_error("SHA-256 failed");
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> m_context;
};

PickedChatAttachment checkedAttachment(const QByteArray &bytes, const QString &filename, QString sha256)
{
    const QString name = filename.trimmed();
    if (!isValidName(name))
        refuse("文件名无效，请重命名后再试。");
    if (bytes.isEmpty())
        refuse("不能发送空文件。");
    if (bytes.size() > attachment_limits::pickedFileBytes)
        tooLarge();
    const auto mediaType = mediaTypeOf(extensionOf(name), bytes);
    if (!mediaType)
        refuse("文件扩展名与内容不匹配，或格式不受支持。");
    PickedChatAttachment picked;
    picked.filename = name;
    picked.mediaType = *mediaType;
    picked.sizeBytes = bytes.size();
    picked.sha256 = std::move(sha256);
    picked.bytes = bytes;
    return picked;
}

} // namespace

PickedChatAttachment prepareChatAttachment(const QByteArray &bytes, const QString &filename)
{
    Sha256 hash;
    hash.add(bytes.constData(), bytes.size());
    return checkedAttachment(bytes, filename, hash.hex());
}

PickedChatAttachment readPickedChatAttachment(QIODevice &stream, const QString &filename, qint64 reportedSize)
{
    constexpr qint64 chunkBytes = 256 * 1024;
    if (reportedSize > attachment_limits::pickedFileBytes)
        tooLarge();
    QByteArray bytes;
    bytes.reserve(qBound<qint64>(0, reportedSize, attachment_limits::pickedFileBytes));
    QByteArray chunk(chunkBytes, Qt::Uninitialized);
    Sha256 hash;
    for (;;) {
        const qint64 read = stream.read(chunk.data(), chunkBytes);
        if (read < 0)
            throw std::runtime_error("cannot read the picked file: " + stream.errorString().toStdString());
        if (read == 0)
            break;
        // The chunk that would cross the limit ends the reading.
        if (bytes.size() + read > attachment_limits::pickedFileBytes)
            tooLarge();
        bytes.append(chunk.constData(), read);
        hash.add(chunk.constData(), read);
    }
    return checkedAttachment(bytes, filename, hash.hex());
}

} // namespace ovrel
