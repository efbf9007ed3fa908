#pragma once

// The chat screen itself for render_page, over chat clients that answer at once:
//   chat-page (the sample transcript), chat-page-menu (a reply's menu open), chat-page-empty,
//   chat-page-failed, chat-page-loading.

#include "features/chat/chat_page.h"
#include "features/chat/turn_view.h"
#include "features/chat_client/chat_repository_exception.h"
#include "render_new_chat.h"
#include "render_transcript.h"
#include "support/fake_attachment_repository.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_emoji_repository.h"
#include "support/fake_turn_repository.h"
#include "widgets/markdown/selectable_list_view.h"

#include <QCoreApplication>
#include <QDateTime>

namespace ovrel::render {

// The chat service of the page named `mode`, answering at once: the sample transcript (none on
// "chat-page-empty" and the archived "chat-page-empty-archived"), no stickers, and emoji preferences that
// fail so the page runs without them. The conversation is never answered on "chat-page-loading" and refused
// on "chat-page-failed".
struct SampleChatService
{
    explicit SampleChatService(const QString &mode)
    {
        conversations->getConversationCalls.script = [mode](test::PendingCall<Conversation> &call,
                                                            const QString &id) {
            if (mode == QLatin1String("chat-page-loading"))
                return;
            if (mode == QLatin1String("chat-page-failed")) {
                call.fail(ChatRepositoryException(FailureKind::rejected,
                                                  QStringLiteral("内容不存在或你没有访问权限。")));
                return;
            }
            Conversation conversation;
            conversation.id = id;
            const bool empty = mode.startsWith(QLatin1String("chat-page-empty"));
            conversation.title =
                empty ? QStringLiteral("山口的早晨")
                      : QStringLiteral("徒步计划：从东侧石阶上山，经过松林小路，最后走山脊步道");
            conversation.status = mode == QLatin1String("chat-page-empty-archived")
                                      ? ConversationStatus::archived
                                      : ConversationStatus::active;
            conversation.version = 1;
            call.succeed(conversation);
        };
        QList<ChatTurn> transcript;
        if (!mode.startsWith(QLatin1String("chat-page-empty")))
            for (const TurnViewData &data : sampleTranscript(false))
                transcript.append(data.turn);
        turns->listTurnsCalls.answerWith(transcript);
        emoji->listEmojiSendsCalls.answerWith(QList<EmojiSend>());
        emoji->getEmojiPreferencesCalls.failWith(chatConnectivityFailure());
    }

    std::shared_ptr<test::FakeConversationRepository> conversations =
        std::make_shared<test::FakeConversationRepository>();
    std::shared_ptr<test::FakeTurnRepository> turns = std::make_shared<test::FakeTurnRepository>();
    std::shared_ptr<test::FakeAttachmentRepository> attachments =
        std::make_shared<test::FakeAttachmentRepository>();
    std::shared_ptr<test::FakeEmojiRepository> emoji = std::make_shared<test::FakeEmojiRepository>();
};

inline QWidget *chatPageRender(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("chat-page")))
        return nullptr;
    // Lives to the end of the process: the load left open ends then, after the page has gone.
    static const SampleChatService chat(name);
    auto ai = sampleNewChatAi(QStringLiteral("new-chat"));
    ChatPageArguments arguments;
    arguments.conversationId = QStringLiteral("conv-1");
    arguments.conversationRepository = chat.conversations;
    arguments.turnRepository = chat.turns;
    arguments.attachmentRepository = chat.attachments;
    arguments.emojiRepository = chat.emoji;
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
