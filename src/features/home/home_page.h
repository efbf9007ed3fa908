#pragma once

#include "core/clock.h"
#include "features/ai_services/ai_service_connection.h"
#include "model/chat_models.h"
#include "model/persona_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace ovrel {

class AiServiceRepository;
class ConversationRepository;
class Navigator;
class PageFrame;
class PersonaRepository;
class StatusStrip;
class SyncCoordinator;

// The first tab: the state of the user's AI services and sync, the recent conversations and the
// newest personas. Reads only; each section loads and fails on its own, and per section the answer
// that arrives last is the one shown.
class HomePage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxContentWidth = 1120;
    static constexpr int recentConversationLimit = 5;
    static constexpr int personaLimit = 6;

    template <typename T> struct Section
    {
        QList<T> items;
        bool loading = true;
        std::optional<QString> error;
    };

    // `coordinator` may be null when the program has no sync service: the sync item then stays
    // offline without a retry. `clock` defaults to the system clock.
    HomePage(std::shared_ptr<ConversationRepository> conversationRepository,
             std::shared_ptr<PersonaRepository> personaRepository,
             std::shared_ptr<AiServiceRepository> aiServices, SyncCoordinator *coordinator,
             Navigator *navigator, std::shared_ptr<const Clock> clock = nullptr, QWidget *parent = nullptr);
    ~HomePage() override;

    const Section<Conversation> &conversations() const { return m_conversations; }
    const Section<Persona> &personas() const { return m_personas; }
    const Section<AiServiceConnection> &connections() const { return m_connections; }
    qint64 syncEpoch() const { return m_syncEpoch; }
    StatusStrip *statusStrip() const { return m_strip; }
    PageFrame *frame() const { return m_frame; }

    // The three section loads, started together in this order; never fails.
    QCoro::Task<void> loadAll();
    QCoro::Task<void> loadConversations();
    QCoro::Task<void> loadPersonas();
    QCoro::Task<void> loadProviders();
    // Pushes `path`, waits until that page is closed, then reloads everything while still shown.
    QCoro::Task<void> openAndRefresh(QString path);

    // For an owner that hands the page other collaborators: the listener follows the coordinator,
    // and any change reloads everything.
    void replaceCollaborators(std::shared_ptr<ConversationRepository> conversationRepository,
                              std::shared_ptr<PersonaRepository> personaRepository,
                              std::shared_ptr<AiServiceRepository> aiServices, SyncCoordinator *coordinator);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void start();
    void listen();
    void handleSyncChanged();
    void rebuild();
    void renderStatus();
    void renderConversations();
    void renderPersonas();
    void replaceSection(QVBoxLayout *slot, QPointer<QWidget> &current, QWidget *next);
    void openConversation(const QString &id);

    std::shared_ptr<ConversationRepository> m_conversationRepository;
    std::shared_ptr<PersonaRepository> m_personaRepository;
    std::shared_ptr<AiServiceRepository> m_aiServices;
    QPointer<SyncCoordinator> m_coordinator;
    Navigator *m_navigator;
    std::shared_ptr<const Clock> m_clock;

    Section<Conversation> m_conversations;
    Section<Persona> m_personas;
    Section<AiServiceConnection> m_connections;
    qint64 m_syncEpoch = 0;
    bool m_started = false;
    QMetaObject::Connection m_listener;

    PageFrame *m_frame = nullptr;
    StatusStrip *m_strip = nullptr;
    QVBoxLayout *m_conversationSlot = nullptr;
    QVBoxLayout *m_personaSlot = nullptr;
    QPointer<QWidget> m_conversationView;
    QPointer<QWidget> m_personaView;
};

} // namespace ovrel
