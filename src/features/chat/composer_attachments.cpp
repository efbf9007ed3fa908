/*
 * Takes attachments from the picker through upload and checks to sending or discarding. pick()
 * adds an entry and starts upload(), which obtains an intent, sends the bytes, completes the
 * upload and hands over to waitForChecks() to poll the record. The coroutines share the
 * ComposerAttachment objects with the list, and after a wait they test the removed flag or whether
 * the owner is still open before going on. beginSend() must be followed by endSend(); in between,
 * the listed attachments can be neither removed nor discarded by close().
 * discardComposerAttachment() is the single route for cancelling or deleting at the service.
 */
#include "features/chat/composer_attachments.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/chat/chat_attachment_picker.h"
#include "features/chat/chat_texts.h"
#include "features/chat_client/attachment_repository.h"

#include <QTimer>
#include <algorithm>
#include <coroutine>

namespace ovrel {
namespace {

// Resumes on a fresh turn of the event loop, so the timer that fired is not destroyed inside its
// own callback.
struct PollPause
{
    // Not owned: the timer belongs to the frame of pauseBetweenReads, which stays suspended, and
    // so alive, until the pause ends.
    LimitTimer *timer;
    std::chrono::milliseconds interval;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The timer's callback only queues the resumption. Resuming directly would run
        // pauseBetweenReads to its end and destroy the timer while its callback was still on the
        // stack.
        timer->start(interval, [handle] { QTimer::singleShot(0, [handle] { handle.resume(); }); });
    }
    void await_resume() const noexcept {}
};

// One one-shot pause between two reads of a record.
QCoro::Task<void> pauseBetweenReads(LimitTimerFactory timers, std::chrono::milliseconds interval)
{
    // An empty factory means a Qt timer; a supplied one lets the caller control the passing of
    // time.
    const std::unique_ptr<LimitTimer> timer = timers ? timers() : makeQtLimitTimer();
    const PollPause pause{timer.get(), interval};
    co_await pause;
}

// Statuses after which polling is pointless. Ready is not among them, as waitForChecks() handles
// it first; any other status means another read.
bool isFinalFailure(ChatAttachmentStatus status)
{
    return status == ChatAttachmentStatus::rejected || status == ChatAttachmentStatus::failed ||
           status == ChatAttachmentStatus::cancelled || status == ChatAttachmentStatus::deleted;
}

} // namespace

OutgoingAttachments::OutgoingAttachments(std::shared_ptr<AttachmentRepository> repository,
                                         QList<std::shared_ptr<ComposerAttachment>> attachments)
    : m_repository(std::move(repository)), m_attachments(std::move(attachments))
{
}

// Const covers only the list, not the shared objects. Once sent is set,
// discardComposerAttachment() returns at once, so a created message keeps its files.
void OutgoingAttachments::markSent() const
{
    for (const std::shared_ptr<ComposerAttachment> &attachment : m_attachments)
        attachment->sent = true;
}

// For a send that created no message. Entries already removed are skipped because their removal
// started the discard; the flag is set first so that a coroutine still working on the attachment
// stops.
void OutgoingAttachments::discardUnsent() const
{
    for (const std::shared_ptr<ComposerAttachment> &attachment : m_attachments)
        if (!attachment->removed && !attachment->sent) {
            attachment->removed = true;
            fireAndForget(lcChat(), discardComposerAttachment(m_repository, attachment));
        }
}

ComposerAttachments::ComposerAttachments(std::shared_ptr<AttachmentRepository> repository,
                                         std::shared_ptr<ChatAttachmentPicker> picker, Settings settings,
                                         QObject *parent)
    : QObject(parent), m_repository(std::move(repository)), m_picker(std::move(picker)),
      m_settings(std::move(settings))
{
}

ComposerAttachments::~ComposerAttachments()
{
    // Attachments left in the list would otherwise keep their uploads at the service.
    close();
}

// Tests the pointer before the member, so it can be called after an await even if the object has
// been destroyed meanwhile. Static, because there may be no object left to call it on.
bool ComposerAttachments::open(const QPointer<ComposerAttachments> &self)
{
    return self && !self->m_closed;
}

// True for an empty list, so a caller that needs at least one attachment has to check that
// separately.
bool ComposerAttachments::allReady() const
{
    return std::all_of(
        m_state.attachments.cbegin(), m_state.attachments.cend(),
        [](const std::shared_ptr<ComposerAttachment> &attachment) { return attachment->isReady(); });
}

