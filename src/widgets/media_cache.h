#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace ovrel {

// The decoded picture of `bytes` fitted into `bounds` (both sides, aspect kept; never enlarged), or
// a null image when the bytes are no picture or would decode to more than `maxDecodedBytes`. Safe on
// any thread.
QImage decodeBoundedPicture(const QByteArray &bytes, QSize bounds, qint64 maxDecodedBytes);

// The same on a pool thread.
QFuture<QImage> decodeBoundedPictureOffThread(QByteArray bytes, QSize bounds, qint64 maxDecodedBytes);

// The program's pictures of the transcript, decoded and display-sized, kept under a byte budget with
// the least recently used one out first. Keys name the source: "attachment:" and the attachment id,
// "sticker:" and the sticker asset id, "markdown:" and the image source. A load fetches the bytes
// only when the picture is not kept, once for every asker at the same time, and decodes them on a
// pool thread; a failure is not kept, so the next load tries again.
class MediaCache
{
public:
    static constexpr qint64 defaultBudgetBytes = 128 * 1024 * 1024;
    // Pixels above this are refused before any memory is taken for them.
    static constexpr qint64 maxDecodedBytes = 96LL * 1024 * 1024;

    using Fetch = std::function<QCoro::Task<QByteArray>()>;

    explicit MediaCache(qint64 budgetBytes = defaultBudgetBytes);
    ~MediaCache();
    MediaCache(const MediaCache &) = delete;
    MediaCache &operator=(const MediaCache &) = delete;

    // The program's one cache.
    static MediaCache &shared();

    // The kept picture of `key`, now the most recently used; none when it is not kept.
    std::optional<QImage> find(const QString &key);
    bool contains(const QString &key) const;
    // Keeps `image` under `key`, dropping the least recently used ones past the budget. An image
    // larger than the whole budget is not kept.
    void insert(const QString &key, QImage image);
    void remove(const QString &key);

    // The kept picture, else `fetch`'s bytes decoded into `bounds`: none when the fetch fails, a null
    // image when the bytes are no picture (neither is kept). Askers of a key being loaded join that
    // load. The cache may go first: the load then ends without keeping.
    QCoro::Task<std::optional<QImage>> load(QString key, QSize bounds, Fetch fetch);
    bool isLoading(const QString &key) const;

    qint64 budgetBytes() const;
    qint64 usedBytes() const;
    int count() const;
    void clear();

    static qint64 sizeOf(const QImage &image) { return image.sizeInBytes(); }

private:
    struct State;
    struct Load;
    static QCoro::Task<void> run(std::weak_ptr<State> state, QString key, QSize bounds, Fetch fetch,
                                 std::shared_ptr<Load> load);

    std::shared_ptr<State> m_state;
};

} // namespace ovrel
