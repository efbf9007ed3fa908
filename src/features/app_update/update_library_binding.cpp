/*
 * Loads the native update library and turns its callback interface into awaitable calls and an
 * event stream. A call opens a reply channel, dispatches with that channel's id and suspends; the
 * library's post is copied, queued to the event loop and routed by id to the waiting coroutine.
 * Downloads use a second channel for their events, which stays open until an end, an error or a
 * cancel. Loading must finish first: resolve the entries, compare the content hash, install the
 * post callback, then run the library's initialiser.
 */
#include "features/app_update/update_library_binding.h"

#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <coroutine>
#include <deque>
#include <limits>
#include <unordered_map>

namespace ovrel {
namespace {

UpdateLibraryException stateError(const QString &message)
{
    return UpdateLibraryException(UpdateLibraryException::Kind::state, message);
}

// The open reply channels of the process, on the event loop. What the library posts is copied on its
// thread and queued here; posts to a channel that is closed, or was never opened, are dropped, and
// posts to a channel nobody listens to yet wait in order.
class ReplyChannels : public QObject
{
public:
    using Listener = std::function<void(QByteArray)>;

    static ReplyChannels *instance();

    qint64 open()
    {
        // Ids only count up and are not reused, so a late post for a closed channel cannot land in
        // a newer one.
        const qint64 id = m_next++;
        m_channels.emplace(id, Channel{});
        return id;
    }
    void listen(qint64 id, Listener listener)
    {
        auto found = m_channels.find(id);
        if (found == m_channels.end())
            return;
        found->second.listener = std::move(listener);
        // Waiting posts reach the listener on the next turn, never inside this call.
        QMetaObject::invokeMethod(
            this, [this, id] { flush(id); }, Qt::QueuedConnection);
    }
    void close(qint64 id) { m_channels.erase(id); }
    // Goes through the pending queue even when a listener is present, so a new post cannot
    // overtake older ones that still wait.
    void deliver(qint64 id, QByteArray bytes)
    {
        auto found = m_channels.find(id);
        if (found == m_channels.end())
            return;
        found->second.pending.push_back(std::move(bytes));
        flush(id);
    }

private:
    struct Channel
    {
        std::deque<QByteArray> pending;
        Listener listener;
    };

    void flush(qint64 id)
    {
        for (;;) {
            // Looked up again on each round, because the listener may have closed this channel or
            // opened others, and either can invalidate an earlier iterator.
            auto found = m_channels.find(id);
            if (found == m_channels.end() || !found->second.listener || found->second.pending.empty())
                return;
            // Taken off the queue before the listener runs, so a nested flush cannot deliver the
            // same post twice.
            QByteArray bytes = std::move(found->second.pending.front());
            found->second.pending.pop_front();
            // A copy: the listener may close its own channel.
            Listener listener = found->second.listener;
            listener(std::move(bytes));
        }
    }

    std::unordered_map<qint64, Channel> m_channels;
    qint64 m_next = 1;
};

std::atomic<ReplyChannels *> channelsReceiver{nullptr};

ReplyChannels *ReplyChannels::instance()
{
    // Created on the event loop's thread on first use, and kept to the end of the process: the
    // library may post at any time.
    static ReplyChannels *channels = [] {
        auto *created = new ReplyChannels;
        // The release store pairs with the acquire load in postFromLibrary, so a library thread
        // that sees the pointer also sees the finished object.
        channelsReceiver.store(created, std::memory_order_release);
        return created;
    }();
    return channels;
}

// Called by the library, from any thread.
void postFromLibrary(int64_t channel, const uint8_t *bytes, size_t length)
{
    ReplyChannels *receiver = channelsReceiver.load(std::memory_order_acquire);
    if (!receiver || length > static_cast<size_t>(std::numeric_limits<qsizetype>::max()))
        return;
    // `bytes` is read only when the length is above zero, and copied here because the library's
    // buffer need not outlive this call.
    QByteArray copy = length
                          ? QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length))
                          : QByteArray();
    // Queued even when the library posts from the event loop's own thread. The channel map is
    // therefore touched on one thread only and needs no lock, and a reply cannot arrive inside
    // dispatch.
    QMetaObject::invokeMethod(
        receiver, [receiver, channel, copy] { receiver->deliver(channel, copy); }, Qt::QueuedConnection);
}

