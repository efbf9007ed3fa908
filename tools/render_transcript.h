/*
 * Builds a chat page from six fixed turns and then brings it into the state the picture needs. The
 * maker runs first: it answers null for a name outside its prefix, returns early with a single
 * widget for the empty and failed pages, and otherwise fills a delegate, puts a list over it and a
 * banner below. The preparing step runs once the page is shown and finds the list again by its
 * object name, so that name must stay the same in both places. Turn ids link the steps too: one
 * picks the busy turn, another the turn whose menu opens.
 */
#pragma once

// The chat transcript views for render_page, from sample turns:
//   transcript (every part kind, a stopped reply, a busy turn, the live reply and the banner),
//   transcript-menu (the same with a turn's menu open), transcript-waiting (the live reply before
//   its first bubble), transcript-empty, transcript-failed.

#include "features/chat/chat_bubble_views.h"
#include "features/chat/chat_status_views.h"
#include "features/chat/transcript_delegate.h"
#include "features/chat/turn_view.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace ovrel::render {

// An attachment carries its text as alt text and leaves `text` at its default; the other kinds do
// the reverse.
inline ChatMessagePart samplePart(ChatPartKind kind, const QString &text)
{
    ChatMessagePart part;
    part.kind = kind;
    if (kind != ChatPartKind::attachment)
        part.text = text;
    else
        part.altText = text;
    return part;
}

// Draws the picture in memory and returns it as a base64 PNG data URI, so the markdown that embeds
// it needs neither a file nor the network. Drawing text needs a running GUI application.
inline QString transcriptPicture()
{
    QImage image(240, 90, QImage::Format_ARGB32);
    image.fill(QColor(0x2E, 0x6F, 0x5E));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("路线示意图"));
    // Painting has to be finished before the image is encoded below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

inline QList<TurnViewData> sampleTranscript(bool withBusy)
{
    using K = ChatPartKind;
    auto make = [](const QString &id, ChatMessageRole role, ChatTurnStatus status,
                   QList<ChatBubble> bubbles) {
        ChatTurn turn;
        turn.id = id;
        turn.role = role;
        turn.status = status;
        turn.bubbles = std::move(bubbles);
        // Only replies get a run id: t2 becomes run-t2 and t4 becomes run-t4, while user and
        // system turns keep the default.
        if (role == ChatMessageRole::assistant)
            turn.generationRunId = QStringLiteral("run-") + id;
        return turn;
    };
    const QList<ChatTurn> turns = {
        make(QStringLiteral("t1"), ChatMessageRole::user, ChatTurnStatus::completed,
             {ChatBubble{
                 {samplePart(K::markdown, QStringLiteral("请演示一下：代码、列表和表格都怎么显示？"))}}}),
        make(QStringLiteral("t2"), ChatMessageRole::assistant, ChatTurnStatus::completed,
             {ChatBubble{{samplePart(
                  K::markdown,
                  QStringLiteral("## 今天的路线\n雾还没散，我们分三段走：\n软换行之后的第二行。\n\n"
                                 "1. 东侧石阶，约 **40 分钟**\n2. 松林小路，可以看到 `溪水`\n"
                                 "   - 注意湿滑的石头\n3. 山脊步道\n\n"
                                 "| 路段 | 时长 |\n|:---|---:|\n| 石阶 | 40 分钟 |\n| 松林 | 1 小时 |\n\n"
                                 "> 看到乌云就下撤。"))}},
              ChatBubble{
                  {samplePart(K::code, QStringLiteral("def route(weather):\n    return \"east-steps\"")),
                   samplePart(
                       K::markdown,
                       QStringLiteral("![路线示意图](") + transcriptPicture() +
                           QStringLiteral(")\n\n本地文件不会被读取：![本地照片](/home/demo/a.png)"))}}}),
        make(QStringLiteral("t3"), ChatMessageRole::user, ChatTurnStatus::completed,
             {ChatBubble{{samplePart(K::quote, QStringLiteral("今天的路线 雾还没散，我们分三段走")),
                          samplePart(K::attachment, QStringLiteral("山口的照片")),
                          samplePart(K::markdown, QStringLiteral("那松林小路会不会太滑？"))}}}),
        make(QStringLiteral("t4"), ChatMessageRole::assistant, ChatTurnStatus::partial,
             {ChatBubble{{samplePart(K::markdown, QStringLiteral("松林小路在雨后确实容易滑，我建议"))}}}),
        make(QStringLiteral("t5"), ChatMessageRole::systemEvent, ChatTurnStatus::completed,
             {ChatBubble{{samplePart(K::markdown, QStringLiteral("会话设置已更新"))}}}),
        make(QStringLiteral("t6"), ChatMessageRole::user, ChatTurnStatus::completed,
             {ChatBubble{{samplePart(K::markdown, QStringLiteral("继续说吧。"))}}}),
    };
    QList<TurnViewData> out;
    for (const ChatTurn &turn : turns) {
        TurnViewData data;
        data.turn = turn;
        // Only t4, the reply that stopped partway, can be busy, and the waiting page switches even
        // that off.
        data.busy = withBusy && turn.id == QLatin1String("t4");
        // A run is active: only copy and usage are offered.
        data.callbacks.of(TurnMenuAction::copy) = [] {};
        if (turn.role == ChatMessageRole::assistant)
            data.callbacks.of(TurnMenuAction::usage) = [] {};
        out.append(std::move(data));
    }
    return out;
}