// All or nothing: one attachment without a record gives nullopt, so no partial list can be sent.
// The ids keep the list's order, and an empty list gives an empty result.
std::optional<QList<QString>> ComposerAttachments::recordIds() const
{
    QList<QString> ids;
    for (const std::shared_ptr<ComposerAttachment> &attachment : m_state.attachments) {
        if (!attachment->attachment)
            return std::nullopt;
        ids.append(attachment->attachment->id);
    }
    return ids;
}

// Allows one picker at a time through the picking flag. A cancelled pick ends quietly with nothing
// added, and the upload is started without being awaited.
QCoro::Task<void> ComposerAttachments::pick()
{
    QPointer<ComposerAttachments> self(this);
    if (m_closed || m_state.picking || !m_picker)
        co_return;
    m_state.picking = true;
    Q_EMIT changed();

    // The local copy keeps the picker alive during the await, even if this object is destroyed.
    const std::shared_ptr<ChatAttachmentPicker> picker = m_picker;
    std::optional<PickedChatAttachment> picked;
    std::optional<QString> failure;
    try {
        auto picking = picker->pick();
        picked = co_await std::move(picking);
    } catch (...) {
        logFailure(lcChat(), "attachment not picked", std::current_exception());
        failure = userTextOf(chat_texts::pickFailed());
    }
    // From here on members are used, so the object must still exist and be open.
    if (!open(self))
        co_return;
    if (failure)
        Q_EMIT message(*failure);
    m_state.picking = false;
    Q_EMIT changed();
    if (!picked)
        co_return;

    // Checked after the await, against the list as it is now.
    if (m_state.attachments.size() >= maxAttachments) {
        Q_EMIT message(chat_texts::tooMany());
        co_return;
    }
    // Both hash and name must match, so a copy of the same file under another name is accepted as
    // a separate attachment.
    for (const std::shared_ptr<ComposerAttachment> &existing : std::as_const(m_state.attachments))
        if (existing->file.sha256 == picked->sha256 && existing->file.filename == picked->filename) {
            Q_EMIT message(chat_texts::duplicate());
            co_return;
        }
    auto attachment = std::make_shared<ComposerAttachment>();
    attachment->file = std::move(*picked);
    m_state.attachments.append(attachment);
    Q_EMIT changed();
    fireAndForget(lcChat(), upload(attachment));
}

// Runs a whole attempt, also for retry(). Each step after an await first asks whether the
// attachment was removed in the meantime; if so, it discards what the service holds by then and
// stops.
QCoro::Task<void> ComposerAttachments::upload(std::shared_ptr<ComposerAttachment> attachment)
{
    QPointer<ComposerAttachments> self(this);
    // Kept locally because the discards below must still work after this object is gone.
    const std::shared_ptr<AttachmentRepository> repository = m_repository;
    attachment->stage = ComposerAttachmentStage::uploading;
    attachment->message.reset();
    refresh(attachment);

    std::optional<QString> failure;
    try {
        auto granting = repository->createChatAttachmentUploadIntent(attachment->file);
        attachment->uploadIntent = co_await std::move(granting);
        // A removal made while the intent was being requested had no id to cancel, so the cancel
        // has to be sent now.
        if (attachment->removed) {
            fireAndForget(lcChat(), discardComposerAttachment(repository, attachment));
            co_return;
        }

        auto sending = repository->uploadChatAttachment(*attachment->uploadIntent, attachment->file);
        co_await std::move(sending);
        // The removal may have sent this cancel already; lastDiscard then suppresses the repeat.
        if (attachment->removed) {
            fireAndForget(lcChat(), discardComposerAttachment(repository, attachment));
            co_return;
        }

        attachment->stage = ComposerAttachmentStage::checking;
        auto completing =
            repository->completeChatAttachmentUpload(*attachment->uploadIntent, attachment->file);
        attachment->attachment = co_await std::move(completing);
        // There is now a record, so the discard becomes a delete if its status is ready, rejected
        // or failed, and otherwise remains a cancel.
        if (attachment->removed) {
            fireAndForget(lcChat(), discardComposerAttachment(repository, attachment));
            co_return;
        }
        // waitForChecks() is a member and reads m_settings, so it must not be called on a
        // destroyed object.
        if (!open(self))
            co_return;

        auto waiting = waitForChecks(attachment);
        co_await std::move(waiting);
    } catch (...) {
        logFailure(lcChat(), "attachment not uploaded", std::current_exception());
        failure = userTextOf(chat_texts::uploadFailed());
    }
    // fail() ignores removed attachments, so an error that follows a removal stays in the log.
    if (failure && open(self))
        fail(attachment, *failure);
}

