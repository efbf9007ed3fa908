// The chat screen's attachments: picking, uploading, waiting for the service's checks, retrying,
// removing and discarding. Each operation holds its attachment and checks `removed` and the page
// after every await; several run side by side.

#include "core/async.h"
#include "features/chat/attachment_repository.h"
#include "features/chat/chat_attachment_picker.h"
#include "features/chat/chat_log.h"
#include "features/chat/chat_page.h"
#include "features/chat/chat_repository_exception.h"

#include <QTimer>
#include <coroutine>

namespace ovrel {
namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// `tooMany` spells this number out, so the two change together.
constexpr qsizetype maxComposerAttachments = 18;

namespace attachment_text {
constexpr const char *pickFailed = "文件选择失败，请重试。";
constexpr const char *tooMany = "每条消息最多添加 18 个附件。";
constexpr const char *duplicate = "这个附件已经添加。";
constexpr const char *uploadFailed = "附件上传失败，请重试。";
constexpr const char *statusFailed = "附件状态查询失败，请重试。";
constexpr const char *stillChecking = "安全检查仍在进行，可稍后重试。";
} // namespace attachment_text

// Resumes on a fresh turn of the event loop, so the timer that fired is not destroyed inside its
// own callback.
struct PollPause
{
    // Not owned: the coroutine that awaits this pause holds the timer in its frame, which stays
    // alive while it is suspended.
    LimitTimer *timer;
    std::chrono::milliseconds interval;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // Two hops: the timer's callback posts a zero-length single shot, and that one resumes the
        // coroutine, by which time the callback has returned and the coroutine may destroy the
        // timer.
        timer->start(interval, [handle] { QTimer::singleShot(0, [handle] { handle.resume(); }); });
    }
    void await_resume() const noexcept {}
};

// One one-shot pause between two reads of a record.
QCoro::Task<void> pauseBetweenReads(LimitTimerFactory timers, std::chrono::milliseconds interval)
{
    // Held in the coroutine frame, so it lasts through the suspension and goes when the pause is
    // over. An empty factory falls back to the Qt timer.
    const std::unique_ptr<LimitTimer> timer = timers ? timers() : makeQtLimitTimer();
    const PollPause pause{timer.get(), interval};
    co_await pause;
}

// The statuses that end the waiting with an error. Anything else except `ready` counts as still in
// progress and is read again.
bool isFinalFailure(ChatAttachmentStatus status)
{
    return status == ChatAttachmentStatus::rejected || status == ChatAttachmentStatus::failed ||
           status == ChatAttachmentStatus::cancelled || status == ChatAttachmentStatus::deleted;
}

} // namespace

// Adds at most one file to the composer and starts its upload without waiting for it, so the next
// file can be picked while earlier ones are still uploading.
QCoro::Task<void> ChatPage::pickAttachment()
{
    // Turns null if the page is destroyed during an await; `shown(self)` has to pass before any
    // member is touched again.
    QPointer<ChatPage> self(this);
    if (m_pickingAttachment || !m_attachmentPicker)
        co_return;
    m_pickingAttachment = true;
    updateViews();

    // The local share keeps the picker alive until its answer comes, even if the page goes first.
    const std::shared_ptr<ChatAttachmentPicker> picker = m_attachmentPicker;
    std::optional<PickedChatAttachment> picked;
    std::optional<QString> failure;
    try {
        auto picking = picker->pick();
        picked = co_await std::move(picking);
    } catch (const ChatAttachmentValidationException &error) {
        failure = error.message();
    } catch (...) {
        failure = text(attachment_text::pickFailed);
    }
    if (!shown(self))
        co_return;
    if (failure)
        showMessage(*failure);
    // Cleared before the check for an empty result, so a picker closed without a choice or ended
    // by an error can be opened again.
    m_pickingAttachment = false;
    updateViews();
    if (!picked)
        co_return;

    // Counted after the pick, against the list as it is now: with 17 attachments this one becomes
    // the 18th, with 18 it is refused.
    if (m_composerAttachments.size() >= maxComposerAttachments) {
        showMessage(text(attachment_text::tooMany));
        co_return;
    }
    // Both the content hash and the name must match, so the same bytes under another file name are
    // accepted as a separate attachment.
    for (const std::shared_ptr<ComposerAttachment> &existing : std::as_const(m_composerAttachments))
        if (existing->file.sha256 == picked->sha256 && existing->file.filename == picked->filename) {
            showMessage(text(attachment_text::duplicate));
            co_return;
        }
    // Shared between the composer's list and the running operations, so a removal from the list
    // leaves the object valid for an upload still in flight.
    auto attachment = std::make_shared<ComposerAttachment>();
    attachment->file = std::move(*picked);
    m_composerAttachments.append(attachment);
    updateViews();
    fireAndForget(lcChat(), uploadAttachment(attachment));
}