inline QWidget *makeTranscriptRender(const QString &name)
{
    // A prefix test: a name that starts this way but matches no case below still gets the full
    // transcript, which is how transcript-menu arrives there.
    if (!name.startsWith(QLatin1String("transcript")))
        return nullptr;
    auto *page = new QWidget;
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 16, 0, 16);
    if (name == QLatin1String("transcript-empty")) {
        column->addWidget(new FirstMessageEmpty(QStringLiteral("山口的早晨")));
        return page;
    }
    if (name == QLatin1String("transcript-failed")) {
        column->addWidget(new ChatLoadError(QStringLiteral("内容不存在或你没有访问权限。"), [] {}));
        return page;
    }
    // Static because the list receives its address and goes on using it after this function
    // returns. Each call sets the turns and the live text again, so nothing from an earlier name
    // remains.
    static TranscriptDelegate delegate;
    QList<TurnViewData> turns = sampleTranscript(name != QLatin1String("transcript-waiting"));
    delegate.setTurns(turns);
    // The waiting page has a live reply with an empty map. Otherwise the map holds two bubbles,
    // and as QMap sorts by key, bubble 0 comes before bubble 1 although it is written second.
    if (name == QLatin1String("transcript-waiting"))
        delegate.setLive(QMap<int, QString>{});
    else
        delegate.setLive(QMap<int, QString>{{1, QStringLiteral("**补充**：带上登山杖。")},
                                            {0, QStringLiteral("好的，我们先走石阶，")}});
    auto *list = new SelectableListView(&delegate, page);
    list->setObjectName(QStringLiteral("chat-message-list"));
    list->setFrameShape(QFrame::NoFrame);
    // Loads the rows only now that the delegate holds both the turns and the live reply.
    list->reload();
    // The stretch of 1 gives the list the height that the banner leaves over.
    column->addWidget(list, 1);
    auto *banner = new StreamError(
        QStringLiteral("流式连接已中断。回复任务不会自动重提，可从最后一个事件继续接收。"), true, [] {},
        page);
    banner->setContentsMargins(16, 8, 16, 0);
    column->addWidget(banner);
    return page;
}

// After the page is shown: the end of the transcript in view, the menu of a reply open.
inline void prepareTranscriptRender(const QString &name, QWidget *page)
{
    // The empty and failed pages have no such list, so nothing is done for them.
    auto *list = page->findChild<SelectableListView *>(QStringLiteral("chat-message-list"));
    if (!list)
        return;
    list->scrollToEnd(false);
    QCoreApplication::processEvents();
    if (name != QLatin1String("transcript-menu"))
        return;
    // Looks only through the views the list has bound at this moment; if t2 is not among them, no
    // menu opens.
    for (SelectableListItem *item : list->boundViews()) {
        auto *view = qobject_cast<TurnView *>(item);
        if (!view || view->turn().id != QLatin1String("t2"))
            continue;
        if (QMenu *menu = view->buildActionMenu(page)) {
            // Drawn inside the page, so the picture holds it.
            menu->setWindowFlags(Qt::Widget);
            // The menu needs its final size before the move, because the clamp below subtracts its
            // width.
            menu->adjustSize();
            const QPoint at = view->mapTo(page, QPoint(120, 40));
            // Keeps the menu inside the page sideways. With a page 400 wide, a menu 180 wide and a
            // wanted x of 300, it lands at 220; a menu wider than the page starts at 0. Downwards
            // there is no limit, only the top edge is held.
            menu->move(qMax(0, qMin(at.x(), page->width() - menu->width())), qMax(0, at.y()));
            menu->show();
            menu->raise();
        }
    }
}

} // namespace ovrel::render
