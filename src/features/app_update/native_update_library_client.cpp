#include "features/app_update/native_update_library_client.h"

#include "features/app_update/update_library_binding.h"

#include <QCoreApplication>
#include <QDir>
#include <limits>

namespace ovrel {
namespace {

class StreamSubscription final : public ReleaseDownloadSubscription
{
public:
    explicit StreamSubscription(std::shared_ptr<UpdateEventStream> stream) : m_stream(std::move(stream)) {}
    ~StreamSubscription() override { m_stream->cancel(); }
    void cancel() override { m_stream->cancel(); }

private:
    std::shared_ptr<UpdateEventStream> m_stream;
};

} // namespace

QString NativeUpdateLibraryClient::libraryFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("ovrel_update.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libovrel_update.dylib");
#else
    return QStringLiteral("libovrel_update.so");
#endif
}

QString NativeUpdateLibraryClient::defaultLibraryPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(libraryFileName());
}

NativeUpdateLibraryClient::NativeUpdateLibraryClient(QString libraryPath)
    : NativeUpdateLibraryClient(std::move(libraryPath), &UpdateLibraryBinding::process())
{
}

NativeUpdateLibraryClient::NativeUpdateLibraryClient(QString libraryPath, UpdateLibraryBinding *binding)
    : m_libraryPath(std::move(libraryPath)), m_binding(binding)
{
}

ReleaseDescriptor NativeUpdateLibraryClient::descriptorOf(const ReleaseAsset &asset)
{
    constexpr quint64 largest = static_cast<quint64>(std::numeric_limits<qint64>::max());
    ReleaseDescriptor d;
    d.packageId = asset.packageId;
    d.version = asset.version;
    d.type = asset.type;
    d.fileName = asset.fileName;
    d.sha1 = asset.sha1;
    d.sha256 = asset.sha256;
    d.size = static_cast<qint64>(std::min(asset.size, largest));
    d.notesMarkdown = asset.notesMarkdown;
    d.notesHtml = asset.notesHtml;
    d.nativeSize = asset.size;
    return d;
}

UpdateAssetIdentity NativeUpdateLibraryClient::identityOf(const ReleaseDescriptor &d)
{
    return UpdateAssetIdentity{d.packageId, d.version,    d.type,          d.fileName, d.sha1,
                               d.sha256,    d.nativeSize, d.notesMarkdown, d.notesHtml};
}

QCoro::Task<void> NativeUpdateLibraryClient::initialize(QString channel, QUrl feedUrl)
{
    co_await m_binding->initializeUpdater(m_libraryPath, channel, feedUrl.toString(QUrl::FullyEncoded));
}

QCoro::Task<QString> NativeUpdateLibraryClient::currentVersion()
{
    const QString version = co_await m_binding->currentVersion();
    co_return version;
}

QCoro::Task<std::optional<ReleaseDescriptor>> NativeUpdateLibraryClient::latestRelease(QString channel)
{
    const std::optional<UpdateInfo> info = co_await m_binding->getLatestUpdateInfo(channel, false);
    if (!info)
        co_return std::nullopt;
    co_return descriptorOf(info->targetAsset);
}

std::shared_ptr<ReleaseDownloadSubscription>
NativeUpdateLibraryClient::downloadReleaseWithPercentage(QString channel, ReleaseDescriptor descriptor,
                                                         ReleaseDownloadHandlers handlers)
{
    auto stream = m_binding->checkAndDownloadUpdatesWithProgress(identityOf(descriptor), channel, false);
    UpdateEventStream::Handlers mapped;
    mapped.onEvent = [onEvent = std::move(handlers.onEvent)](UpdateDownloadEvent event) {
        onEvent(ReleaseDownloadEvent{std::move(event.token)});
    };
    mapped.onError = std::move(handlers.onError);
    mapped.onDone = std::move(handlers.onDone);
    stream->listen(std::move(mapped));
    return std::make_shared<StreamSubscription>(std::move(stream));
}

QCoro::Task<void> NativeUpdateLibraryClient::applyDownloadedAndRestart(QString channel, QString token,
                                                                       ReleaseDescriptor descriptor)
{
    co_await m_binding->updateAndRestart(token, identityOf(descriptor), channel, false);
}

} // namespace ovrel
