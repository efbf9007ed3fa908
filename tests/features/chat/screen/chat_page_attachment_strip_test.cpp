#include "features/chat/composer_attachment_view.h"
#include "features/chat/composer_panel.h"
#include "support/chat_page_harness.h"
#include "support/task_runner.h"

#include <QScrollArea>
#include <QScrollBar>

namespace ovrel::test {
namespace {

class ChatPageAttachmentStripTest : public ChatPageHarness
{
protected:
    QScrollArea *strip() const
    {
        auto *panel = find<ComposerPanel>(QStringLiteral("chat-composer"));
        return panel ? panel->attachmentStrip() : nullptr;
    }
    QList<std::shared_ptr<ComposerAttachment>> attachments(int count) const
    {
        QList<std::shared_ptr<ComposerAttachment>> list;
        for (int i = 0; i < count; ++i) {
            auto attachment = readyAttachment(QStringLiteral("a%1").arg(i));
            attachment->file.sha256 =
                QString(64, QLatin1Char("0123456789abcdef"[i % 16])) + QString::number(i);
            list.append(attachment);
        }
        return list;
    }
};

// However many cards wait in the composer, the strip stays within its bound and scrolls, so the
// transcript keeps most of a 780 px window; a few cards are shown whole, without scrolling.
TEST_F(ChatPageAttachmentStripTest, TheStripIsBoundedAndScrollsItsCards)
{
    open();
    page()->resize(1180, 780);
    answerLoad({chatConnection(QStringLiteral("c1"), {chatModel(QStringLiteral("m1"))})},
               {sampleTurn(QStringLiteral("u1"), 1)});
    auto *transcript = find(QStringLiteral("chat-message-list"));
    ASSERT_NE(transcript, nullptr);
    settle();
    const int transcriptAlone = transcript->height();

    for (const int count : {1, 3, 4, 7, 18}) {
        SCOPED_TRACE(count);
        probe().seedComposerAttachments(attachments(count));
        settle();
        runDeferredDeletes(); // the cards of the round before
        QScrollArea *area = strip();
        ASSERT_NE(area, nullptr);
        ASSERT_TRUE(area->isVisible());
        QWidget *cards = area->widget();
        const int needed = cards->heightForWidth(area->viewport()->width());
        ASSERT_GT(needed, 0);
        EXPECT_LE(area->height(), composer_limits::maxStripHeight);
        EXPECT_EQ(area->height(), std::min(needed, composer_limits::maxStripHeight));
        const QList<ComposerAttachmentView *> shown = cards->findChildren<ComposerAttachmentView *>();
        ASSERT_EQ(shown.size(), count);
        if (needed <= composer_limits::maxStripHeight) {
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
        } else {
            // Every card is there to scroll to, and the newest one is in view.
            EXPECT_EQ(area->verticalScrollBar()->maximum(), cards->height() - area->viewport()->height());
            for (ComposerAttachmentView *card : shown)
                EXPECT_LE(card->geometry().bottom(), cards->height());
        }
        ComposerAttachmentView *newest = nullptr;
        for (ComposerAttachmentView *card : shown)
            if (!newest || card->y() > newest->y() || (card->y() == newest->y() && card->x() > newest->x()))
                newest = card;
        const QRect inView(newest->mapTo(area->viewport(), QPoint()), newest->size());
        EXPECT_TRUE(area->viewport()->rect().contains(inView));
        // The transcript gives up the strip's height and no more.
        EXPECT_GE(transcript->height(), transcriptAlone - area->height() - 8);
        EXPECT_GE(transcript->height(), 780 / 2);
    }

    // Without cards the strip takes no room.
    probe().seedComposerAttachments({});
    settle();
    EXPECT_FALSE(strip()->isVisible());
    EXPECT_EQ(transcript->height(), transcriptAlone);
}

} // namespace
} // namespace ovrel::test