// Meeting point of a reply and the coroutine that wants it. The listener and the coroutine share
// it, so it outlives whichever lets go first.
struct ReplySlot
{
    std::optional<QByteArray> reply;
    std::coroutine_handle<> waiter;
};

struct ReplyAwaiter
{
    ReplySlot *slot;
    bool await_ready() const noexcept { return slot->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { slot->waiter = handle; }
    void await_resume() const noexcept {}
};

// Dispatches one call and waits for the one buffer its reply channel receives.
QCoro::Task<QByteArray> rawCall(UpdateLibraryApi api, int functionId, QByteArray arguments)
{
    ReplyChannels *channels = ReplyChannels::instance();
    auto slot = std::make_shared<ReplySlot>();
    const qint64 id = channels->open();
    // The listener is in place before dispatch. It closes its channel first, so a second post for
    // this call is dropped, and resumes the coroutine last, when the reply is already stored.
    channels->listen(id, [slot, channels, id](QByteArray reply) {
        channels->close(id);
        slot->reply = std::move(reply);
        if (auto waiter = std::exchange(slot->waiter, {}))
            waiter.resume();
    });
    // `arguments` lives in the coroutine frame, and the library copies it before dispatch returns.
    api.dispatch(functionId, id, reinterpret_cast<const uint8_t *>(arguments.constData()),
                 static_cast<size_t>(arguments.size()));
    ReplyAwaiter awaiter{slot.get()};
    co_await awaiter;
    co_return QByteArray(*slot->reply);
}

// One download's events. It ends once, through an end tag, an error, a cancel or its destruction,
// and ending closes the channel. The channel's listener holds only a weak reference, so an open
// channel does not keep an abandoned stream alive.
class ChannelEventStream final : public UpdateEventStream,
                                 public std::enable_shared_from_this<ChannelEventStream>
{
public:
    explicit ChannelEventStream(qint64 channel) : m_channel(channel) {}
    ~ChannelEventStream() override
    {
        if (!m_ended)
            ReplyChannels::instance()->close(m_channel);
    }

    void listen(Handlers handlers) override
    {
        m_handlers = std::move(handlers);
        std::weak_ptr<ChannelEventStream> weak = weak_from_this();
        ReplyChannels::instance()->listen(m_channel, [weak](QByteArray bytes) {
            if (auto stream = weak.lock())
                stream->receive(bytes);
        });
        // The call failed before anyone listened. The stored error is delivered on a later turn,
        // so the handler does not run inside listen().
        if (m_pendingError)
            QTimer::singleShot(0, [weak] {
                if (auto stream = weak.lock())
                    stream->fail(stream->m_pendingError);
            });
    }

    void cancel() override
    {
        if (!m_ended)
            end();
        // Cleared even after the stream has ended, which releases whatever the handlers captured.
        m_handlers = Handlers{};
    }

    // The call that started the download failed.
    void callFailed(std::exception_ptr error)
    {
        if (m_ended)
            return;
        // Without an error handler the failure is kept for a later listen() instead of being lost.
        if (m_handlers.onError)
            fail(error);
        else
            m_pendingError = error;
    }

private:
    void end()
    {
        m_ended = true;
        ReplyChannels::instance()->close(m_channel);
    }

    void fail(std::exception_ptr error)
    {
        if (m_ended)
            return;
        // Ended before the handler runs, so a handler that cancels or causes another failure finds
        // nothing left to end.
        end();
        // A copy, since the handler may call cancel(), which clears m_handlers while it is still
        // running.
        if (auto onError = m_handlers.onError)
            onError(error);
    }

    void receive(const QByteArray &bytes)
    {
        if (m_ended)
            return;
        // The end tag is normal on an event channel, but successPayload treats it as an error, so
        // it is handled first. An empty post falls through and fails the stream as `malformed`.
        if (!bytes.isEmpty() && bytes.at(0) == OVREL_UPDATE_TAG_END) {
            end();
            if (auto onDone = m_handlers.onDone)
                onDone();
            return;
        }
        std::optional<UpdateDownloadEvent> event;
        // Only decoding is inside the try. An exception thrown by the event handler is not
        // mistaken for a bad message.
        try {
            UpdateCodecReader reader(successPayload(bytes));
            event = reader.downloadEvent();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (auto onEvent = m_handlers.onEvent)
            onEvent(*event);
    }

    qint64 m_channel;
    bool m_ended = false;
    Handlers m_handlers;
    std::exception_ptr m_pendingError;
};

// The caller drops this task, so a failure has to be caught here and passed to the stream, if it
// still exists. A successful answer needs no action, because the stream learns of its end from its
// own channel.
QCoro::Task<void> watchDownloadCall(std::weak_ptr<ChannelEventStream> stream, QCoro::Task<QByteArray> call)
{
    try {
        co_await std::move(call);
    } catch (...) {
        if (auto alive = stream.lock())
            alive->callFailed(std::current_exception());
    }
}

} // namespace

UpdateLibraryBinding::UpdateLibraryBinding()
{
    // Creates the channels together with the binding, on the thread that constructs it, before the
    // library can post.
    ReplyChannels::instance();
}

UpdateLibraryBinding &UpdateLibraryBinding::process()
{
    // Never deleted, so the library and its callback stay in place until the process exits.
    static UpdateLibraryBinding *binding = new UpdateLibraryBinding;
    return *binding;
}

QCoro::Task<void> UpdateLibraryBinding::initializeUpdater(QString libraryPath, QString channel,
                                                          QString feedUrl)
{
    co_await load(std::move(libraryPath));
    co_await initUpdater(std::move(feedUrl), std::move(channel), false);
}

QCoro::Task<void> UpdateLibraryBinding::load(QString libraryPath)
{
    if (m_state != State::notLoaded)
        throw stateError(QStringLiteral("The update library is already loaded."));
    // A bare name would have the loader search the working folder and PATH.
    if (!QFileInfo(libraryPath).isAbsolute())
        throw UpdateLibraryException(UpdateLibraryException::Kind::load,
                                     QStringLiteral("The update library's path is not absolute: ") +
                                         libraryPath);
    // A load refused for its content hash leaves the library open; a second attempt starts afresh.
    delete std::exchange(m_library, nullptr);
    auto *library = new QLibrary(libraryPath);
    if (!library->load()) {
        const QString reason = library->errorString();
        delete library;
        throw UpdateLibraryException(UpdateLibraryException::Kind::load, reason);
    }
    UpdateLibraryApi api;
    api.contentHash =
        reinterpret_cast<OvrelUpdateContentHashFunction>(library->resolve(OVREL_UPDATE_SYMBOL_CONTENT_HASH));
    api.setPost =
        reinterpret_cast<OvrelUpdateSetPostFunction>(library->resolve(OVREL_UPDATE_SYMBOL_SET_POST));
    api.dispatch =
        reinterpret_cast<OvrelUpdateDispatchFunction>(library->resolve(OVREL_UPDATE_SYMBOL_DISPATCH));
    if (!api.contentHash || !api.setPost || !api.dispatch) {
        delete library;
        throw UpdateLibraryException(UpdateLibraryException::Kind::load,
                                     QStringLiteral("The update library lacks an entry: ") + libraryPath);
    }
    // Stored before attach(), so a library refused there is still owned and the next attempt can
    // delete it.
    m_library = library;
    co_await attach(api);
}

QCoro::Task<void> UpdateLibraryBinding::attach(UpdateLibraryApi api)
{
    if (m_state != State::notLoaded)
        throw stateError(QStringLiteral("The update library is already loaded."));
    const quint32 hash = api.contentHash();
    // A mismatch leaves the state at `notLoaded`, so load() may be tried again. Nothing but the
    // hash function has been called by then.
    if (hash != OVREL_UPDATE_CONTENT_HASH)
        throw stateError(QStringLiteral("The update library's content hash is 0x%1, this program's 0x%2.")
                             .arg(hash, 8, 16, QLatin1Char('0'))
                             .arg(OVREL_UPDATE_CONTENT_HASH, 8, 16, QLatin1Char('0')));
    m_api = api;
    // Set before the first suspension, so a second load or attach during the initialiser is
    // refused.
    m_state = State::loading;
    // Must precede the first dispatch, whose answer arrives through this callback.
    m_api.setPost(&postFromLibrary);
    QByteArray reply;
    try {
        // Uses rawCall because call() would refuse while the state is still `loading`. From here
        // on a failure is final: `failed` permits neither calls nor another load.
        reply = co_await rawCall(m_api, OVREL_UPDATE_FN_INIT_APP, QByteArray());
    } catch (...) {
        m_state = State::failed;
        throw;
    }
    if (reply.isEmpty() || reply.at(0) != OVREL_UPDATE_TAG_SUCCESS) {
        m_state = State::failed;
        // The raw bytes are shown in hex with the tag first, so a crash reply starts with 03; an
        // empty reply shows nothing after the colon.
        throw UpdateLibraryException(UpdateLibraryException::Kind::initFailed,
                                     QStringLiteral("The update library's initialiser failed: ") +
                                         QString::fromLatin1(reply.toHex(' ')));
    }
    m_state = State::loaded;
}

void UpdateLibraryBinding::requireLoaded() const
{
    if (m_state != State::loaded)
        throw stateError(QStringLiteral("The update library is not loaded."));
}

QCoro::Task<QByteArray> UpdateLibraryBinding::call(int functionId, QByteArray arguments)
{
    // Checked inside the coroutine, so a missing library is reported when the task is awaited.
    requireLoaded();
    const QByteArray reply = co_await rawCall(m_api, functionId, std::move(arguments));
    // The payload is a view into `reply`, which ends with this coroutine, so it is copied out.
    co_return successPayload(reply).toByteArray();
}

QCoro::Task<QString> UpdateLibraryBinding::currentVersion()
{
    const QByteArray payload = co_await call(OVREL_UPDATE_FN_CURRENT_VERSION, QByteArray());
    UpdateCodecReader reader(payload);
    co_return reader.text();
}

QCoro::Task<std::optional<UpdateInfo>>
UpdateLibraryBinding::getLatestUpdateInfo(std::optional<QString> channel, std::optional<bool> flag)
{
    const QByteArray payload =
        co_await call(OVREL_UPDATE_FN_GET_LATEST, encodeGetLatestArguments(channel, flag));
    UpdateCodecReader reader(payload);
    // A leading zero byte means there is no update info and gives nullopt; otherwise the info
    // follows it in the same payload.
    co_return reader.optional<UpdateInfo>([&reader] { return reader.updateInfo(); });
}

QCoro::Task<void> UpdateLibraryBinding::initUpdater(QString feedUrl, std::optional<QString> channel,
                                                    bool flag)
{
    co_await call(OVREL_UPDATE_FN_INIT_UPDATER, encodeInitUpdaterArguments(feedUrl, channel, flag));
}

std::shared_ptr<UpdateEventStream> UpdateLibraryBinding::checkAndDownloadUpdatesWithProgress(
    UpdateAssetIdentity identity, std::optional<QString> channel, std::optional<bool> flag)
{
    // This function is not a coroutine, so the exception goes straight to the caller and no
    // channel is opened.
    requireLoaded();
    ReplyChannels *channels = ReplyChannels::instance();
    // Opened before the call starts, so events posted before the caller listens wait in the
    // channel.
    const qint64 events = channels->open();
    auto stream = std::make_shared<ChannelEventStream>(events);
    const QByteArray arguments =
        encodeCheckAndDownloadArguments(QString::number(events), identity, channel, flag);
    watchDownloadCall(stream, call(OVREL_UPDATE_FN_CHECK_AND_DOWNLOAD, arguments));
    return stream;
}

QCoro::Task<void> UpdateLibraryBinding::updateAndRestart(QString token, UpdateAssetIdentity identity,
                                                         std::optional<QString> channel,
                                                         std::optional<bool> flag)
{
    // Awaited although the answer carries no data, so that a failure reported by the library
    // reaches the caller.
    co_await call(OVREL_UPDATE_FN_UPDATE_AND_RESTART,
                  encodeUpdateAndRestartArguments(token, identity, channel, flag));
}

} // namespace ovrel