// Runs the upload in order: get an intent, send the bytes, report completion, then wait for the
// checks. An exception from any of these, the waiting included, ends in one failure message on the
// attachment.
QCoro::Task<void> ChatPage::uploadAttachment(std::shared_ptr<ComposerAttachment> attachment)
{
    QPointer<ChatPage> self(this);
    const std::shared_ptr<AttachmentRepository> repository = m_attachmentRepository;
    attachment->stage = ComposerAttachmentStage::uploading;
    attachment->message.reset();
    refreshAttachment(attachment);

    std::optional<QString> failure;
    try {
        auto granting = repository->createChatAttachmentUploadIntent(attachment->file);
        // Kept on the attachment because discarding cancels by this intent. A removal during this
        // await found no intent and sent nothing, so the check below has to discard once more.
        attachment->uploadIntent = co_await std::move(granting);
        if (attachment->removed) {
            fireAndForget(lcChat(), discardAttachment(repository, attachment));
            co_return;
        }

        auto sending = repository->uploadChatAttachment(*attachment->uploadIntent, attachment->file);
        co_await std::move(sending);
        if (attachment->removed) {
            fireAndForget(lcChat(), discardAttachment(repository, attachment));
            co_return;
        }

        attachment->stage = ComposerAttachmentStage::checking;
        auto completing =
            repository->completeChatAttachmentUpload(*attachment->uploadIntent, attachment->file);
        // The answer can change what discarding means: with a finished record it becomes a delete,
        // where a removal during the await could still only cancel.
        attachment->attachment = co_await std::move(completing);
        if (attachment->removed) {
            fireAndForget(lcChat(), discardAttachment(repository, attachment));
            co_return;
        }
        if (!shown(self))
            co_return;

        auto waiting = waitForAttachment(attachment);
        co_await std::move(waiting);
    } catch (const ChatRepositoryException &error) {
        failure = error.message();
    } catch (...) {
        failure = text(attachment_text::uploadFailed);
    }
    if (failure && shown(self))
        failAttachment(attachment, *failure);
}

// Reads the record until it is ready, has failed or the attempts are used up, leaving the stage at
// `ready`, `failed` or `waiting`. Exceptions from a read pass to the caller, which words the
// message.
QCoro::Task<void> ChatPage::waitForAttachment(std::shared_ptr<ComposerAttachment> attachment)
{
    QPointer<ChatPage> self(this);
    if (!attachment->attachment)
        co_return;
    const std::shared_ptr<AttachmentRepository> repository = m_attachmentRepository;
    const LimitTimerFactory timers = m_attachmentTimers;
    const std::chrono::milliseconds interval = m_attachmentPollInterval;
    const int attempts = m_attachmentPollAttempts;
    ChatAttachment record = *attachment->attachment;
    // Counts the reads made here, not the record passed in. With 2 attempts: judge the given
    // record, pause, read, judge, pause, read, judge, then stop.
    for (int reads = 0;; ++reads) {
        // Stored on every round because discarding picks its request from the status, id and
        // version found here.
        attachment->attachment = record;
        if (record.status == ChatAttachmentStatus::ready) {
            attachment->stage = ComposerAttachmentStage::ready;
            attachment->message.reset();
            refreshAttachment(attachment);
            co_return;
        }
        if (isFinalFailure(record.status)) {
            failAttachment(attachment, attachmentFailureMessage(record));
            co_return;
        }
        attachment->stage = ComposerAttachmentStage::checking;
        attachment->message.reset();
        refreshAttachment(attachment);
        // Tested after the status, so the last record read can still end as ready or failed.
        if (reads >= attempts) {
            // Not a failure: the uploaded record is kept, and a retry from this stage reads it
            // again instead of uploading the file anew.
            attachment->stage = ComposerAttachmentStage::waiting;
            attachment->message = text(attachment_text::stillChecking);
            refreshAttachment(attachment);
            co_return;
        }

        auto pausing = pauseBetweenReads(timers, interval);
        co_await std::move(pausing);
        if (attachment->removed || !shown(self))
            co_return;
        auto reading = repository->getChatAttachment(record.id);
        record = co_await std::move(reading);
        if (attachment->removed || !shown(self))
            co_return;
    }
}

// The attachment stays in the composer with its message, where `retryAttachment` can start from
// the `failed` stage.
void ChatPage::failAttachment(const std::shared_ptr<ComposerAttachment> &attachment, const QString &message)
{
    if (attachment->removed)
        return;
    attachment->stage = ComposerAttachmentStage::failed;
    attachment->message = message;
    refreshAttachment(attachment);
}

// A record without a code, or with one not listed here, gets the general message at the end.
QString ChatPage::attachmentFailureMessage(const ChatAttachment &record)
{
    const QString code = record.rejectionCode.value_or(QString());
    if (code == QLatin1String("TYPE_MISMATCH"))
        return text("文件扩展名与实际内容不一致。");
    if (code == QLatin1String("MALWARE_DETECTED"))
        return text("安全检查未通过，不能发送这个文件。");
    if (code == QLatin1String("DECODE_LIMIT") || code == QLatin1String("COMPRESSION_BOMB"))
        return text("图片尺寸或压缩比例超出安全限制。");
    if (code == QLatin1String("CHECKSUM_MISMATCH"))
        return text("附件校验失败，请重新选择。");
    if (code == QLatin1String("POLICY_REJECTED"))
        return text("附件不符合安全策略，不能发送。");
    return text("附件处理失败，请重新选择或重试。");
}

