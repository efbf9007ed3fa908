#include "widgets/markdown/markdown_image_loader.h"

#include "widgets/markdown/markdown_document.h"
#include "widgets/media_cache.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace ovrel {
namespace {

// Decoded pixels above this are refused before any memory is taken for them.
constexpr qint64 maximumDecodedBytes = 96LL * 1024 * 1024;

class NoCookies final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

bool isWebUrl(const QUrl &url)
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// "data:image/<type>[;params];base64," and the payload after it.
std::optional<QStringView> dataImagePayload(QStringView source)
{
    if (!source.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QStringView header = source.mid(5, comma - 5);
    if (!header.startsWith(QLatin1String("image/"), Qt::CaseInsensitive) ||
        !header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive) || header.size() <= 13)
        return std::nullopt;
    return source.mid(comma + 1);
}

std::optional<QByteArray> decodeDataImage(QStringView source)
{
    const std::optional<QStringView> payload = dataImagePayload(source);
    if (!payload)
        return std::nullopt;
    // Base64 grows by a third: refuse a payload that cannot fit before decoding it.
    if (payload->size() > (MarkdownImageLoader::maximumBytes + 2) / 3 * 4)
        return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(payload->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > MarkdownImageLoader::maximumBytes)
        return std::nullopt;
    return decoded.decoded;
}

// One fetch, through its redirects, ending in exactly one call of `done`.
class ImageExchange final : public QObject
{
public:
    using Done = std::function<void(std::optional<QByteArray>)>;

    ImageExchange(QNetworkAccessManager *manager, qint64 maximumBytes, Done done, QObject *parent)
        : QObject(parent), m_manager(manager), m_maximumBytes(maximumBytes), m_done(std::move(done))
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(std::nullopt); });
        m_timer.start(NetworkImageFetcher::timeLimitMilliseconds);
    }

    void send(const QUrl &target, int redirectsLeft)
    {
        QUrl url = target;
        url.setUserInfo(QString()); // credentials never travel with an image request
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setRawHeader("Accept", "image/*");
        m_redirectsLeft = redirectsLeft;
        m_body.clear();
        m_reply = m_manager->get(request);
        m_reply->setParent(this);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &ImageExchange::onHead);
        connect(m_reply, &QNetworkReply::readyRead, this, &ImageExchange::onData);
        connect(m_reply, &QNetworkReply::finished, this, &ImageExchange::onFinished);
    }

private:
    void onHead()
    {
        QNetworkReply *reply = m_reply;
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            return;
        const int status = statusValue.toInt();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const QUrl next =
                reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location"), QUrl::StrictMode));
            dropReply();
            if (m_redirectsLeft <= 0 || !isWebUrl(next)) {
                finish(std::nullopt);
                return;
            }
            send(next, m_redirectsLeft - 1);
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (status != 200 || (length.isValid() && length.toLongLong() > m_maximumBytes))
            finish(std::nullopt);
    }

    void onData()
    {
        m_body += m_reply->readAll();
        if (m_body.size() > m_maximumBytes)
            finish(std::nullopt);
    }

    void onFinished()
    {
        QNetworkReply *reply = m_reply;
        if (reply->error() != QNetworkReply::NoError ||
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
            finish(std::nullopt);
            return;
        }
        m_body += reply->readAll();
        if (m_body.size() > m_maximumBytes) {
            finish(std::nullopt);
            return;
        }
        finish(std::move(m_body));
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }

    void finish(std::optional<QByteArray> body)
    {
        if (!m_done)
            return;
        Done done = std::move(m_done);
        m_done = nullptr;
        m_timer.stop();
        dropReply();
        deleteLater();
        done(std::move(body));
    }

    QNetworkAccessManager *m_manager;
    qint64 m_maximumBytes;
    Done m_done;
    QTimer m_timer;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_body;
    int m_redirectsLeft = 0;
};

} // namespace

ImageSourceKind classifyImageSource(const QString &source)
{
    if (dataImagePayload(source))
        return ImageSourceKind::data;
    if (isWebUrl(QUrl(source, QUrl::StrictMode)))
        return ImageSourceKind::web;
    return ImageSourceKind::refused;
}

NetworkImageFetcher::NetworkImageFetcher(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setCookieJar(new NoCookies(m_manager));
}

NetworkImageFetcher::~NetworkImageFetcher() = default;

void NetworkImageFetcher::fetch(const QUrl &url, qint64 maximumBytes,
                                std::function<void(std::optional<QByteArray>)> done)
{
    start(url, maximumBytes, maximumRedirects, std::move(done));
}

void NetworkImageFetcher::start(const QUrl &url, qint64 maximumBytes, int redirectsLeft,
                                std::function<void(std::optional<QByteArray>)> done)
{
    if (!isWebUrl(url)) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    auto *exchange = new ImageExchange(m_manager, maximumBytes, std::move(done), this);
    exchange->send(url, redirectsLeft);
}

