#pragma once

#include "features/chat/composer_attachment.h"
#include "network/limit_timer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ovrel::test {
class ChatPageProbe;
}

namespace ovrel {

class AttachmentRepository;
class ChatAttachmentPicker;

// What the composer shows of its attachments.
struct ComposerAttachmentsState
{
    // In the order they were picked; the objects themselves, which the views and a send hold.
    QList<std::shared_ptr<ComposerAttachment>> attachments;
    bool picking = false;
    // The attachments of the message being created: its answer, not the composer, decides them.
    QList<std::shared_ptr<ComposerAttachment>> sending;
};

// The attachments of a message being created, held by the send itself: its answer marks them sent,
// or discards them when the screen has gone meanwhile.
class OutgoingAttachments
{
public:
    OutgoingAttachments(std::shared_ptr<AttachmentRepository> repository,
                        QList<std::shared_ptr<ComposerAttachment>> attachments);

    const QList<std::shared_ptr<ComposerAttachment>> &attachments() const { return m_attachments; }
    // The message was created: none of them is ever cancelled or deleted.
    void markSent() const;
    // The message was not created and the composer has gone: nothing stays behind on the service.
    void discardUnsent() const;

private:
    std::shared_ptr<AttachmentRepository> m_repository;
    QList<std::shared_ptr<ComposerAttachment>> m_attachments;
};

// The chat composer's attachments: picking a file, its upload, the reads until the service's checks
// end, retrying, removing, and discarding what was not sent. Each operation holds its attachment and
// checks `removed` and the controller after every await; several run side by side. Failures end in
// the attachment's state or in `message`; no call passes one on.
class ComposerAttachments : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxAttachments = 18;

    struct Settings
    {
        std::chrono::milliseconds pollInterval{1000};
        int pollAttempts = 30;
        // The pauses between two reads of a record; precise QTimers when empty.
        LimitTimerFactory timers;
    };

    ComposerAttachments(std::shared_ptr<AttachmentRepository> repository,
                        std::shared_ptr<ChatAttachmentPicker> picker, Settings settings,
                        QObject *parent = nullptr);
    // Closes first.
    ~ComposerAttachments() override;

    const ComposerAttachmentsState &state() const { return m_state; }
    // Every attachment is ready to send (true for none).
    bool allReady() const;
    // The records of the attachments in order; none while one has no record yet.
    std::optional<QList<QString>> recordIds() const;

    // Lets the user choose one file and starts its upload.
    QCoro::Task<void> pick();
    // Reads a waiting attachment again, or discards a failed one and uploads it anew.
    QCoro::Task<void> retry(std::shared_ptr<ComposerAttachment> attachment);
    // Takes it out of the composer and cancels or deletes it on the service, quietly.
    void remove(std::shared_ptr<ComposerAttachment> attachment);

    // Hands the current attachments to the message being created; `endSend` gives them back.
    OutgoingAttachments beginSend();
    // The send's answer, while the composer is still there: a created message empties the composer.
    void endSend(bool created);

    // Discards every attachment not part of the message being created; later answers change nothing.
    void close();

    // The text of a record the checks refused, by its rejection code.
    static QString failureMessage(const ChatAttachment &record);

Q_SIGNALS:
    void changed();
    // A text for the screen's snack bar.
    void message(const QString &text);

private:
    friend class test::ChatPageProbe;

    // Whether the controller behind `self` still serves the composer.
    static bool open(const QPointer<ComposerAttachments> &self);

    // Grants, sends and completes the upload, then waits for the checks.
    QCoro::Task<void> upload(std::shared_ptr<ComposerAttachment> attachment);
    // Reads the record until it is final or the reads are used up, one pause before each read.
    QCoro::Task<void> waitForChecks(std::shared_ptr<ComposerAttachment> attachment);
    void fail(const std::shared_ptr<ComposerAttachment> &attachment, const QString &message);
    // Tells the views while the attachment is still listed and not removed.
    void refresh(const std::shared_ptr<ComposerAttachment> &attachment);

    std::shared_ptr<AttachmentRepository> m_repository;
    std::shared_ptr<ChatAttachmentPicker> m_picker;
    Settings m_settings;
    ComposerAttachmentsState m_state;
    bool m_closed = false;
};

// Cancels or deletes an unsent attachment on the service, ignoring failures; the same request is
// not sent twice. Runs also after the composer has gone.
QCoro::Task<void> discardComposerAttachment(std::shared_ptr<AttachmentRepository> repository,
                                            std::shared_ptr<ComposerAttachment> attachment);

} // namespace ovrel
