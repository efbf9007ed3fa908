#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ovrel {

class MarkdownDocument;
class MediaCache;

enum class ImageSourceKind
{
    web,     // http or https with a host
    data,    // data:image/...;base64,...
    refused, // anything else: files, paths, resources, other schemes, other data
};

ImageSourceKind classifyImageSource(const QString &source);

// Fetches the body of one web image.
class ImageFetcher
{
public:
    virtual ~ImageFetcher() = default;
    // Calls `done` once, later and on this thread, with the body or with none on any failure
    // (including a body above `maximumBytes`).
    virtual void fetch(const QUrl &url, qint64 maximumBytes,
                       std::function<void(std::optional<QByteArray>)> done) = 0;
};

// The fetcher of the running program: its own network access manager without cookies or
// credentials, redirects followed by hand and only to http(s), the size limit kept while reading.
class NetworkImageFetcher final : public QObject, public ImageFetcher
{
    Q_OBJECT

public:
    explicit NetworkImageFetcher(QObject *parent = nullptr);
    ~NetworkImageFetcher() override;
    void fetch(const QUrl &url, qint64 maximumBytes,
               std::function<void(std::optional<QByteArray>)> done) override;

    static constexpr int maximumRedirects = 5;
    static constexpr int timeLimitMilliseconds = 30000;

private:
    void start(const QUrl &url, qint64 maximumBytes, int redirectsLeft,
               std::function<void(std::optional<QByteArray>)> done);

    QNetworkAccessManager *m_manager;
};

// The images of rendered message text, in the media cache under "markdown:" and their source: web
// images fetched, data images taken from the text itself, both decoded on a pool thread and kept
// while the cache has room for them. Documents that showed an image's alternative text while it was
// on its way are rendered again when it settles. A failure is not kept: the source stays failed for
// `retryDelay` (so that the renders meanwhile do not fetch it again), and the next render after
// that tries once more.
class MarkdownImageLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 maximumBytes = 8 * 1024 * 1024;
    // Decoded images wider or taller than this are scaled down as they are read: wider than any text
    // column, at twice its pixels.
    static constexpr int maximumDecodedSide = 1600;
    static constexpr int defaultRetryDelayMilliseconds = 10000;

    enum class State
    {
        pending,
        ready,
        failed
    };

    // Keeps its images in the program's media cache.
    explicit MarkdownImageLoader(std::unique_ptr<ImageFetcher> fetcher, QObject *parent = nullptr);
    // Keeps them in `cache` (tests), which must outlive the loader.
    MarkdownImageLoader(std::unique_ptr<ImageFetcher> fetcher, MediaCache *cache, QObject *parent = nullptr);
    ~MarkdownImageLoader() override;

    // The program's one loader, over the network; it lives as long as the application object.
    static MarkdownImageLoader *shared();

    // The source's state; a web source seen for the first time starts its fetch, and `waiting`
    // (when given) is rendered again once a pending source settles.
    State request(const QString &source, MarkdownDocument *waiting);
    // The decoded image of a ready source.
    std::optional<QImage> image(const QString &source) const;
    void setRetryDelay(int milliseconds) { m_retryDelay = milliseconds; }
    // The media cache's key of a source.
    static QString cacheKey(const QString &source);

    // Reads an image from bytes with the decoder's allocation limit; none when it cannot be read.
    static std::optional<QImage> decode(const QByteArray &bytes);

Q_SIGNALS:
    void imageSettled(const QString &source);

private:
    void startDecoding(const QString &source, QByteArray bytes);
    void settle(const QString &source, std::optional<QImage> image);

    std::unique_ptr<ImageFetcher> m_fetcher;
    MediaCache *m_cache;
    // The documents waiting for each source on its way.
    QHash<QString, QList<QPointer<MarkdownDocument>>> m_pending;
    // When each source failed, on m_clock; dropped as it is tried again.
    QHash<QString, qint64> m_failedAt;
    QElapsedTimer m_clock;
    int m_retryDelay = defaultRetryDelayMilliseconds;
    // The failed source whose documents are being rendered again: failed for them, whatever the delay.
    std::optional<QString> m_settlingFailure;
};

} // namespace ovrel
