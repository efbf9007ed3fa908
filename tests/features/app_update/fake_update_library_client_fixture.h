/*
 * Stands in for the native update library so that a test decides what it answers, when it answers
 * and whether it fails. Initialise, query and apply calls are recorded first, then held if their
 * gate is set, and only then answered from the fields or made to throw. Downloads work the other
 * way round: the fake keeps the handlers it was given, and the test pushes events, an error or the
 * end through them.
 */
#pragma once

#include "features/app_update/update_library_client.h"
#include "support/task_runner.h"

#include <QUrl>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ovrel::test {

// A native download that the test drives: it hands the engine events, an error or the end.
class FakeDownload final : public ReleaseDownloadSubscription
{
public:
    FakeDownload(QString channel, ReleaseDescriptor descriptor, ReleaseDownloadHandlers handlers)
        : channel(std::move(channel)), descriptor(std::move(descriptor)), m_handlers(std::move(handlers))
    {
    }

    // Cancelling only sets the flag. From then on event(), done() and fail() return without
    // reaching the handlers.
    void cancel() override { cancelled = true; }

    void event(std::optional<QString> token = std::nullopt)
    {
        if (!cancelled)
            m_handlers.onEvent(ReleaseDownloadEvent{std::move(token)});
    }
    void done()
    {
        if (!cancelled)
            m_handlers.onDone();
    }
    void fail(const char *message = "native failure")
    {
        if (!cancelled)
            m_handlers.onError(std::make_exception_ptr(std::runtime_error(message)));
    }

    QString channel;
    ReleaseDescriptor descriptor;
    bool cancelled = false;

private:
    ReleaseDownloadHandlers m_handlers;
};

struct ApplyCall
{
    QString channel;
    QString token;
    ReleaseDescriptor descriptor;
};

// The native update client, answered by the test.
class FakeUpdateLibraryClient final : public UpdateLibraryClient
{
public:
    QCoro::Task<void> initialize(QString channel, QUrl feedUrl) override
    {
        initializeCalls.push_back({channel, feedUrl.toString()});
        // The call is already recorded when it waits here, so a test can inspect it while the gate
        // is shut. A null gate means no wait, and the failure flag is read after the gate opens.
        if (initializeGate)
            co_await initializeGate->wait();
        if (initializeFails)
            throw std::runtime_error("initialize failed");
    }
    QCoro::Task<QString> currentVersion() override
    {
        if (versionFails)
            throw std::runtime_error("no version");
        co_return QString(version);
    }
    QCoro::Task<std::optional<ReleaseDescriptor>> latestRelease(QString channel) override
    {
        latestCalls.push_back(channel);
        if (latestGate)
            co_await latestGate->wait();
        if (latestFails)
            throw std::runtime_error("query failed");
        // An empty `latest` is the answer for "no release". It is copied, so the next query gets
        // the same answer until the test changes it.
        co_return std::optional<ReleaseDescriptor>(latest);
    }
    std::shared_ptr<ReleaseDownloadSubscription>
    downloadReleaseWithPercentage(QString channel, ReleaseDescriptor descriptor,
                                  ReleaseDownloadHandlers handlers) override
    {
        auto download = std::make_shared<FakeDownload>(channel, descriptor, std::move(handlers));
        // The caller and the test share this one object, so a cancel by the engine shows in
        // `downloads`.
        downloads.push_back(download);
        return download;
    }
    QCoro::Task<void> applyDownloadedAndRestart(QString channel, QString token,
                                                ReleaseDescriptor descriptor) override
    {
        applyCalls.push_back({channel, token, descriptor});
        if (applyGate)
            co_await applyGate->wait();
        if (applyFails)
            throw std::runtime_error("apply failed");
    }

    std::optional<ReleaseDescriptor> latest;
    bool latestFails = false;
    std::shared_ptr<Gate> latestGate;
    bool applyFails = false;
    std::shared_ptr<Gate> applyGate;
    bool initializeFails = false;
    std::shared_ptr<Gate> initializeGate;
    bool versionFails = false;
    QString version = QStringLiteral("0.9.0+3");

    std::vector<std::pair<QString, QString>> initializeCalls;
    std::vector<QString> latestCalls;
    std::vector<std::shared_ptr<FakeDownload>> downloads;
    std::vector<ApplyCall> applyCalls;
};

// The file name and hashes are the same for every version, so two samples differ at most in
// version, size and notes.
inline ReleaseDescriptor sampleDescriptor(QString version = QStringLiteral("1.0.0+4"), qint64 size = 1536,
                                          QString notes = QStringLiteral("修复问题\n新增功能"))
{
    ReleaseDescriptor d;
    d.packageId = QStringLiteral("OvrelChat");
    d.version = std::move(version);
    d.type = QStringLiteral("Full");
    d.fileName = QStringLiteral("OvrelChat-1.0.0-full.nupkg");
    d.sha1 = QStringLiteral("sha1");
    d.sha256 = QStringLiteral("sha256");
    d.size = size;
    // A negative size wraps round here: -1 becomes 2^64-1.
    d.nativeSize = static_cast<quint64>(size);
    d.notesMarkdown = std::move(notes);
    d.notesHtml = QStringLiteral("<p>notes</p>");
    return d;
}

} // namespace ovrel::test