// Polls until the record is ready, has finally failed or the reads run out. Errors from a read are
// not caught here: upload() and retry() each report them with their own text.
QCoro::Task<void> ComposerAttachments::waitForChecks(std::shared_ptr<ComposerAttachment> attachment)
{
    QPointer<ComposerAttachments> self(this);
    if (!attachment->attachment)
        co_return;
    const std::shared_ptr<AttachmentRepository> repository = m_repository;
    // The settings are copied before the first pause, so the loop needs no member while it is
    // suspended.
    const LimitTimerFactory timers = m_settings.timers;
    const std::chrono::milliseconds interval = m_settings.pollInterval;
    const int attempts = m_settings.pollAttempts;
    ChatAttachment record = *attachment->attachment;
    // The record passed in is judged before any read. With 3 attempts, the rounds with reads at 0,
    // 1 and 2 each pause and read once, and the round with reads at 3 judges the last answer and
    // then gives up.
    for (int reads = 0;; ++reads) {
        attachment->attachment = record;
        if (record.status == ChatAttachmentStatus::ready) {
            attachment->stage = ComposerAttachmentStage::ready;
            attachment->message.reset();
            refresh(attachment);
            co_return;
        }
        if (isFinalFailure(record.status)) {
            fail(attachment, failureMessage(record));
            co_return;
        }
        attachment->stage = ComposerAttachmentStage::checking;
        attachment->message.reset();
        refresh(attachment);
        // Giving up is not a failure: the waiting stage keeps the record, so retry() can resume
        // polling without a new upload.
        if (reads >= attempts) {
            attachment->stage = ComposerAttachmentStage::waiting;
            attachment->message = chat_texts::stillChecking();
            refresh(attachment);
            co_return;
        }

        auto pausing = pauseBetweenReads(timers, interval);
        co_await std::move(pausing);
        // Tested after the pause to save a pointless read, and again after the read because either
        // may have changed during it.
        if (attachment->removed || !open(self))
            co_return;
        auto reading = repository->getChatAttachment(record.id);
        record = co_await std::move(reading);
        if (attachment->removed || !open(self))
            co_return;
    }
}

// The one place that enters the failed stage. A removed attachment keeps its stage, as it is no
// longer shown.
void ComposerAttachments::fail(const std::shared_ptr<ComposerAttachment> &attachment, const QString &message)
{
    if (attachment->removed)
        return;
    attachment->stage = ComposerAttachmentStage::failed;
    attachment->message = message;
    refresh(attachment);
}

// Maps the service's rejection code to a text. A missing or unlisted code gets the general text at
// the end.
QString ComposerAttachments::failureMessage(const ChatAttachment &record)
{
    const QString code = record.rejectionCode.value_or(QString());
    if (code == QLatin1String("TYPE_MISMATCH"))
        return QStringLiteral("文件扩展名与实际内容不一致。");
    if (code == QLatin1String("MALWARE_DETECTED"))
        return QStringLiteral("安全检查未通过，不能发送这个文件。");
    if (code == QLatin1String("DECODE_LIMIT") || code == QLatin1String("COMPRESSION_BOMB"))
        return QStringLiteral("图片尺寸或压缩比例超出安全限制。");
    if (code == QLatin1String("CHECKSUM_MISMATCH"))
        return QStringLiteral("附件校验失败，请重新选择。");
    if (code == QLatin1String("POLICY_REJECTED"))
        return QStringLiteral("附件不符合安全策略，不能发送。");
    return QStringLiteral("附件处理失败，请重新选择或重试。");
}

// Signals only for an attachment still in the list, matched by pointer, so late results of a
// removed one cause no redraw.
void ComposerAttachments::refresh(const std::shared_ptr<ComposerAttachment> &attachment)
{
    if (m_closed || attachment->removed || !m_state.attachments.contains(attachment))
        return;
    Q_EMIT changed();
}

// Taken by value, so the object outlives its removal from the list.
void ComposerAttachments::remove(std::shared_ptr<ComposerAttachment> attachment)
{
    // The message being created holds these: its answer sends or discards them.
    if (m_closed || attachment->sent || m_state.sending.contains(attachment))
        return;
    // Set before the discard starts, so that an upload or poll in progress stops at its next
    // check.
    attachment->removed = true;
    m_state.attachments.removeOne(attachment);
    Q_EMIT changed();
    fireAndForget(lcChat(), discardComposerAttachment(m_repository, attachment));
}

