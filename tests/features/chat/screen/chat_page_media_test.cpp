// The transcript's pictures come from the program's media cache once they were shown: rows that
// scroll out and back in ask for nothing again, and a picture that failed is tried once more.

#include "features/chat/attachment_part_view.h"
#include "support/chat_page_harness.h"
#include "support/media_caches.h"
#include "support/task_runner.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/media_cache.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>
#include <map>
#include <stdexcept>

namespace ovrel::test {
namespace {

QByteArray shadedPng(int width, int height, int shade)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(shade, 80, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ChatAttachment readyPicture(const QString &id)
{
    ChatAttachment record;
    record.id = id;
    record.filename = id + QStringLiteral(".png");
    record.declaredMediaType = QStringLiteral("image/png");
    record.detectedMediaType = QStringLiteral("image/png");
    record.sizeBytes = 4096;
    record.status = ChatAttachmentStatus::ready;
    record.version = 1;
    return record;
}

ChatTurn pictureTurn(int index)
{
    ChatTurn turn = sampleTurn(QStringLiteral("t%1").arg(index), index + 1);
    ChatMessagePart part;
    part.kind = ChatPartKind::attachment;
    part.attachmentId = QStringLiteral("p%1").arg(index);
    part.attachmentKind = ChatAttachmentKind::image;
    turn.bubbles = {ChatBubble{{part}}};
    return turn;
}

class ChatPageMediaTest : public ChatPageHarness
{
protected:
    static constexpr int pictures = 40;

    ChatPageMediaTest()
    {
        clearMediaCaches();
        // The service answers at once; the ids in `down` fail their download while it is down.
        attachmentClient->getChatAttachmentCalls.script = [this](PendingCall<ChatAttachment> &call,
                                                                 const QString &id) {
            ++records[id];
            call.succeed(readyPicture(id));
        };
        attachmentClient->downloadChatAttachmentImageCalls.script =
            [this](PendingCall<AttachmentImageData> &call, const ChatAttachment &attachment) {
                ++downloads[attachment.id];
                if (down.contains(attachment.id))
                    call.fail(std::runtime_error("service unavailable"));
                else
                    call.succeed(AttachmentImageData{shadedPng(480, 360, attachment.id.mid(1).toInt() * 6)});
            };
    }

    void openForty()
    {
        open();
        page()->resize(720, 400);
        QList<ChatTurn> turns;
        for (int i = 0; i < pictures; ++i)
            turns.append(pictureTurn(i));
        answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})}, turns);
        settleAll();
    }
    QScrollBar *bar() const { return probe().transcriptList()->verticalScrollBar(); }
    // Lays out, then lets every picture in view arrive (they decode on a pool thread).
    void settleAll()
    {
        settle();
        waitUntil([&] {
            for (AttachmentPartView *view : shownParts())
                if (!view->loadFinished())
                    return false;
            return true;
        });
        settle();
    }
    QList<AttachmentPartView *> shownParts() const
    {
        QList<AttachmentPartView *> shown;
        for (AttachmentPartView *view : page()->findChildren<AttachmentPartView *>())
            if (view->isVisibleTo(page()))
                shown.append(view);
        return shown;
    }
    // From the end to the start a viewport at a time, then back; every picture shown meets `seen`.
    void scrollUpAndBack(QSet<QString> &seen)
    {
        const auto look = [&] {
            settleAll();
            for (AttachmentPartView *view : shownParts())
                if (!view->picture().isNull())
                    seen.insert(view->objectName());
        };
        // A turn of the wheel, as the user scrolls: the transcript stops following its end.
        QWidget *viewport = probe().transcriptList()->viewport();
        QWheelEvent wheel(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
        const int step = qMax(1, viewport->height());
        look();
        for (int value = bar()->value(); value > 0;) {
            value = qMax(0, value - step);
            bar()->setValue(value);
            look();
        }
        for (int value = 0; value < bar()->maximum();) {
            value = qMin(bar()->maximum(), value + step);
            bar()->setValue(value);
            look();
        }
    }

    std::map<QString, int> records;
    std::map<QString, int> downloads;
    QSet<QString> down;
};

TEST_F(ChatPageMediaTest, FortyPicturesScrolledToTheTopAndBackTwiceAreEachAskedForOnce)
{
    openForty();
    ASSERT_GT(bar()->maximum(), 10 * 400); // far more than one window of pictures
    QSet<QString> seen;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        scrollUpAndBack(seen);
    }
    EXPECT_EQ(seen.size(), pictures);
    ASSERT_EQ(records.size(), std::size_t(pictures));
    for (const auto &[id, count] : records)
        EXPECT_EQ(count, 1) << id.toStdString();
    // One download each: the ticket and the bytes.
    ASSERT_EQ(downloads.size(), std::size_t(pictures));
    for (const auto &[id, count] : downloads)
        EXPECT_EQ(count, 1) << id.toStdString();
    EXPECT_EQ(MediaCache::shared().count(), pictures);
}

TEST_F(ChatPageMediaTest, APictureThatFailedLoadsWhenShownAgainAfterTheServiceRecovers)
{
    // The newest pictures fail while the service is down.
    for (int i = pictures - 4; i < pictures; ++i)
        down.insert(QStringLiteral("p%1").arg(i));
    openForty();
    AttachmentPartView *last = page()->findChild<AttachmentPartView *>(QStringLiteral("attachment-part-p39"));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->loadFinished());
    EXPECT_TRUE(last->picture().isNull());
    EXPECT_EQ(last->metadata()->title(), QStringLiteral("p39.png")); // the details still show
    EXPECT_EQ(downloads[QStringLiteral("p39")], 1);

    // Recovered: scrolled away and back, it is asked for and shown; its record is not asked again.
    down.clear();
    QSet<QString> seen;
    scrollUpAndBack(seen);
    EXPECT_TRUE(seen.contains(QStringLiteral("attachment-part-p39")));
    EXPECT_EQ(downloads[QStringLiteral("p39")], 2);
    EXPECT_EQ(records[QStringLiteral("p39")], 1);
    // The pictures that never failed are still asked for once.
    EXPECT_EQ(downloads[QStringLiteral("p10")], 1);
}

} // namespace
} // namespace ovrel::test
