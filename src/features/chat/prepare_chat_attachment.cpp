#include "features/chat/prepare_chat_attachment.h"

#include "core/json.h"
#include "core/utf8.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QLibrary>
#include <cstdint>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <stdexcept>

namespace ovrel {
namespace {

[[noreturn]] void refusePickedFile(const QString &message)
{
    throw ChatAttachmentValidationException(message);
}

[[noreturn]] void tooLarge()
{
    refusePickedFile(QStringLiteral("附件不能超过 25 MiB。"));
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

// Whether every byte below 32 is a tab, a line feed or a carriage return. No byte of a multi-byte
// UTF-8 sequence is below 128, so this holds byte by byte wherever a chunk ends. The blocks are
// looked at without branches, which the compiler turns into vector code.
bool hasOnlyTextControls(QByteArrayView chunk)
{
    constexpr std::size_t block = 64;
    const auto *data = reinterpret_cast<const unsigned char *>(chunk.data());
    const std::size_t n = static_cast<std::size_t>(chunk.size());
    std::size_t i = 0;
    unsigned char refused = 0;
    for (; n - i >= block && !refused; i += block)
        for (std::size_t k = i; k < i + block; ++k) {
            const unsigned char c = data[k];
            refused |= (c < 32) & (c != 9) & (c != 10) & (c != 13);
        }
    for (; i < n && !refused; ++i) {
        const unsigned char c = data[i];
        refused |= (c < 32) & (c != 9) & (c != 10) & (c != 13);
    }
    return !refused;
}

bool isTextExtension(const QString &extension)
{
    return extension == QLatin1String("json") || extension == QLatin1String("txt") ||
           extension == QLatin1String("md") || extension == QLatin1String("skill");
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

// The content test, fed chunk by chunk as the file is read. Text files must be strict UTF-8 whose
// every code point is a tab, a line feed, a carriage return or 32 and above; that is checked per
// chunk. Signatures and the JSON parse look at the whole file at the end.
class ContentCheck
{
public:
    explicit ContentCheck(QString extension)
        : m_extension(std::move(extension)), m_isText(isTextExtension(m_extension))
    {
    }

    void add(QByteArrayView chunk)
    {
        if (m_isText && m_safeText)
            m_safeText = m_utf8.feed(chunk) && hasOnlyTextControls(chunk);
    }

    std::optional<QString> mediaType(const QByteArray &bytes) const
    {
        if (m_extension == QLatin1String("png")) {
            if (beginsWith(bytes, "\x89PNG\r\n\x1a\n"))
                return QStringLiteral("image/png");
        } else if (m_extension == QLatin1String("jpg") || m_extension == QLatin1String("jpeg")) {
            if (beginsWith(bytes, "\xff\xd8\xff"))
                return QStringLiteral("image/jpeg");
        } else if (m_extension == QLatin1String("webp")) {
            if (bytes.size() >= 12 && beginsWith(bytes, "RIFF") && bytes.sliced(8, 4) == "WEBP")
                return QStringLiteral("image/webp");
        } else if (m_extension == QLatin1String("pdf")) {
            if (beginsWith(bytes, "%PDF-"))
                return QStringLiteral("application/pdf");
        } else if (m_extension == QLatin1String("json")) {
            if (isSafeText() && isJsonValue(bytes))
                return QStringLiteral("application/json");
        } else if (m_isText) {
            if (isSafeText())
                return QStringLiteral("text/plain");
        }
        return std::nullopt;
    }

private:
    bool isSafeText() const { return m_safeText && m_utf8.finish(); }

    QString m_extension;
    bool m_isText = false;
    bool m_safeText = true;
    Utf8Validator m_utf8;
};

// libcrypto's digest functions, loaded at the first hash: the library is not mapped and relocated
// at the program's start for a file picked later, or never.
struct Libcrypto
{
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;

    // None when the library or one of its functions is missing.
    static const Libcrypto *loaded()
    {
        static const std::optional<Libcrypto> functions = []() -> std::optional<Libcrypto> {
#ifdef Q_OS_WIN
            QLibrary library(QStringLiteral("libcrypto-3-x64"));
#else
            QLibrary library(QStringLiteral("crypto"), 3);
#endif
            if (!library.load())
                return std::nullopt;
            // Never unloaded: the functions stay in use for the life of the process.
            Libcrypto found;
            found.newContext = reinterpret_cast<decltype(newContext)>(library.resolve("EVP_MD_CTX_new"));
            found.freeContext = reinterpret_cast<decltype(freeContext)>(library.resolve("EVP_MD_CTX_free"));
            found.sha256 = reinterpret_cast<decltype(sha256)>(library.resolve("EVP_sha256"));
            found.init = reinterpret_cast<decltype(init)>(library.resolve("EVP_DigestInit_ex"));
            found.update = reinterpret_cast<decltype(update)>(library.resolve("EVP_DigestUpdate"));
            found.final = reinterpret_cast<decltype(final)>(library.resolve("EVP_DigestFinal_ex"));
            if (!found.newContext || !found.freeContext || !found.sha256 || !found.init || !found.update ||
                !found.final)
                return std::nullopt;
            return found;
        }();
        return functions ? &*functions : nullptr;
    }
};

// SHA-256 fed piece by piece, as the file is read: libcrypto's, about ten times faster than Qt's,
// else Qt's (the same digest).
class Sha256
{
public:
    Sha256() : m_crypto(Libcrypto::loaded()), m_context(nullptr, m_crypto ? m_crypto->freeContext : nullptr)
    {
        if (!m_crypto)
            return;
        m_context.reset(m_crypto->newContext());
        if (!m_context || m_crypto->init(m_context.get(), m_crypto->sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(const char *data, qint64 size)
    {
        if (!m_crypto) {
            m_fallback.addData(QByteArrayView(data, size));
            return;
        }
        if (m_crypto->update(m_context.get(), data, static_cast<std::size_t>(size)) != 1)
            throw std::runtime_error("SHA-256 failed");
    }
    // Lower-case hexadecimal.
    QString hex()
    {
        if (!m_crypto)
            return QString::fromLatin1(m_fallback.result().toHex());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (m_crypto->final(m_context.get(), digest, &length) != 1)
            throw std::runtime_error("SHA-256 failed");
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(digest), static_cast<qsizetype>(length)).toHex());
    }

private:
    const Libcrypto *m_crypto;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> m_context;
    QCryptographicHash m_fallback{QCryptographicHash::Sha256};
};

PickedChatAttachment checkedAttachment(QByteArray bytes, const QString &name, const ContentCheck &content,
                                       QString sha256)
{
    if (!isValidName(name))
        refusePickedFile(QStringLiteral("文件名无效，请重命名后再试。"));
    if (bytes.isEmpty())
        refusePickedFile(QStringLiteral("不能发送空文件。"));
    if (bytes.size() > attachment_limits::pickedFileBytes)
        tooLarge();
    const auto mediaType = content.mediaType(bytes);
    if (!mediaType)
        refusePickedFile(QStringLiteral("文件扩展名与内容不匹配，或格式不受支持。"));
    PickedChatAttachment picked;
    picked.filename = name;
    picked.mediaType = *mediaType;
    picked.sizeBytes = bytes.size();
    picked.sha256 = std::move(sha256);
    picked.bytes = std::move(bytes);
    return picked;
}

} // namespace

PickedChatAttachment prepareChatAttachment(const QByteArray &bytes, const QString &filename)
{
    const QString name = filename.trimmed();
    ContentCheck content(extensionOf(name));
    content.add(bytes);
    Sha256 hash;
    hash.add(bytes.constData(), bytes.size());
    return checkedAttachment(bytes, name, content, hash.hex());
}

PickedChatAttachment readPickedChatAttachment(QIODevice &stream, const QString &filename, qint64 reportedSize)
{
    constexpr qint64 chunkBytes = 256 * 1024;
    constexpr qint64 limit = attachment_limits::pickedFileBytes;
    if (reportedSize > limit)
        tooLarge();
    const QString name = filename.trimmed();
    ContentCheck content(extensionOf(name));
    Sha256 hash;
    // Read straight into the result, one byte past the reported size so that the end of the file is
    // seen without growing it; a file that grew meanwhile grows it, up to one byte past the limit.
    QByteArray bytes(qMax<qint64>(0, reportedSize) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(qMin(qMax(2 * filled, chunkBytes), limit + 1));
        const qint64 read = stream.read(bytes.data() + filled, qMin(chunkBytes, bytes.size() - filled));
        if (read < 0)
            throw std::runtime_error("cannot read the picked file: " + stream.errorString().toStdString());
        if (read == 0)
            break;
        const char *piece = bytes.constData() + filled;
        filled += read;
        // The chunk that crosses the limit ends the reading.
        if (filled > limit)
            tooLarge();
        hash.add(piece, read);
        content.add(QByteArrayView(piece, read));
    }
    bytes.truncate(filled);
    return checkedAttachment(std::move(bytes), name, content, hash.hex());
}

} // namespace ovrel
