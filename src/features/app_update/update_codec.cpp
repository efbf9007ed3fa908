/*
 * Translates between the program's update types and the byte layout of the native library's calls
 * and answers. Each argument encoder fills one writer in wire order. Answers first pass
 * successPayload, which strips the tag or throws, and a reader then walks the payload with a
 * single moving position. Fields carry no names or markers, so writer, reader and library must
 * agree on the order exactly.
 */
#include "features/app_update/update_codec.h"

#include "core/utf8.h"
#include "features/app_update/update_library_abi.h"

#include <QtEndian>

namespace ovrel {
namespace {

// Eight empty texts and the size: the least an encoded asset can take.
constexpr qsizetype minimumAssetBytes = 8 * 4 + 8;

[[noreturn]] void malformed(const char *what)
{
    throw UpdateLibraryException(UpdateLibraryException::Kind::malformed, QString::fromLatin1(what));
}

// If the error text is itself badly encoded, the reader's `malformed` exception replaces the
// failure that was being reported.
QString errorText(QByteArrayView payload)
{
    UpdateCodecReader reader(payload);
    return reader.text();
}

} // namespace

UpdateLibraryException::UpdateLibraryException(Kind kind, QString message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(std::move(message))
{
}

size_t qHash(const ReleaseAsset &asset, size_t seed)
{
    return qHashMulti(seed, asset.packageId, asset.version, asset.type, asset.fileName, asset.sha1,
                      asset.sha256, asset.size, asset.notesMarkdown, asset.notesHtml);
}

// Covers the same fields as operator==, so equal values hash alike. The list is chained item by
// item, which makes the hash depend on its order.
size_t qHash(const UpdateInfo &info, size_t seed)
{
    size_t h = qHashMulti(seed, info.targetAsset, info.baseAsset.has_value(), info.flag);
    if (info.baseAsset)
        h = qHash(*info.baseAsset, h);
    for (const ReleaseAsset &asset : info.assets)
        h = qHash(asset, h);
    return h;
}

size_t qHash(const UpdateDownloadEvent &event, size_t seed)
{
    // Presence is hashed apart from the text, so a missing token and an empty one give different
    // inputs.
    return qHashMulti(seed, event.progress, event.token.has_value(), event.token.value_or(QString()));
}

// The length counts UTF-8 bytes, not characters: "é" is written as 02 00 00 00 C3 A9.
void UpdateCodecWriter::text(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    int32(static_cast<qint32>(utf8.size()));
    m_bytes.append(utf8);
}

void UpdateCodecWriter::boolean(bool value)
{
    m_bytes.append(value ? '\1' : '\0');
}

// An absent value takes one zero byte and nothing more. An empty but present text takes five: the
// presence byte and a zero length.
void UpdateCodecWriter::optionalText(const std::optional<QString> &value)
{
    boolean(value.has_value());
    if (value)
        text(*value);
}

void UpdateCodecWriter::optionalBoolean(const std::optional<bool> &value)
{
    boolean(value.has_value());
    if (value)
        boolean(*value);
}

void UpdateCodecWriter::int16(qint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    m_bytes.append(raw, 2);
}

void UpdateCodecWriter::int32(qint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    m_bytes.append(raw, 4);
}

void UpdateCodecWriter::uint64(quint64 value)
{
    char raw[8];
    qToLittleEndian(value, raw);
    m_bytes.append(raw, 8);
}

// This order must match UpdateCodecReader::asset(). The size sits between the hashes and the
// notes, so moving one field would misread everything after it.
void UpdateCodecWriter::asset(const ReleaseAsset &value)
{
    text(value.packageId);
    text(value.version);
    text(value.type);
    text(value.fileName);
    text(value.sha1);
    text(value.sha256);
    uint64(value.size);
    text(value.notesMarkdown);
    text(value.notesHtml);
}

// All reads of the answer go through here, so no read passes the end. The result is a view into
// the caller's buffer, not a copy, and the position moves only when the check succeeds.
QByteArrayView UpdateCodecReader::take(qsizetype count)
{
    if (count < 0 || count > remaining())
        malformed("the answer ends before its encoding does");
    const QByteArrayView part = m_bytes.sliced(m_position, count);
    m_position += count;
    return part;
}

QString UpdateCodecReader::text()
{
    // The length is signed on the wire, so a value such as FF FF FF FF reads as -1 and is refused
    // before it reaches take().
    const qint32 length = int32();
    if (length < 0)
        malformed("a text with a negative length");
    if (length > remaining())
        malformed("a text longer than the answer");
    std::optional<QString> decoded = decodeUtf8Strict(take(length));
    if (!decoded)
        malformed("a text that is not UTF-8");
    return *decoded;
}

bool UpdateCodecReader::boolean()
{
    // Any byte other than zero counts as true, while the writer produces only 0 and 1.
    return take(1).at(0) != '\0';
}

qint16 UpdateCodecReader::int16()
{
    return qFromLittleEndian<qint16>(take(2).data());
}

qint32 UpdateCodecReader::int32()
{
    return qFromLittleEndian<qint32>(take(4).data());
}

quint64 UpdateCodecReader::uint64()
{
    return qFromLittleEndian<quint64>(take(8).data());
}

ReleaseAsset UpdateCodecReader::asset()
{
    // Separate statements fix the order of the reads, which each advance the shared position.
    ReleaseAsset value;
    value.packageId = text();
    value.version = text();
    value.type = text();
    value.fileName = text();
    value.sha1 = text();
    value.sha256 = text();
    value.size = uint64();
    value.notesMarkdown = text();
    value.notesHtml = text();
    return value;
}

UpdateInfo UpdateCodecReader::updateInfo()
{
    UpdateInfo info;
    info.targetAsset = asset();
    info.baseAsset = optional<ReleaseAsset>([this] { return asset(); });
    const qint32 count = int32();
    if (count < 0)
        malformed("a list with a negative count");
    // Bounds the count before memory is reserved for it. With 100 bytes left, 100 / 40 allows 2
    // assets, so a count of 3 is refused. Assets with longer texts can still run out later, and
    // then take() throws.
    if (count > remaining() / minimumAssetBytes)
        malformed("a list longer than the answer");
    info.assets.reserve(count);
    for (qint32 i = 0; i < count; ++i)
        info.assets.append(asset());
    // The flag follows the list on the wire, so it can be read only after every asset has been
    // consumed.
    info.flag = boolean();
    return info;
}

UpdateDownloadEvent UpdateCodecReader::downloadEvent()
{
    UpdateDownloadEvent event;
    event.progress = int16();
    event.token = optional<QString>([this] { return text(); });
    return event;
}

QByteArray encodeCheckAndDownloadArguments(const QString &sink, const UpdateAssetIdentity &identity,
                                           const std::optional<QString> &channel,
                                           const std::optional<bool> &flag)
{
    UpdateCodecWriter writer;
    writer.text(sink);
    writer.asset(identity);
    writer.optionalText(channel);
    writer.optionalBoolean(flag);
    return writer.bytes();
}

QByteArray encodeGetLatestArguments(const std::optional<QString> &channel, const std::optional<bool> &flag)
{
    UpdateCodecWriter writer;
    writer.optionalText(channel);
    writer.optionalBoolean(flag);
    return writer.bytes();
}

QByteArray encodeInitUpdaterArguments(const QString &feedUrl, const std::optional<QString> &channel,
                                      bool flag)
{
    UpdateCodecWriter writer;
    writer.text(feedUrl);
    writer.optionalText(channel);
    writer.boolean(flag);
    return writer.bytes();
}

// Has the same layout as the check-and-download arguments except for the meaning of the leading
// text, so the function id alone tells the two apart.
QByteArray encodeUpdateAndRestartArguments(const QString &token, const UpdateAssetIdentity &identity,
                                           const std::optional<QString> &channel,
                                           const std::optional<bool> &flag)
{
    UpdateCodecWriter writer;
    writer.text(token);
    writer.asset(identity);
    writer.optionalText(channel);
    writer.optionalBoolean(flag);
    return writer.bytes();
}

// The returned view points into `reply`, so the caller must keep those bytes alive or copy the
// payload.
QByteArrayView successPayload(QByteArrayView reply)
{
    if (reply.isEmpty())
        malformed("an empty answer");
    // Goes through unsigned char so that a byte of 0x80 or more is reported as 128 to 255 rather
    // than as a negative number.
    const int tag = static_cast<unsigned char>(reply.at(0));
    const QByteArrayView payload = reply.sliced(1);
    switch (tag) {
    case OVREL_UPDATE_TAG_SUCCESS:
        return payload;
    case OVREL_UPDATE_TAG_FAILURE:
        throw UpdateLibraryException(UpdateLibraryException::Kind::library, errorText(payload));
    case OVREL_UPDATE_TAG_CRASH:
        throw UpdateLibraryException(UpdateLibraryException::Kind::crash, errorText(payload));
    case OVREL_UPDATE_TAG_END:
        throw UpdateLibraryException(UpdateLibraryException::Kind::unsupported,
                                     QStringLiteral("An event stream's end answered a call."));
    default:
        throw UpdateLibraryException(UpdateLibraryException::Kind::unsupported,
                                     QStringLiteral("Unsupported message (action=%1)").arg(tag));
    }
}

} // namespace ovrel
