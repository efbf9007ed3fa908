#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ovrel {

// A release as the update library describes it. The engine reads version, size and notes; the other
// fields travel back unchanged to the download and apply calls.
struct ReleaseDescriptor
{
    QString packageId;
    QString version;
    QString type;
    QString fileName;
    QString sha1;
    QString sha256;
    qint64 size = 0; // the library's size, held at most at 2^63-1
    QString notesMarkdown;
    QString notesHtml;
    // The library's own size, sent back as it came: a clamped size would name a release never offered.
    quint64 nativeSize = 0;
};

struct ReleaseDownloadEvent
{
    std::optional<QString> token; // the install confirmation
};

// Receives one download's events. Called on the event loop, later than the call that started it,
// and never again after onError, onDone or cancel().
struct ReleaseDownloadHandlers
{
    std::function<void(ReleaseDownloadEvent)> onEvent;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
};

class ReleaseDownloadSubscription
{
public:
    virtual ~ReleaseDownloadSubscription() = default;
    // No further handler call; the native download itself is not stopped.
    virtual void cancel() = 0;
};

// What the engine and the start-up factory need of the native update library. The channel is passed
// by its name ("stable" or "beta").
class UpdateLibraryClient
{
public:
    virtual ~UpdateLibraryClient() = default;

    virtual QCoro::Task<void> initialize(QString channel, QUrl feedUrl) = 0;
    virtual QCoro::Task<QString> currentVersion() = 0;
    virtual QCoro::Task<std::optional<ReleaseDescriptor>> latestRelease(QString channel) = 0;
    virtual std::shared_ptr<ReleaseDownloadSubscription>
    downloadReleaseWithPercentage(QString channel, ReleaseDescriptor descriptor,
                                  ReleaseDownloadHandlers handlers) = 0;
    virtual QCoro::Task<void> applyDownloadedAndRestart(QString channel, QString token,
                                                        ReleaseDescriptor descriptor) = 0;
};

} // namespace ovrel
