/*
 * Builds the home page over fake conversation, persona, AI and sync collaborators, each prepared
 * for the state that the page name asks for. The name is handed to the script functions, which
 * answer, fail or leave a request open accordingly; the full state is what remains when no special
 * name matches. Everything is scripted before the sync coordinator starts and the page is made, so
 * the first requests already meet the right answers. The collaborators are static and the clock is
 * fixed, which keeps them valid for the page's whole life and its dates the same in each run.
 */
#pragma once

// The home page for render_page, with clients that answer at once from sample data.
// Pages: home-loading, home-full, home-empty, home-failed (every section's failure), home-offline
// (no sync service answers: the retry is offered).

#include "core/async.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/home/home_page.h"
#include "features/sync/memory_outbox_store.h"
#include "features/sync/sync_coordinator.h"
#include "navigation/navigator.h"
#include "sample_ai_services.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_persona_repository.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <variant>

namespace ovrel::render {

namespace home_sample {

using Pending = NeverAnswered;

// Being marked as not returning, it can end a function that has a return type without a value
// being made up.
[[noreturn]] inline void unused()
{
    throw std::logic_error("not read by the home page");
}

// The hour is taken as local time and then turned to UTC, so a view that turns it back shows the
// same hour in whatever zone the machine is: at(15, 9, 7) reads 09:07.
inline QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone::systemTimeZone()).toUTC();
}

} // namespace home_sample

// The recent conversations and the personas of the page named `mode`, answered at once; the
// loading page's are never answered.
inline void scriptHomeLists(test::FakeConversationRepository &conversations,
                            test::FakePersonaRepository &personas, const QString &mode)
{
    // The name is captured by value because the script stays in the repository after this function
    // has returned.
    conversations.listConversationsCalls.script = [mode](test::PendingCall<QList<Conversation>> &call,
                                                         const ListConversationsQuery &) {
        // Returning without succeed() or fail() leaves the request open, which is what keeps the
        // section loading.
        if (mode == QLatin1String("home-loading"))
            return;
        if (mode == QLatin1String("home-failed")) {
            call.fail(ChatRepositoryException(FailureKind::connectivity,
                                              QStringLiteral("网络连接中断，请检查网络后重试。")));
            return;
        }
        if (mode == QLatin1String("home-empty")) {
            call.succeed(QList<Conversation>());
            return;
        }
        // Ids are plain Latin-1, but the titles hold Chinese text and have to be read as UTF-8.
        const auto make = [](const char *id, const char *title, bool pinned, std::optional<QDateTime> last,
                             QDateTime updated) {
            Conversation c;
            c.id = QString::fromLatin1(id);
            c.title = QString::fromUtf8(title);
            c.pinned = pinned;
            c.lastMessageAt = std::move(last);
            c.updatedAt = std::move(updated);
            return c;
        };
        using home_sample::at;
        // The entries are not sorted by time: the pinned c2 of the 12th stands before c3 of the
        // 14th. c3 has no last message, so its update time is the only one it has.
        call.succeed(QList<Conversation>{
            make("c1", "山口的早晨", false, at(15, 9, 7), at(15, 9, 7)),
            make("c2", "潮汐表的秘密：一段很长很长的标题，用来看看省略号是否出现在正确的位置上", true,
                 at(12, 20, 15), at(12, 20, 15)),
            make("c3", "夜航前的准备", false, std::nullopt, at(14, 22, 40)),
            make("c4", "灯塔值班日志", false, at(10, 8, 0), at(10, 8, 0)),
            make("c5", "旧码头的来信", false, at(2, 8, 0), at(2, 8, 0)),
            make("c6", "贝壳的分类", false, at(1, 8, 0), at(1, 8, 0)),
        });
    };
    personas.listPersonasCalls.script = [mode](test::PendingCall<QList<Persona>> &call,
                                               const std::monostate &) {
        if (mode == QLatin1String("home-loading"))
            return;
        if (mode == QLatin1String("home-failed")) {
            // A plain runtime error, unlike the conversations' failure, carries neither a failure
            // kind nor a text in the user's language.
            call.fail(std::runtime_error("broken"));
            return;
        }
        if (mode == QLatin1String("home-empty")) {
            call.succeed(QList<Persona>());
            return;
        }
        // The day becomes an update time at ten o'clock, so the days 14, 13 and 12 below run from
        // newest to oldest.
        const auto make = [](const char *id, const char *name, std::optional<QString> description, int day) {
            Persona p;
            p.id = QString::fromLatin1(id);
            p.currentVersion.content.name = QString::fromUtf8(name);
            p.currentVersion.content.description = std::move(description);
            p.updatedAt = home_sample::at(day, 10, 0);
            return p;
        };
        call.succeed(QList<Persona>{
            make("p1", "林间向导", QStringLiteral("熟悉山路的向导，说话温和。"), 14),
            make("p2", "星港领航员",
                 QStringLiteral("在星港工作多年的领航员，记得每一条航线的潮汐与风向，也记得每一位曾经"
                                "同行的旅人。她说话简短，但总会在你迷路之前提醒你。"),
                 13),
            make("p3", "夜班书店店主", std::nullopt, 12),
        });
    };
}

