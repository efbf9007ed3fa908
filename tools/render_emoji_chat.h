/*
 * Builds one of three widgets from canned data and hands it to a caller that shows it and takes
 * its picture. The name picks the branch, and a name outside the three gives null, so the caller
 * can try another factory. Scripts set on one shared fake repository answer asset and image
 * requests inside the call, with pictures painted at run time. Steps that need a running event
 * loop, such as opening the dialog or pressing a feedback button, wait on timers tied to the
 * widgets, so the caller must process events for longer than those delays.
 */
#pragma once

// The chat screen's sticker views for render_page:
//   chat-emoji-stickers (a reply with two sent stickers, one of them with its feedback on its way, and a
//   job with two candidates, one without a preview and one under review), chat-emoji-status (the status
//   row of every job status and of an unresolved job), chat-emoji-grant (the session image grant dialog
//   with both fields refused).

#include "features/chat/chat_status_views.h"
#include "features/chat/emoji_dialogs.h"
#include "features/chat/emoji_views.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "support/fake_emoji_repository.h"
#include "widgets/markdown/selectable_list_view.h"
#include "widgets/modal_host.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

namespace ovrel::render {

namespace emoji_chat_detail {

// Paints a round smiling face in the given color on a clear square and returns it as PNG bytes, so
// no image file has to lie beside the program.
inline QByteArray face(QColor color)
{
    QImage image(640, 640, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size holds undefined pixels, so it has to be cleared before anything is
    // painted on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the outline, so 8 of its 16 pixels fall outside the ellipse: the face
    // starts 32 pixels from the edge, not 40.
    painter.setPen(QPen(color.darker(140), 16));
    painter.setBrush(color);
    painter.drawEllipse(QRectF(40, 40, 560, 560));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawEllipse(QRectF(200, 220, 60, 80));
    painter.drawEllipse(QRectF(380, 220, 60, 80));
    painter.setPen(QPen(QColor(40, 40, 40), 24, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. From
    // 200 the arc runs 140 degrees to 340, through the bottom at 270, which makes the mouth a
    // smile.
    painter.drawArc(QRectF(190, 280, 260, 200), 200 * 16, 140 * 16);
    // The painter lets go of the image here, before the image is read for encoding.
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to tell it from.
    image.save(&buffer, "PNG");
    return buffer.data();
}

// Assets "s-*" are sent stickers, "c-*" candidates; "c-none" has no preview, feedback never answers.
inline void scriptStickers(test::FakeEmojiRepository &repository)
{
    repository.getEmojiAssetCalls.script = [](test::PendingCall<EmojiAsset> &call, const QString &id) {
        EmojiAsset asset;
        asset.id = id;
        asset.attachmentId = QStringLiteral("att-") + id;
        asset.enabled = true;
        asset.version = 1;
        // The id prefix alone decides the kind: "c-1" becomes a private, chat-only draft, while
        // "s-1" becomes an accepted, reusable asset. An unknown id also succeeds, as a sent
        // sticker.
        const bool candidate = id.startsWith(QLatin1String("c-"));
        asset.lifecycle = candidate ? EmojiAssetLifecycle::chatOnly : EmojiAssetLifecycle::reusable;
        asset.reviewState = candidate ? EmojiAssetReviewState::privateDraft : EmojiAssetReviewState::accepted;
        asset.altText =
            candidate ? QStringLiteral("眨着眼睛的小狐狸，举着一块写着“早安”的牌子，背景是清晨的山路和薄雾")
                      : QStringLiteral("开心地挥手");
        call.succeed(asset);
    };
    repository.downloadEmojiAssetCalls.script = [](test::PendingCall<EmojiImageData> &call,
                                                   const EmojiAsset &asset) {
        if (asset.id == QLatin1String("c-none")) {
            call.fail(std::runtime_error("no preview"));
            return;
        }
        // The candidate test comes first, so the ending counts for sent stickers only: "s-2" is
        // blue, "s-1" yellow, and "c-2" would be green like "c-1".
        const QColor color = asset.id.startsWith(QLatin1String("c-")) ? QColor(160, 220, 140)
                             : asset.id.endsWith(QLatin1String("2"))  ? QColor(120, 190, 240)
                                                                      : QColor(255, 204, 77);
        call.succeed(EmojiImageData{face(color)});
    };
}

// Lives to the end of the process: the feedback left open ends then, after the views have gone.
inline test::FakeEmojiRepository &stickerRepository()
{
    static test::FakeEmojiRepository repository;
    return repository;
}

// A completed assistant turn with a single bubble that holds one markdown part.
inline ChatTurn replyTurn(const QString &id, const QString &text)
{
    ChatTurn turn;
    turn.id = id;
    turn.role = ChatMessageRole::assistant;
    turn.status = ChatTurnStatus::completed;
    ChatMessagePart part;
    part.kind = ChatPartKind::markdown;
    part.text = text;
    turn.bubbles = {ChatBubble{{part}}};
    return turn;
}

// The turn id must be that of the reply the sticker belongs to. The sending time is the moment of
// the call, so it differs from run to run.
inline EmojiSend sentSticker(const QString &id, const QString &assetId, const QString &turnId)
{
    EmojiSend send;
    send.id = id;
    send.conversationId = QStringLiteral("conv");
    send.emojiAssetId = assetId;
    send.assistantTurnId = turnId;
    send.sentAt = QDateTime::currentDateTimeUtc();
    return send;
}

} // namespace emoji_chat_detail

// The page has no parent, so it belongs to the caller.
inline QWidget *makeEmojiChatRender(const QString &name)
{
    using namespace emoji_chat_detail;
    if (!name.startsWith(QLatin1String("chat-emoji-")) ||
        (name != QLatin1String("chat-emoji-stickers") && name != QLatin1String("chat-emoji-status") &&
         name != QLatin1String("chat-emoji-grant")))
        return nullptr;
    auto *page = new QWidget;
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 16, 0, 16);
    EmojiRepository *client = &stickerRepository();
    // The scripts are in place before any view is built, so a view that asks for an asset while it
    // is being constructed gets its answer too.
    scriptStickers(stickerRepository());

    if (name == QLatin1String("chat-emoji-status")) {
        using S = EmojiImageGenerationJobStatus;
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        int n = 0;
        // The flag beside each status marks the job as unresolved. Running stands here twice, once
        // without and once with it.
        const QList<std::pair<S, bool>> rows{{S::queued, false},
                                             {S::running, false},
                                             {S::running, true},
                                             {S::succeeded, false},
                                             {S::partiallySucceeded, false},
                                             {S::failed, false},
                                             {S::cancelled, false},
                                             {S::expired, false},
                                             {S::unknown, false}};
        for (const auto &[status, unresolved] : rows) {
            EmojiImageGenerationJob job;
            // The counter is raised before it is used, so n is 2 for the second row, the running
            // job without the flag, and only that row gets its own id as the busy one.
            job.id = QStringLiteral("job-%1").arg(++n);
            job.status = status;
            auto *view = new EmojiGenerationView(client);
            // The second open job has a cancellation on its way.
            view->setState({job, 1, unresolved}, n == 2 ? std::optional(job.id) : std::nullopt);
            column->addWidget(view);
        }
        column->addStretch(1);
        return page;
    }

    if (name == QLatin1String("chat-emoji-grant")) {
        column->addWidget(new FirstMessageEmpty(QStringLiteral("山口的早晨")));
        // Waits for the first turn of the event loop, by which time the caller has sized and shown
        // the page. With the page as context, the timer is dropped if the page goes first.
        QTimer::singleShot(0, page, [page] {
            auto *dialog = new SessionImageGrantDialog;
            ModalOverlay::open(page, dialog, [] {
                ModalOptions options;
                options.maxWidth = 420;
                return options;
            }());
            dialog->maxJobsField()->lineEdit()->setText(QStringLiteral("101"));
            dialog->maxCostField()->lineEdit()->setText(QStringLiteral("12."));
            // The confirmation is tied to the dialog, so it cannot reach one that is already
            // deleted. It comes after both texts have been entered.
            QTimer::singleShot(100, dialog, [dialog] { dialog->confirm(); });
        });
        return page;
    }

    // The list keeps using the delegate after this function returns, so a local one would not live
    // long enough.
    static TranscriptDelegate delegate;
    QList<TurnViewData> turns;
    TurnViewData first;
    first.turn = replyTurn(QStringLiteral("r1"), QStringLiteral("早上好！今天的雾很大，我们慢慢走。"));
    first.emojiSends = {sentSticker(QStringLiteral("e1"), QStringLiteral("s-1"), QStringLiteral("r1")),
                        sentSticker(QStringLiteral("e2"), QStringLiteral("s-2"), QStringLiteral("r1"))};
    first.emojiClient = client;
    first.callbacks.of(TurnMenuAction::copy) = [] {};
    turns.append(first);
    TurnViewData second;
    second.turn = replyTurn(QStringLiteral("r2"), QStringLiteral("给你画了一张新表情，看看喜不喜欢？"));
    EmojiImageGenerationJob job;
    job.id = QStringLiteral("job-1");
    job.sourceTurnId = QStringLiteral("r2");
    job.status = EmojiImageGenerationJobStatus::succeeded;
    // The download script gives "c-1" a painted face and refuses "c-none".
    job.outputAssetIds = {QStringLiteral("c-1"), QStringLiteral("c-none")};
    second.emojiGeneration = EmojiGenerationState{job, 3, false};
    second.hasEmojiGeneration = true;
    second.emojiBusyId = QStringLiteral("c-none");
    second.emojiClient = client;
    second.callbacks.of(TurnMenuAction::copy) = [] {};
    turns.append(second);
    // The turns are set before the list is made and reloaded, so the reload finds both of them.
    delegate.setTurns(turns);
    auto *list = new SelectableListView(&delegate, page);
    list->setObjectName(QStringLiteral("chat-message-list"));
    list->setFrameShape(QFrame::NoFrame);
    list->reload();
    column->addWidget(list, 1);
    // The second sticker's feedback is on its way.
    QTimer::singleShot(50, page, [page] {
        // The button name ends in "e2", the id given to the second sticker above. The lookup gives
        // null if the row has no such button, and then nothing is pressed.
        if (auto *like = page->findChild<QAbstractButton *>(QStringLiteral("like-emoji-e2")))
            like->click();
    });
    return page;
}

} // namespace ovrel::render