MarkdownImageLoader::MarkdownImageLoader(std::unique_ptr<ImageFetcher> fetcher, QObject *parent)
    : MarkdownImageLoader(std::move(fetcher), &MediaCache::shared(), parent)
{
}

MarkdownImageLoader::MarkdownImageLoader(std::unique_ptr<ImageFetcher> fetcher, MediaCache *cache,
                                         QObject *parent)
    : QObject(parent), m_fetcher(std::move(fetcher)), m_cache(cache)
{
    m_clock.start();
}

MarkdownImageLoader::~MarkdownImageLoader() = default;

MarkdownImageLoader *MarkdownImageLoader::shared()
{
    static QPointer<MarkdownImageLoader> loader;
    if (!loader) {
        QObject *application = QCoreApplication::instance();
        auto *fetcher = new NetworkImageFetcher();
        loader = new MarkdownImageLoader(std::unique_ptr<ImageFetcher>(fetcher), application);
    }
    return loader;
}

QString MarkdownImageLoader::cacheKey(const QString &source)
{
    return QStringLiteral("markdown:") + source;
}

std::optional<QImage> MarkdownImageLoader::decode(const QByteArray &bytes)
{
    QImage image =
        decodeBoundedPicture(bytes, QSize(maximumDecodedSide, maximumDecodedSide), maximumDecodedBytes);
    if (image.isNull())
        return std::nullopt;
    return image;
}

MarkdownImageLoader::State MarkdownImageLoader::request(const QString &source, MarkdownDocument *waiting)
{
    if (m_cache->find(cacheKey(source)))
        return State::ready;
    if (const auto pending = m_pending.find(source); pending != m_pending.end()) {
        if (waiting && !pending->contains(waiting))
            pending->append(waiting);
        return State::pending;
    }
    const ImageSourceKind kind = classifyImageSource(source);
    if (kind == ImageSourceKind::refused)
        return State::failed;
    if (const auto failed = m_failedAt.constFind(source); failed != m_failedAt.cend()) {
        if (m_settlingFailure == source || m_clock.elapsed() - *failed < m_retryDelay)
            return State::failed;
        m_failedAt.erase(failed);
    }
    QList<QPointer<MarkdownDocument>> documents;
    if (waiting)
        documents.append(waiting);
    m_pending.insert(source, documents);
    if (kind == ImageSourceKind::data) {
        std::optional<QByteArray> bytes = decodeDataImage(source);
        if (!bytes) {
            // Settled later, as every other image, so the render under way ends first.
            QPointer<MarkdownImageLoader> self(this);
            QTimer::singleShot(0, this, [self, source] {
                if (self)
                    self->settle(source, std::nullopt);
            });
        } else {
            startDecoding(source, std::move(*bytes));
        }
        return State::pending;
    }
    QPointer<MarkdownImageLoader> self(this);
    m_fetcher->fetch(QUrl(source, QUrl::StrictMode), maximumBytes,
                     [self, source](std::optional<QByteArray> body) {
                         if (!self)
                             return;
                         if (body && body->size() <= maximumBytes)
                             self->startDecoding(source, std::move(*body));
                         else
                             self->settle(source, std::nullopt);
                     });
    return State::pending;
}

void MarkdownImageLoader::startDecoding(const QString &source, QByteArray bytes)
{
    QFuture<QImage> decoding = decodeBoundedPictureOffThread(
        std::move(bytes), QSize(maximumDecodedSide, maximumDecodedSide), maximumDecodedBytes);
    // Back on this thread; nothing when the loader has gone. A watcher the loader owns, not
    // QFuture::then with the loader as context: Qt 6.4 asserts that context is still alive when the
    // decoding ends.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, source] {
        watcher->deleteLater();
        QImage image;
        if (watcher->future().isValid() && watcher->future().resultCount() > 0)
            image = watcher->future().result();
        settle(source, image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image)));
    });
    watcher->setFuture(decoding);
}

std::optional<QImage> MarkdownImageLoader::image(const QString &source) const
{
    return m_cache->find(cacheKey(source));
}

void MarkdownImageLoader::settle(const QString &source, std::optional<QImage> image)
{
    const auto found = m_pending.find(source);
    if (found == m_pending.end())
        return;
    const QList<QPointer<MarkdownDocument>> waiting = std::move(*found);
    m_pending.erase(found);
    if (image)
        m_cache->insert(cacheKey(source), std::move(*image));
    else
        m_failedAt.insert(source, m_clock.elapsed());
    if (!image)
        m_settlingFailure = source;
    for (const QPointer<MarkdownDocument> &document : waiting)
        if (document)
            document->rerender();
    m_settlingFailure.reset();
    Q_EMIT imageSettled(source);
}

} // namespace ovrel

#include "moc_markdown_image_loader.cpp"