// The AI connections of the page named `mode`: a chat and an image connection, none, a failed load,
// or a load that never ends.
inline void scriptHomeAi(SampleAiServiceRepository &ai, const QString &mode)
{
    // Assigned for every name, so the flag is also cleared when the page is not the loading one.
    ai.listHangs = mode == QLatin1String("home-loading");
    if (mode == QLatin1String("home-failed"))
        ai.listFailure = std::make_exception_ptr(std::runtime_error("broken"));
    // Leaves before the connections are filled in, so the repository keeps the list it already
    // has.
    if (mode == QLatin1String("home-empty"))
        return;
    AiServiceModel model;
    model.id = QStringLiteral("m1");
    model.enabled = true;
    AiServiceConnection chat;
    chat.id = QStringLiteral("chat-1");
    chat.kind = AiServiceKind::chat;
    chat.enabled = true;
    chat.apiKeyConfigured = true;
    chat.verificationStatus = AiServiceVerificationStatus::valid;
    chat.models = {model};
    // Starts as a copy of the chat connection and so keeps its model, its enabled state and its
    // configured key. What is not replaced below changes along with the chat sample.
    AiServiceConnection image = chat;
    image.id = QStringLiteral("image-1");
    image.kind = AiServiceKind::imageGeneration;
    image.verificationStatus = AiServiceVerificationStatus::notChecked;
    image.imageSettings = ImageGenerationSettings{};
    ai.connections = {chat, image};
}

// A sync service that answers at once with nothing new, or fails every call.
class SampleHomeSyncTransport final : public SyncTransport
{
public:
    // Looked at by getStatus() alone. homeRender() sets it before the coordinator starts.
    bool fails = false;

    QCoro::Task<SyncStatus> getStatus() override
    {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // reaches whoever awaits it, not the code that makes the call.
        if (fails)
            throw SyncTransportException(SyncFailureKind::connectivity);
        co_return SyncStatus{QStringLiteral("5a1f3c2e-7b9d-4e6f-8a0b-1c2d3e4f5a6b")};
    }
    QCoro::Task<SyncChangePage> listChanges(std::optional<QString>) override
    {
        co_return SyncChangePage{{}, QStringLiteral("c1"), false};
    }
    QCoro::Task<SyncMutationBatchResult> applyMutations(ApplyMutationsRequest) override
    {
        // Without a co_return this is an ordinary function, so the exception leaves the call
        // itself and no task is ever made.
        home_sample::unused();
    }
    std::unique_ptr<SyncHintStream> streamEvents(qint64) override { return std::make_unique<QuietHints>(); }

private:
    // A stream that never brings a hint: a reader of next() stays suspended.
    class QuietHints final : public SyncHintStream
    {
    public:
        QCoro::Task<std::optional<SyncHint>> next() override
        {
            co_await home_sample::Pending();
            co_return std::nullopt;
        }
        // Does not wake a pending next(), which stays suspended.
        void cancel() override {}
    };
};

// Stores nothing: a read gives an empty checkpoint even after a write, so each start begins from
// scratch.
class SampleHomeCheckpoints final : public SyncCheckpointStore
{
public:
    QCoro::Task<SyncCheckpoint> read(QString) override { co_return SyncCheckpoint{}; }
    QCoro::Task<void> write(QString, SyncCheckpoint) override { co_return; }
    QCoro::Task<void> clear(QString) override { co_return; }
};

// The home page in the named state, or null for another name. Its collaborators live as long as
// the process.
inline QWidget *homeRender(const QString &name, Navigator *navigator)
{
    // Tested first, so a run that renders some other page creates none of the static collaborators
    // below.
    if (!name.startsWith(QLatin1String("home-")))
        return nullptr;
    static auto conversations = std::make_shared<test::FakeConversationRepository>();
    static auto personas = std::make_shared<test::FakePersonaRepository>();
    static auto ai = std::make_shared<SampleAiServiceRepository>();
    static auto transport = std::make_shared<SampleHomeSyncTransport>();
    scriptHomeLists(*conversations, *personas, name);
    scriptHomeAi(*ai, name);
    transport->fails = name == QLatin1String("home-offline");
    SyncCoordinatorOptions options;
    options.checkpoints = std::make_shared<SampleHomeCheckpoints>();
    // Left to the end of the process, like the program's own.
    static auto *coordinator = new SyncCoordinator(std::make_shared<MemoryOutboxStore>(), transport, options);
    // This function is no coroutine and cannot await the start, so the page is returned while the
    // coordinator may still be working.
    fireAndForget(coordinator->start(QStringLiteral("account-1")));

    class SampleClock final : public Clock
    {
    public:
        // The evening of the 15th lies after every sample time, the latest being 09:07 that day,
        // so no entry is dated in the future.
        QDateTime now() const override { return home_sample::at(15, 18, 30); }
    };
    return new HomePage(conversations, personas, ai, coordinator, navigator, std::make_shared<SampleClock>());
}

} // namespace ovrel::render