// Operations may report late, so nothing is redrawn once the page is being disposed or the
// attachment has left the composer.
void ChatPage::refreshAttachment(const std::shared_ptr<ComposerAttachment> &attachment)
{
    if (m_disposed || attachment->removed || !m_composerAttachments.contains(attachment))
        return;
    updateViews();
}

void ChatPage::removeAttachment(std::shared_ptr<ComposerAttachment> attachment)
{
    // The message being created holds these: its answer sends or discards them.
    if (attachment->sent || m_sendingAttachments.contains(attachment))
        return;
    // Running operations hold the same object and learn of the removal from this flag when their
    // await returns.
    attachment->removed = true;
    m_composerAttachments.removeOne(attachment);
    updateViews();
    fireAndForget(lcChat(), discardAttachment(m_attachmentRepository, attachment));
}

// Two ways to retry: from `waiting` the existing record is read again, from `failed` the old
// upload is discarded and the file uploaded from the start. Other stages are left alone.
QCoro::Task<void> ChatPage::retryAttachment(std::shared_ptr<ComposerAttachment> attachment)
{
    QPointer<ChatPage> self(this);
    if (attachment->removed || attachment->discarding)
        co_return;
    const std::shared_ptr<AttachmentRepository> repository = m_attachmentRepository;

    if (attachment->stage == ComposerAttachmentStage::waiting && attachment->attachment) {
        // Leaving `waiting` before the await makes a second retry during the read fall through
        // both branches and do nothing.
        attachment->stage = ComposerAttachmentStage::checking;
        attachment->message.reset();
        refreshAttachment(attachment);
        std::optional<QString> failure;
        try {
            auto reading = repository->getChatAttachment(attachment->attachment->id);
            ChatAttachment record = co_await std::move(reading);
            if (attachment->removed || !shown(self))
                co_return;
            attachment->attachment = std::move(record);
            auto waiting = waitForAttachment(attachment);
            co_await std::move(waiting);
        } catch (const ChatRepositoryException &error) {
            failure = error.message();
        } catch (...) {
            failure = text(attachment_text::statusFailed);
        }
        if (failure && shown(self))
            failAttachment(attachment, *failure);
        co_return;
    }
    if (attachment->stage != ComposerAttachmentStage::failed)
        co_return;

    // The previous upload goes first; until it has, no second retry is offered.
    attachment->discarding = true;
    refreshAttachment(attachment);
    // Awaited rather than started on the side, since it works from the intent and record that are
    // reset below.
    auto discarding = discardAttachment(repository, attachment);
    co_await std::move(discarding);
    attachment->discarding = false;
    if (attachment->removed || !shown(self))
        co_return;
    // Cleared so that a removal early in the new upload does not act on the previous one's intent
    // or record.
    attachment->uploadIntent.reset();
    attachment->attachment.reset();
    auto uploading = uploadAttachment(attachment);
    co_await std::move(uploading);
}

// Deletes a record whose processing has ended, otherwise cancels the upload by its intent. Sent
// attachments belong to their message and are left alone.
QCoro::Task<void> ChatPage::discardAttachment(std::shared_ptr<AttachmentRepository> repository,
                                              std::shared_ptr<ComposerAttachment> attachment)
{
    if (attachment->sent)
        co_return;
    // A copy, so the delete keeps its record even if the attachment's own changes during the
    // await.
    const std::optional<ChatAttachment> record = attachment->attachment;
    const bool final = record && (record->status == ChatAttachmentStatus::ready ||
                                  record->status == ChatAttachmentStatus::rejected ||
                                  record->status == ChatAttachmentStatus::failed);
    // The same request is not sent twice: a removal and the upload's own check can both get here.
    const QString request =
        final ? QStringLiteral("delete:") + record->id + QLatin1Char(':') + QString::number(record->version)
        : attachment->uploadIntent ? QStringLiteral("cancel:") + attachment->uploadIntent->id
                                   : QString();
    // Empty when there is neither a finished record nor an intent, so there is nothing to ask for.
    // The version is part of the key: "delete:a1:3" and "delete:a1:4" count as different requests.
    if (request.isEmpty() || request == attachment->lastDiscard)
        co_return;
    // Noted before the await, so a second call arriving while the request is under way already
    // finds it.
    attachment->lastDiscard = request;
    try {
        if (final) {
            auto deleting = repository->deleteChatAttachment(*record);
            co_await std::move(deleting);
        } else {
            auto cancelling = repository->cancelChatAttachmentUpload(*attachment->uploadIntent);
            co_await std::move(cancelling);
        }
    } catch (...) {
        // Discarding reports nothing.
    }
}

} // namespace ovrel
