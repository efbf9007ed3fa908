#pragma once

#include "core/clock.h"
#include "core/event_stream.h"
#include "features/chat/emoji_views.h"
#include "features/chat_client/emoji_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace ovrel {

class EmojiRepository;
struct SessionGrantInput;

// What the chat screen shows of its smart emoji.
struct EmojiRuntimeState
{
    std::optional<EmojiPreferences> preferences;
    // Kept only while active.
    std::optional<EmojiImageGenerationGrant> sessionGrant;
    bool grantBusy = false;
    // By source turn id: the sticker job shown under that reply.
    std::map<QString, EmojiGenerationState> generations;
    // The turn, candidate asset or job whose emoji action is in flight; one at a time.
    std::optional<QString> actionId;
};

// The smart emoji of one conversation on the chat screen: the preferences and the session image
// grant, the sticker jobs and their event streams, the existing-sticker send, the reviews and the
// cancellations. It asks nothing of the user: the screen confirms first and then calls it. Every
// failure ends in the state and in `message`; no call passes one on.
class EmojiRuntime : public QObject
{
    Q_OBJECT

public:
    // The jobs whose event streams are followed at once. Each stream holds one of the six
    // connections Qt keeps per host; with the reply's own stream, requests keep three.
    static constexpr std::size_t maxJobStreams = 2;

    // Reads the conversation's sticker sends again once one was made; awaited before the message.
    using SendsReload = std::function<QCoro::Task<void>()>;

    EmojiRuntime(std::shared_ptr<EmojiRepository> repository, QString conversationId,
                 std::shared_ptr<const Clock> clock, SendsReload reloadSends, QObject *parent = nullptr);
    // Ends every job stream.
    ~EmojiRuntime() override;

    const EmojiRuntimeState &state() const { return m_state; }
    bool hasGeneration(const QString &turnId) const { return m_state.generations.count(turnId) > 0; }
    // The jobs followed without a stream for now, in the order they came.
    const QList<QString> &waitingJobs() const { return m_waitingJobs; }
    std::size_t jobStreamCount() const { return m_jobStreams.size(); }

    // The preferences, and the session grant when they allow one; a failed read keeps both.
    QCoro::Task<void> load();
    // Reads the preferences unless held; false when they could not be read (and says so).
    QCoro::Task<bool> ensurePreferences();
    // Marks `id` as the emoji action in flight; false while another runs.
    bool beginAction(const QString &id);
    // Creates the job the user confirmed and follows it.
    QCoro::Task<void> createJob(CreateEmojiImageGenerationJobRequest request);
    // Sends the first reviewed sticker that matches the reply.
    QCoro::Task<void> sendExisting(QString turnId);
    // Shows the job under its source turn and follows its events while a stream is free.
    void track(EmojiImageGenerationJob job);
    // A job the service queued during a run: followed when it belongs to that reply.
    QCoro::Task<void> attachQueued(QString jobId, QString turnId);
    QCoro::Task<void> review(EmojiAsset asset, EmojiReviewAction action);
    QCoro::Task<void> cancel(EmojiImageGenerationJob job);
    // None when the grant is open, else the message (also shown).
    QCoro::Task<std::optional<QString>> openGrant(SessionGrantInput input);
    QCoro::Task<void> revokeGrant();
    // Reads the session grant again (its use counts change with every job under it); a failed
    // read keeps it.
    QCoro::Task<void> readGrant();
    // Reads the open jobs that no stream follows, and follows those still open while streams are
    // free: a job whose stream was lost still reaches its end.
    void refreshJobs();

Q_SIGNALS:
    void changed();
    // A text for the screen's snack bar.
    void message(const QString &text);
    // A job reached its end: the transcript follows its end.
    void jobFinished();

private:
    std::map<QString, EmojiGenerationState>::iterator generationOfJob(const QString &jobId);
    void follow(const QString &jobId);
    void endJobStream(const QString &jobId);
    void handleEvent(const EmojiImageGenerationEvent &event);
    QCoro::Task<void> resolve(QString jobId);
    // Reads the waiting jobs, and follows the open ones while streams are free.
    QCoro::Task<void> readWaitingJobs();
    void finishAction();

    std::shared_ptr<EmojiRepository> m_repository;
    QString m_conversationId;
    std::shared_ptr<const Clock> m_clock;
    SendsReload m_reloadSends;
    EmojiRuntimeState m_state;
    std::map<QString, std::unique_ptr<EventStream<EmojiImageGenerationEvent>>> m_jobStreams;
    QList<QString> m_waitingJobs;
    // Open jobs whose stream was lost after one read; read again on the next refresh.
    QList<QString> m_lostJobs;
    bool m_readingWaitingJobs = false;
    bool m_readWaitingJobsAgain = false;
};

} // namespace ovrel
