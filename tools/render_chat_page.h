#pragma once

// The chat screen itself for render_page, over a chat client that answers at once:
//   chat-page (the sample transcript), chat-page-menu (a reply's menu open), chat-page-empty,
//   chat-page-failed, chat-page-loading.

#include "fakes/unused_chat_repository.h"
#include "features/chat/chat_page.h"
#include "features/chat/chat_repository_exception.h"
#include "features/chat/turn_view.h"
#include "render_conversations.h"
#include "render_new_chat.h"
#include "render_transcript.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QCoreApplication>
#include <QDateTime>

namespace ovrel::render {

class SampleChatPageRepository final : public UnusedChatRepository
{
public:
    QString mode;

    QCoro::Task<Conversation> getConversation(QString id) override
    {
        if (mode == QLatin1String("chat-page-loading"))
            co_await Parked();
        if (mode == QLatin1String("chat-page-failed"))
            throw ChatRepositoryException(ChatRepositoryFailureKind::rejected,
                                          QString::fromUtf8("内容不存在或你没有访问权限。"));
        Conversation conversation;
        conversation.id = id;
        conversation.title = mode == QLatin1String("chat-page-empty")
                                 ? QStringLiteral("山口的早晨")
                                 : QStringLiteral("徒步计划：从东侧石阶上山，经过松林小路，最后走山脊步道");
        conversation.status = ConversationStatus::active;
        conversation.version = 1;
        co_return conversation;
    }
    QCoro::Task<QList<ChatTurn>> listTurns(QString) override
    {
        QList<ChatTurn> turns;
        if (mode != QLatin1String("chat-page-empty"))
            for (const TurnViewData &data : sampleTranscript(false))
                turns.append(data.turn);
        co_return turns;
    }
    QCoro::Task<QList<EmojiSend>> listEmojiSends(QString) override { co_return QList<EmojiSend>{}; }
    QCoro::Task<QList<Conversation>> listConversations(ListConversationsQuery) override
    {
        co_return QList<Conversation>{};
    }
};

inline QWidget *chatPageRender(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("chat-page")))
        return nullptr;
    auto chat = std::make_shared<SampleChatPageRepository>();
    chat->mode = name;
    auto ai = std::make_shared<SampleNewChatAiRepository>();
    ai->mode = QStringLiteral("new-chat");
    ChatPageArguments arguments;
    arguments.conversationId = QStringLiteral("conv-1");
    arguments.chatRepository = chat;
    arguments.aiServiceRepository = ai;
    arguments.navigator = navigator;
    arguments.scrollAnimation = std::chrono::milliseconds(0);
    return new ChatPage(std::move(arguments));
}

// After the page is shown: the end of the transcript in view, a reply's menu open.
inline void prepareChatPageRender(const QString &name, QWidget *page)
{
    if (!name.startsWith(QLatin1String("chat-page")))
        return;
    auto *list = page->findChild<SelectableListView *>(QStringLiteral("chat-message-list"));
    if (!list)
        return;
    QCoreApplication::processEvents();
    list->scrollToEnd(false);
    QCoreApplication::processEvents();
    if (name != QLatin1String("chat-page-menu"))
        return;
    for (SelectableListItem *item : list->boundViews()) {
        auto *view = qobject_cast<TurnView *>(item);
        if (!view || view->turn().id != QLatin1String("t4"))
            continue;
        if (QMenu *menu = view->buildActionMenu(page)) {
            // Drawn inside the page, so the picture holds it.
            menu->setWindowFlags(Qt::Widget);
            menu->adjustSize();
            const QPoint at = view->mapTo(page, QPoint(120, 20));
            menu->move(qMax(0, qMin(at.x(), page->width() - menu->width())),
                       qMax(0, qMin(at.y(), page->height() - menu->height())));
            menu->show();
            menu->raise();
        }
    }
}

} // namespace ovrel::render
