#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "features/ai_services/ai_service_repository.h"
#include "features/chat_client/conversation_repository.h"
#include "features/chat_client/persona_repository.h"
#include "model/persona_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace ovrel {

class IconButton;
class Navigator;
class PullToRefresh;
class WorkingButton;

// "/new-chat": pick a persona, an enabled chat connection and one of its usable models, then start.
// A persona without an initial scene goes through story setup first. The page replaces itself
// with the chat screen of the new conversation.
class NewChatPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int bodyMaxWidth = 900;

    NewChatPage(std::shared_ptr<PersonaRepository> personaRepository,
                std::shared_ptr<ConversationRepository> conversationRepository,
                std::shared_ptr<AiServiceRepository> aiServices, Navigator *navigator,
                QWidget *parent = nullptr);
    ~NewChatPage() override;

    // The enabled models whose capability is not disabled, in listed order.
    static QList<AiServiceModel> usableModels(const std::optional<AiServiceConnection> &connection);

    const QList<Persona> &personas() const { return m_personas; }
    const QList<AiServiceConnection> &chatConnections() const { return m_connections; }
    const std::optional<Persona> &selectedPersona() const { return m_persona; }
    const std::optional<AiServiceConnection> &selectedConnection() const { return m_connection; }
    const std::optional<AiServiceModel> &selectedModel() const { return m_model; }
    bool isLoading() const { return m_loading; }
    bool isStarting() const { return m_starting; }
    const std::optional<QString> &errorText() const { return m_error; }
    bool canStart() const;

    void selectPersona(const QString &personaId);
    void selectConnection(const QString &connectionId);
    void selectModel(const QString &modelId);

    QCoro::Task<void> load();
    QCoro::Task<void> startConversation();
    // Pushes the editor: a new persona without `persona`, an edit with it.
    QCoro::Task<void> openPersonaEditor(std::optional<Persona> persona);
    QCoro::Task<void> openPersonaImport();
    QCoro::Task<void> openAiServices();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void retainSelections(std::optional<Persona> persona, std::optional<AiServiceConnection> connection);
    void selectUsableModel();
    void render();
    QWidget *buildContent();
    void updateControls();
    // The control that takes the focus first: the chosen persona, else the first one of the content.
    QWidget *firstField() const;

    std::shared_ptr<PersonaRepository> m_personaRepository;
    std::shared_ptr<ConversationRepository> m_conversationRepository;
    std::shared_ptr<AiServiceRepository> m_aiServices;
    Navigator *m_navigator;

    QList<Persona> m_personas;
    QList<AiServiceConnection> m_connections;
    std::optional<Persona> m_persona;
    std::optional<AiServiceConnection> m_connection;
    std::optional<AiServiceModel> m_model;
    bool m_loading = true;
    bool m_starting = false;
    std::optional<QString> m_error;
    bool m_loadStarted = false;

    IconButton *m_back;
    QScrollArea *m_scroll;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_body = nullptr;
    QWidget *m_bottomBar;
    WorkingButton *m_startButton;
    PullToRefresh *m_pull;
};

} // namespace ovrel
