#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

namespace ovrel {

// Every failure of the update library's boundary.
class UpdateLibraryException : public std::runtime_error
{
public:
    enum class Kind
    {
        library,     // the library's own error message
        crash,       // the native side crashed
        state,       // not loaded, loaded twice, content hash mismatch
        load,        // the library could not be opened or lacks an entry
        initFailed,  // the library's initialiser failed
        malformed,   // an answer that ends early, bad UTF-8, an impossible length or count
        unsupported, // a tag this program does not know, or an end where an answer belongs
    };

    UpdateLibraryException(Kind kind, QString message);

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

// One release package as the library describes it; also, as UpdateAssetIdentity, the release a
// download or an apply refers to.
struct ReleaseAsset
{
    QString packageId;
    QString version;
    QString type;
    QString fileName;
    QString sha1;
    QString sha256;
    quint64 size = 0;
    QString notesMarkdown;
    QString notesHtml;

    bool operator==(const ReleaseAsset &) const = default;
};
using UpdateAssetIdentity = ReleaseAsset;

struct UpdateInfo
{
    ReleaseAsset targetAsset;
    std::optional<ReleaseAsset> baseAsset;
    QList<ReleaseAsset> assets;
    bool flag = false;

    bool operator==(const UpdateInfo &) const = default;
};

struct UpdateDownloadEvent
{
    qint16 progress = 0;
    std::optional<QString> token;

    bool operator==(const UpdateDownloadEvent &) const = default;
};

size_t qHash(const ReleaseAsset &asset, size_t seed = 0);
size_t qHash(const UpdateInfo &info, size_t seed = 0);
size_t qHash(const UpdateDownloadEvent &event, size_t seed = 0);

class UpdateCodecWriter
{
public:
    void text(const QString &value);
    void boolean(bool value);
    void optionalText(const std::optional<QString> &value);
    void optionalBoolean(const std::optional<bool> &value);
    void int16(qint16 value);
    void int32(qint32 value);
    void uint64(quint64 value);
    void asset(const ReleaseAsset &value);

    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads an answer; every failure is a `malformed` UpdateLibraryException. Lengths and counts are
// checked against the bytes left before anything is allocated.
class UpdateCodecReader
{
public:
    explicit UpdateCodecReader(QByteArrayView bytes) : m_bytes(bytes) {}

    QString text();
    bool boolean();
    qint16 int16();
    qint32 int32();
    quint64 uint64();
    ReleaseAsset asset();
    UpdateInfo updateInfo();
    UpdateDownloadEvent downloadEvent();
    template <typename T, typename Read> std::optional<T> optional(Read read)
    {
        if (!boolean())
            return std::nullopt;
        return read();
    }

    qsizetype remaining() const { return m_bytes.size() - m_position; }

private:
    QByteArrayView take(qsizetype count);

    QByteArrayView m_bytes;
    qsizetype m_position = 0;
};

// The arguments of each function, in their wire order. Optional values are sent present.
QByteArray encodeCheckAndDownloadArguments(const QString &sink, const UpdateAssetIdentity &identity,
                                           const std::optional<QString> &channel,
                                           const std::optional<bool> &flag);
QByteArray encodeGetLatestArguments(const std::optional<QString> &channel, const std::optional<bool> &flag);
QByteArray encodeInitUpdaterArguments(const QString &feedUrl, const std::optional<QString> &channel,
                                      bool flag);
QByteArray encodeUpdateAndRestartArguments(const QString &token, const UpdateAssetIdentity &identity,
                                           const std::optional<QString> &channel,
                                           const std::optional<bool> &flag);

// The answer's payload for a success tag; throws the failure a tag stands for.
QByteArrayView successPayload(QByteArrayView reply);

} // namespace ovrel
