#pragma once

#include "features/chat/chat_attachment_picker.h"
#include "features/chat/chat_conversation_writer.h"
#include "network/limit_timer.h"
#include "platform/clipboard.h"
#include "support/fake_usage_repository.h"
#include "support/pending_call.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ovrel::test {

// A file picker whose every pick the test answers: a file, none (cancelled), or a failure.
class FakeChatAttachmentPicker final : public ChatAttachmentPicker
{
public:
    QCoro::Task<std::optional<PickedChatAttachment>> pick() override { return awaitNewCall(pickCalls); }

    void answerEverything()
    {
        failOpenCalls(pickCalls, ChatAttachmentValidationException(QStringLiteral("closed")));
    }

    CallLog<std::optional<PickedChatAttachment>> pickCalls;
};

// The conversation writer, answered by hand.
class FakeChatConversationWriter final : public ChatConversationWriter
{
public:
    QCoro::Task<Conversation> updateConversation(Conversation conversation,
                                                 ConversationUpdate update) override
    {
        updates.push_back({std::move(conversation), std::move(update)});
        return awaitNewCall(updateCalls);
    }

    void answerEverything()
    {
        failOpenCalls(updateCalls, OutboxMutationWriteException(QStringLiteral("closed")));
    }

    CallLog<Conversation> updateCalls;
    std::vector<std::pair<Conversation, ConversationUpdate>> updates;
};

// A clipboard that keeps what it was given, or refuses it while `failing`.
class FakeClipboard final : public TextClipboard
{
public:
    void setText(const QString &text) override
    {
        ++calls;
        if (failing)
            throw ClipboardError("clipboard refused the text");
        this->text = text;
    }

    QString text;
    int calls = 0;
    bool failing = false;
};

// Timers that fire only when the test says; every start is recorded with its duration.
class RecordingTimers
{
public:
    struct Start
    {
        int timer = 0; // which timer, in the order they were made
        std::chrono::milliseconds duration{0};
    };

    LimitTimerFactory factory()
    {
        return [this]() -> std::unique_ptr<LimitTimer> {
            auto state = std::make_shared<State>();
            state->index = static_cast<int>(m_timers.size());
            m_timers.push_back(state);
            return std::make_unique<Timer>(this, state);
        };
    }

    const std::vector<Start> &starts() const { return m_starts; }
    // The durations of every start, in order.
    std::vector<std::chrono::milliseconds> durations() const
    {
        std::vector<std::chrono::milliseconds> all;
        for (const Start &start : m_starts)
            all.push_back(start.duration);
        return all;
    }
    int running() const
    {
        int count = 0;
        for (const auto &weak : m_timers)
            if (const auto state = weak.lock(); state && state->running)
                ++count;
        return count;
    }
    // Fires every running timer; returns how many fired.
    int fire()
    {
        int fired = 0;
        const auto timers = m_timers;
        for (const auto &weak : timers) {
            const auto state = weak.lock();
            if (!state || !state->running)
                continue;
            state->running = false;
            ++fired;
            auto onTimeout = state->onTimeout;
            onTimeout();
        }
        return fired;
    }
    // Called on every stop of a running timer (the harness writes it to its journal).
    std::function<void()> onStop;

private:
    struct State
    {
        int index = 0;
        bool running = false;
        std::function<void()> onTimeout;
    };
    struct Timer final : LimitTimer
    {
        Timer(RecordingTimers *owner, std::shared_ptr<State> state) : owner(owner), state(std::move(state)) {}
        void start(std::chrono::milliseconds limit, std::function<void()> onTimeout) override
        {
            owner->m_starts.push_back({state->index, limit});
            state->running = true;
            state->onTimeout = std::move(onTimeout);
        }
        void stop() override
        {
            if (state->running && owner->onStop)
                owner->onStop();
            state->running = false;
        }
        RecordingTimers *owner;
        std::shared_ptr<State> state;
    };

    std::vector<std::weak_ptr<State>> m_timers;
    std::vector<Start> m_starts;
};

} // namespace ovrel::test