// Handles two stages differently: a waiting attachment only has its record read again, while a
// failed one is discarded and uploaded afresh. In any other stage nothing happens.
QCoro::Task<void> ComposerAttachments::retry(std::shared_ptr<ComposerAttachment> attachment)
{
    QPointer<ComposerAttachments> self(this);
    if (m_closed || attachment->removed || attachment->discarding)
        co_return;
    const std::shared_ptr<AttachmentRepository> repository = m_repository;

    if (attachment->stage == ComposerAttachmentStage::waiting && attachment->attachment) {
        // Leaving the waiting stage before the await makes a second retry during the read do
        // nothing.
        attachment->stage = ComposerAttachmentStage::checking;
        attachment->message.reset();
        refresh(attachment);
        std::optional<QString> failure;
        try {
            auto reading = repository->getChatAttachment(attachment->attachment->id);
            ChatAttachment record = co_await std::move(reading);
            if (attachment->removed || !open(self))
                co_return;
            attachment->attachment = std::move(record);
            auto waiting = waitForChecks(attachment);
            co_await std::move(waiting);
        } catch (...) {
            logFailure(lcChat(), "attachment status not read", std::current_exception());
            failure = userTextOf(chat_texts::statusFailed());
        }
        if (failure && open(self))
            fail(attachment, *failure);
        co_return;
    }
    if (attachment->stage != ComposerAttachmentStage::failed)
        co_return;

    // The previous upload goes first; until it has, no second retry is offered.
    attachment->discarding = true;
    // Makes the view hide its retry button while the discard runs.
    refresh(attachment);
    auto discarding = discardComposerAttachment(repository, attachment);
    // The discard catches its own errors, so the flag below is cleared and the new upload goes
    // ahead even if the service refused.
    co_await std::move(discarding);
    attachment->discarding = false;
    if (attachment->removed || !open(self))
        co_return;
    // The old intent and record belong to the discarded upload; left in place, a removal during
    // the new attempt could target them again.
    attachment->uploadIntent.reset();
    attachment->attachment.reset();
    auto uploading = upload(attachment);
    co_await std::move(uploading);
}

// Takes a snapshot that locks these attachments against remove() and close(). The returned object
// shares them, so it can mark or discard them even after this one is gone.
OutgoingAttachments ComposerAttachments::beginSend()
{
    m_state.sending = m_state.attachments;
    Q_EMIT changed();
    return OutgoingAttachments(m_repository, m_state.sending);
}

// Lifts the lock in both cases. Without a created message the list stays as it was, so the user
// can send again.
void ComposerAttachments::endSend(bool created)
{
    m_state.sending.clear();
    if (created)
        m_state.attachments.clear();
    Q_EMIT changed();
}

// Can be called more than once; the destructor calls it too. No change is signalled, and running
// coroutines stop at their next check of the removed flag or of open().
void ComposerAttachments::close()
{
    if (m_closed)
        return;
    m_closed = true;
    for (const std::shared_ptr<ComposerAttachment> &attachment : std::as_const(m_state.attachments)) {
        // The answer of the message being created decides these: sent, or discarded on failure.
        if (m_state.sending.contains(attachment))
            continue;
        attachment->removed = true;
        fireAndForget(lcChat(), discardComposerAttachment(m_repository, attachment));
    }
}

// A free function holding its own shared pointers, so it can finish after the composer is gone. It
// does nothing for a sent attachment or one for which the service has issued neither an intent nor
// a deletable record.
QCoro::Task<void> discardComposerAttachment(std::shared_ptr<AttachmentRepository> repository,
                                            std::shared_ptr<ComposerAttachment> attachment)
{
    if (attachment->sent)
        co_return;
    // Copied because the attachment may change during the await; the request then still matches
    // the key built from it.
    const std::optional<ChatAttachment> record = attachment->attachment;
    // These statuses call for a delete; with any other, or with no record, the upload is cancelled
    // through its intent.
    const bool final = record && (record->status == ChatAttachmentStatus::ready ||
                                  record->status == ChatAttachmentStatus::rejected ||
                                  record->status == ChatAttachmentStatus::failed);
    // The same request is not sent twice: a removal and the upload's own check can both get here.
    const QString request =
        final ? QStringLiteral("delete:") + record->id + QLatin1Char(':') + QString::number(record->version)
        : attachment->uploadIntent ? QStringLiteral("cancel:") + attachment->uploadIntent->id
                                   : QString();
    if (request.isEmpty() || request == attachment->lastDiscard)
        co_return;
    // Stored before the await, so a second call made meanwhile sees it. It is kept on failure too,
    // so an identical request is not repeated; a new record version or a new intent gives a
    // different key.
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
        // Discarding tells the user nothing.
        logFailure(lcChat(), "attachment not discarded", std::current_exception());
    }
}

} // namespace ovrel

#include "moc_composer_attachments.cpp"
