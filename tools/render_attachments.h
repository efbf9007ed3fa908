#pragma once

// The chat attachment views for render_page:
//   attachments-strip (the composer's cards in all five stages),
//   attachments-parts (transcript parts: a ready image, a ready file, a record that cannot be read).

#include "features/chat/chat_bubble_views.h"
#include "features/chat/composer_attachment_view.h"
#include "support/fake_attachment_repository.h"
#include "widgets/flow_layout.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <stdexcept>

namespace ovrel::render {

// Answers the part views' reads at once: "photo" is a ready PNG, "report" a ready PDF, any other
// id cannot be read.
inline void scriptAttachmentParts(test::FakeAttachmentRepository &repository)
{
    repository.getChatAttachmentCalls.script = [](test::PendingCall<ChatAttachment> &call,
                                                  const QString &id) {
        if (id != QLatin1String("photo") && id != QLatin1String("report")) {
            call.fail(std::runtime_error("unreadable"));
            return;
        }
        ChatAttachment record;
        record.id = id;
        const bool photo = id == QLatin1String("photo");
        record.filename = photo ? QStringLiteral("山口日出.png")
                                : QStringLiteral("徒步路线说明（第二版，含补给点与撤退路线）.pdf");
        record.declaredMediaType = photo ? QStringLiteral("image/png") : QStringLiteral("application/pdf");
        record.detectedMediaType = record.declaredMediaType;
        record.sizeBytes = photo ? 1'482'113 : 86'016;
        record.status = ChatAttachmentStatus::ready;
        record.version = 2;
        call.succeed(record);
    };
    QImage image(1280, 720, QImage::Format_RGB32);
    QLinearGradient sky(0, 0, 0, 720);
    sky.setColorAt(0, QColor(0xF4, 0xA2, 0x61));
    sky.setColorAt(1, QColor(0x26, 0x46, 0x53));
    QPainter painter(&image);
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0x1B, 0x3A, 0x2F));
    painter.setPen(Qt::NoPen);
    painter.drawPolygon(
        QPolygon({QPoint(0, 720), QPoint(420, 300), QPoint(760, 560), QPoint(1000, 360), QPoint(1280, 720)}));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    repository.downloadChatAttachmentImageCalls.answerWith(AttachmentImageData{bytes});
}

inline std::shared_ptr<ComposerAttachment> sampleComposerAttachment(ComposerAttachmentStage stage,
                                                                    const char *name, const char *type,
                                                                    qint64 size, char fill)
{
    auto attachment = std::make_shared<ComposerAttachment>();
    attachment->file.filename = QString::fromUtf8(name);
    attachment->file.mediaType = QString::fromLatin1(type);
    attachment->file.sizeBytes = size;
    attachment->file.sha256 = QString(64, QLatin1Char(fill));
    attachment->stage = stage;
    if (stage == ComposerAttachmentStage::ready) {
        ChatAttachment record;
        record.status = ChatAttachmentStatus::ready;
        attachment->attachment = record;
    } else if (stage == ComposerAttachmentStage::waiting) {
        attachment->message = QStringLiteral("安全检查仍在进行，可稍后重试。");
    } else if (stage == ComposerAttachmentStage::failed) {
        attachment->message = QStringLiteral("安全检查未通过，不能发送这个文件。");
    }
    return attachment;
}

inline QWidget *makeAttachmentsRender(const QString &name)
{
    if (!name.startsWith(QLatin1String("attachments-")))
        return nullptr;
    auto *page = new QWidget;
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    if (name == QLatin1String("attachments-strip")) {
        auto *strip = new QWidget;
        auto *flow = new FlowLayout(strip, 8, 8);
        using S = ComposerAttachmentStage;
        const auto add = [&](S stage, const char *file, const char *type, qint64 size, char fill) {
            const bool retry = stage == S::waiting || stage == S::failed;
            auto *card = new ComposerAttachmentView(
                sampleComposerAttachment(stage, file, type, size, fill), retry, true, [] {}, [] {});
            flow->addWidget(card);
        };
        add(S::uploading, "山口日出.png", "image/png", 1'482'113, 'a');
        add(S::checking, "路线说明.pdf", "application/pdf", 86'016, 'b');
        add(S::ready, "补给清单.txt", "text/plain", 1023, 'c');
        add(S::waiting, "很长很长的文件名会在第二行末尾被截断并显示省略号的地图扫描件.webp", "image/webp",
            25'165'824, 'd');
        add(S::failed, "malware-sample.pdf", "application/pdf", 4096, 'e');
        column->addWidget(strip);
        column->addStretch(1);
        return page;
    }
    static test::FakeAttachmentRepository repository;
    scriptAttachmentParts(repository);
    auto part = [](const char *id, const char *alt, ChatAttachmentKind kind) {
        ChatMessagePart p;
        p.kind = ChatPartKind::attachment;
        p.attachmentId = QString::fromLatin1(id);
        p.attachmentKind = kind;
        if (alt)
            p.altText = QString::fromUtf8(alt);
        return p;
    };
    ChatMessagePart text;
    text.kind = ChatPartKind::markdown;
    text.text = QStringLiteral("这是今早在山口拍的，路线说明也附上了。");
    const auto lane = [&](bool isUser, QList<ChatMessagePart> parts) {
        column->addWidget(new ChatContentLane(isUser, new MessageBubble(parts, isUser, &repository)));
    };
    lane(true, {part("photo", nullptr, ChatAttachmentKind::image), text});
    lane(false, {part("report", nullptr, ChatAttachmentKind::file)});
    lane(true, {part("lost", "旧照片", ChatAttachmentKind::image),
                part("lost-2", nullptr, ChatAttachmentKind::file)});
    column->addStretch(1);
    return page;
}

} // namespace ovrel::render
