#pragma once

#include "features/app_update/update_codec.h"
#include "features/app_update/update_library_client.h"

namespace ovrel {

class UpdateLibraryBinding;

// The update library client over the process's binding. Holds nothing but where the library is.
class NativeUpdateLibraryClient final : public UpdateLibraryClient
{
public:
    // The library's file name beside the executable.
    static QString libraryFileName();
    // The absolute path of the library in the executable's folder.
    static QString defaultLibraryPath();

    explicit NativeUpdateLibraryClient(QString libraryPath = defaultLibraryPath());
    NativeUpdateLibraryClient(QString libraryPath, UpdateLibraryBinding *binding);

    QCoro::Task<void> initialize(QString channel, QUrl feedUrl) override;
    QCoro::Task<QString> currentVersion() override;
    QCoro::Task<std::optional<ReleaseDescriptor>> latestRelease(QString channel) override;
    std::shared_ptr<ReleaseDownloadSubscription>
    downloadReleaseWithPercentage(QString channel, ReleaseDescriptor descriptor,
                                  ReleaseDownloadHandlers handlers) override;
    QCoro::Task<void> applyDownloadedAndRestart(QString channel, QString token,
                                                ReleaseDescriptor descriptor) override;

    static ReleaseDescriptor descriptorOf(const ReleaseAsset &asset);
    static UpdateAssetIdentity identityOf(const ReleaseDescriptor &descriptor);

private:
    QString m_libraryPath;
    UpdateLibraryBinding *m_binding;
};

} // namespace ovrel
