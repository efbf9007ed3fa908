#include "widgets/media_cache.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QImageReader>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <vector>

namespace ovrel {

QImage decodeBoundedPicture(const QByteArray &bytes, QSize bounds, qint64 maxDecodedBytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QImage();
    // A reader that turns the picture gives its size before the turn.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    QSize target = size;
    if (bounds.isValid() && (size.width() > bounds.width() || size.height() > bounds.height()))
        target = size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // A format that scales while decoding (JPEG) needs room for the target only; the others
    // decode the whole picture first.
    const QByteArray format = reader.format();
    const bool scalesWhileDecoding = format == "jpeg" || format == "jpg";
    const QSize decoded = scalesWhileDecoding ? target : size;
    if (qint64(decoded.width()) * decoded.height() * 4 > maxDecodedBytes)
        return QImage();
    QImage image;
    if (target != size) {
        // Formats that scale while decoding (JPEG) do it there; the others are scaled after.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            reader.setScaledSize(target.transposed());
        else
            reader.setScaledSize(target);
    }
    if (!reader.read(&image))
        return QImage();
    if (image.size() != target && target != size)
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

namespace {

// The threads that decode pictures leave one core to the UI thread: a scroll that brings many
// pictures must not wait for their decoding. They keep the normal niceness: a lower one starves
// them whenever other programs keep the machine busy, and the pictures would then never come.
QThreadPool &pictureThreads()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        return created;
    }();
    return *pool;
}

} // namespace

QFuture<QImage> decodeBoundedPictureOffThread(QByteArray bytes, QSize bounds, qint64 maxDecodedBytes)
{
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> future = promise->future();
    promise->start();
    pictureThreads().start([promise, bytes = std::move(bytes), bounds, maxDecodedBytes] {
        try {
            promise->addResult(decodeBoundedPicture(bytes, bounds, maxDecodedBytes));
        } catch (...) {
            promise->addResult(QImage());
        }
        promise->finish();
    });
    return future;
}

// One load of a key, which every asker meanwhile awaits; they resume as it ends.
struct MediaCache::Load
{
    bool done = false;
    std::optional<QImage> image;
    std::vector<std::coroutine_handle<>> waiters;

    struct Awaiter
    {
        std::shared_ptr<Load> load;
        bool await_ready() const noexcept { return load->done; }
        void await_suspend(std::coroutine_handle<> handle) { load->waiters.push_back(handle); }
        std::optional<QImage> await_resume() const { return load->image; }
    };
};

struct MediaCache::State
{
    struct Entry
    {
        QImage image;
        qint64 bytes = 0;
        std::list<QString>::iterator use;
    };

    qint64 budget = 0;
    qint64 used = 0;
    QHash<QString, Entry> entries;
    std::list<QString> uses; // most recently used first
    QHash<QString, std::shared_ptr<Load>> loading;

    void touch(Entry &entry) { uses.splice(uses.begin(), uses, entry.use); }
    void insert(const QString &key, QImage image)
    {
        remove(key);
        const qint64 bytes = sizeOf(image);
        if (image.isNull() || bytes > budget)
            return;
        while (!uses.empty() && used + bytes > budget)
            remove(uses.back());
        uses.push_front(key);
        entries.insert(key, Entry{std::move(image), bytes, uses.begin()});
        used += bytes;
    }
    void remove(const QString &key)
    {
        const auto found = entries.find(key);
        if (found == entries.end())
            return;
        used -= found->bytes;
        uses.erase(found->use);
        entries.erase(found);
    }
};

MediaCache::MediaCache(qint64 budgetBytes) : m_state(std::make_shared<State>())
{
    m_state->budget = budgetBytes;
}

MediaCache::~MediaCache() = default;

MediaCache &MediaCache::shared()
{
    static MediaCache cache;
    return cache;
}

std::optional<QImage> MediaCache::find(const QString &key)
{
    const auto found = m_state->entries.find(key);
    if (found == m_state->entries.end())
        return std::nullopt;
    m_state->touch(*found);
    return found->image;
}

bool MediaCache::contains(const QString &key) const
{
    return m_state->entries.contains(key);
}

void MediaCache::insert(const QString &key, QImage image)
{
    m_state->insert(key, std::move(image));
}

void MediaCache::remove(const QString &key)
{
    m_state->remove(key);
}

bool MediaCache::isLoading(const QString &key) const
{
    return m_state->loading.contains(key);
}

qint64 MediaCache::budgetBytes() const
{
    return m_state->budget;
}

qint64 MediaCache::usedBytes() const
{
    return m_state->used;
}

int MediaCache::count() const
{
    return int(m_state->entries.size());
}

void MediaCache::clear()
{
    // Loads still running end without keeping what they bring.
    m_state->loading.clear();
    m_state->entries.clear();
    m_state->uses.clear();
    m_state->used = 0;
}

QCoro::Task<std::optional<QImage>> MediaCache::load(QString key, QSize bounds, Fetch fetch)
{
    if (std::optional<QImage> kept = find(key))
        co_return kept;
    std::shared_ptr<Load> loading = m_state->loading.value(key);
    if (!loading) {
        loading = std::make_shared<Load>();
        m_state->loading.insert(key, loading);
        run(m_state, key, bounds, std::move(fetch), loading);
    }
    // The cache's own members are not used after this wait: it may be gone by then.
    Load::Awaiter awaiter{std::move(loading)};
    std::optional<QImage> image = co_await awaiter;
    co_return image;
}

QCoro::Task<void> MediaCache::run(std::weak_ptr<State> state, QString key, QSize bounds, Fetch fetch,
                                  std::shared_ptr<Load> load)
{
    std::optional<QImage> image;
    try {
        auto fetching = fetch();
        const QByteArray bytes = co_await std::move(fetching);
        QFuture<QImage> decoding = decodeBoundedPictureOffThread(bytes, bounds, maxDecodedBytes);
        image = co_await decoding;
    } catch (...) {
        // Not kept: the next load tries again.
    }
    if (const std::shared_ptr<State> live = state.lock()) {
        // A load that clear() let go keeps nothing.
        if (live->loading.value(key) == load) {
            live->loading.remove(key);
            if (image && !image->isNull())
                live->insert(key, *image);
        }
    }
    load->image = std::move(image);
    load->done = true;
    const std::vector<std::coroutine_handle<>> waiters = std::move(load->waiters);
    for (const std::coroutine_handle<> handle : waiters)
        handle.resume();
}

} // namespace ovrel
