#pragma once

// The new chat page and the persona editor for render_page, over clients that answer at once.
// Pages: new-chat-empty, new-chat-full, new-chat-failed, new-chat-busy, persona-create, persona-full,
// persona-failed, persona-busy.

#include "core/async.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/new_chat/new_chat_page.h"
#include "features/personas/persona_editor_page.h"
#include "navigation/navigator.h"
#include "sample_ai_services.h"
#include "support/fake_conversation_repository.h"
#include "support/fake_persona_repository.h"
#include "widgets/multi_line_text_field.h"
#include "widgets/text_field.h"

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <variant>

namespace ovrel::render {

using NewChatHang = NeverAnswered;

// The sample personas of the page.
struct SampleNewChatPersonas
{
    static Persona persona(const QString &id, const QString &name, std::optional<QString> description,
                           std::optional<QString> scene)
    {
        Persona p;
        p.id = id;
        p.version = 1;
        p.currentVersion.id = id + QStringLiteral("-v1");
        p.currentVersion.content.name = name;
        p.currentVersion.content.description = std::move(description);
        p.currentVersion.content.initialScene = std::move(scene);
        return p;
    }
    static QList<Persona> personas()
    {
        return {persona(QStringLiteral("p-1"), QStringLiteral("林夏"),
                        QStringLiteral("旧城区一家通宵书店的店主，记得每位常客爱读的书，说话温和但从不敷衍。"
                                       "她在雨季会把门口的伞架擦得发亮，也会在凌晨三点给迷路的人煮一壶热茶，"
                                       "然后听他们讲完一整个故事。"),
                        QStringLiteral("雨夜，书店里只剩一盏台灯。")),
                persona(QStringLiteral("p-2"), QStringLiteral("周游"), QStringLiteral("   "), std::nullopt),
                persona(QStringLiteral("p-3"),
                        QStringLiteral("一位名字非常非常长的航海家，来自群岛最北端的灯塔镇"), std::nullopt,
                        QStringLiteral("甲板上"))};
    }
};

// The persona calls of the page named `mode`, answered at once: the list, and a creation that is
// refused, or never answered on "persona-busy". (A new conversation is never answered.)
inline void scriptNewChat(test::FakePersonaRepository &personas, const QString &mode)
{
    personas.listPersonasCalls.script = [mode](test::PendingCall<QList<Persona>> &call,
                                               const std::monostate &) {
        if (mode == QLatin1String("new-chat-empty"))
            call.succeed(QList<Persona>());
        else if (mode == QLatin1String("new-chat-failed"))
            call.fail(
                ChatRepositoryException(FailureKind::connectivity, chat_client_texts::networkInterrupted()));
        else
            call.succeed(SampleNewChatPersonas::personas());
    };
    personas.createPersonaCalls.script = [mode](test::PendingCall<Persona> &call, const PersonaContent &) {
        if (mode != QLatin1String("persona-busy"))
            call.fail(ChatRepositoryException(FailureKind::rejected,
                                              QStringLiteral("人格数量已达上限，请先归档不用的人格。")));
    };
}

// The chat connection the new chat page offers.
inline QList<AiServiceConnection> sampleNewChatConnections()
{
    AiServiceConnection c;
    c.id = QStringLiteral("conn-1");
    c.kind = AiServiceKind::chat;
    c.enabled = true;
    c.name = QStringLiteral("我的 OpenAI 兼容服务（北美区域，带很长的备注名称）");
    AiServiceModel m;
    m.id = QStringLiteral("model-1");
    m.displayName = QStringLiteral("gpt-4.1-mini");
    m.enabled = true;
    m.capability = AiServiceModelCapability::verified;
    c.models = {m};
    return {c};
}

// The AI connections of the page named `mode`: none, a failed load, or the one chat connection.
inline std::shared_ptr<SampleAiServiceRepository> sampleNewChatAi(const QString &mode)
{
    auto ai = std::make_shared<SampleAiServiceRepository>();
    if (mode == QLatin1String("new-chat-failed"))
        ai->listFailure = std::make_exception_ptr(AiServiceRepositoryException(
            FailureKind::connectivity, QStringLiteral("AI 服务暂时无法加载，请稍后重试。")));
    else if (mode != QLatin1String("new-chat-empty"))
        ai->connections = sampleNewChatConnections();
    return ai;
}

// The page for `name`, or null when the name is not one of these renders. The clients live to the
// end of the process: a call left open ends then, after the page has gone.
inline QWidget *makeNewChatRender(const QString &name, Navigator *navigator)
{
    static auto personas = std::make_shared<test::FakePersonaRepository>();
    static auto conversations = std::make_shared<test::FakeConversationRepository>();
    if (name.startsWith(QLatin1String("new-chat-"))) {
        scriptNewChat(*personas, name);
        auto ai = sampleNewChatAi(name);
        auto *page = new NewChatPage(personas, conversations, ai, navigator);
        if (name == QLatin1String("new-chat-busy")) {
            fireAndForget(page->load());
            fireAndForget(page->startConversation());
        }
        return page;
    }
    if (!name.startsWith(QLatin1String("persona-")))
        return nullptr;
    scriptNewChat(*personas, name);
    std::optional<Persona> editing;
    if (name == QLatin1String("persona-full"))
        editing = SampleNewChatPersonas::personas().first();
    PersonaContentUpdate update = [](Persona, PersonaContent) -> QCoro::Task<PersonaMutationWriteResult> {
        co_await NewChatHang();
        co_return PersonaMutationWriteResult{};
    };
    auto *page = new PersonaEditorPage(personas, update, editing, navigator);
    if (name == QLatin1String("persona-full")) {
        page->textFields()[1]->setText(QStringLiteral("沉静、细心，遇到争执时先听完再说。"));
        page->textFields()[2]->setText(
            QStringLiteral("句子短，偶尔引用读过的书。\n不用感叹号。\n称呼对方为“客人”。\n"
                           "结尾常留一个问题。\n夜里说话更慢。\n会停顿。\n第七行让框开始滚动。"));
    }
    if (name == QLatin1String("persona-failed") || name == QLatin1String("persona-busy")) {
        page->nameField()->setText(QStringLiteral("林夏"));
        fireAndForget(page->save());
    }
    return page;
}

} // namespace ovrel::render
