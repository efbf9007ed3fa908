#pragma once

#include "features/app_update/update_codec.h"
#include "features/app_update/update_library_abi.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLibrary;

namespace ovrel {

// The three entries of an opened update library.
struct UpdateLibraryApi
{
    OvrelUpdateContentHashFunction contentHash = nullptr;
    OvrelUpdateSetPostFunction setPost = nullptr;
    OvrelUpdateDispatchFunction dispatch = nullptr;
};

// The events of one download, as the library posts them. Events posted before listen() wait for it;
// the stream ends with onDone or onError, and cancel() or the end closes its channel.
class UpdateEventStream
{
public:
    struct Handlers
    {
        std::function<void(UpdateDownloadEvent)> onEvent;
        std::function<void(std::exception_ptr)> onError;
        std::function<void()> onDone;
    };

    virtual ~UpdateEventStream() = default;
    virtual void listen(Handlers handlers) = 0;
    virtual void cancel() = 0;
};

// The program's side of the update library: opens it, checks that it speaks this interface, runs
// its initialiser, and calls its functions through the codec. One per process (process()); it is
// loaded at most once and never unloaded.
class UpdateLibraryBinding
{
public:
    UpdateLibraryBinding();
    UpdateLibraryBinding(const UpdateLibraryBinding &) = delete;
    UpdateLibraryBinding &operator=(const UpdateLibraryBinding &) = delete;

    static UpdateLibraryBinding &process();

    bool isLoaded() const { return m_state == State::loaded; }

    // Loads the library at the absolute `libraryPath`, then initialises the updater.
    QCoro::Task<void> initializeUpdater(QString libraryPath, QString channel, QString feedUrl);
    // Loads over entries already at hand (an in-process library).
    QCoro::Task<void> attach(UpdateLibraryApi api);

    QCoro::Task<QString> currentVersion();
    QCoro::Task<std::optional<UpdateInfo>> getLatestUpdateInfo(std::optional<QString> channel,
                                                               std::optional<bool> flag);
    QCoro::Task<void> initUpdater(QString feedUrl, std::optional<QString> channel, bool flag);
    std::shared_ptr<UpdateEventStream> checkAndDownloadUpdatesWithProgress(UpdateAssetIdentity identity,
                                                                           std::optional<QString> channel,
                                                                           std::optional<bool> flag);
    QCoro::Task<void> updateAndRestart(QString token, UpdateAssetIdentity identity,
                                       std::optional<QString> channel, std::optional<bool> flag);

private:
    enum class State
    {
        notLoaded,
        loading,
        loaded,
        failed
    };

    QCoro::Task<void> load(QString libraryPath);
    void requireLoaded() const;
    // Dispatches one call and waits for its one answer; the success payload comes back.
    QCoro::Task<QByteArray> call(int functionId, QByteArray arguments);

    State m_state = State::notLoaded;
    UpdateLibraryApi m_api;
    QLibrary *m_library = nullptr; // never unloaded
};

} // namespace ovrel
