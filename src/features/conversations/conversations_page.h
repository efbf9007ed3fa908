#pragma once

#include "core/clock.h"
#include "features/conversations/conversation_row.h"
#include "features/conversations/conversation_row_column.h"
#include "model/chat_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>

class QLineEdit;
class QStackedLayout;

namespace ovrel {

class ConversationRepository;
class ConversationRowColumn;
class EmptySection;
class IconButton;
class Navigator;
class OutboxMutationWriter;
class PageFrame;
class SnackBarHost;
class SyncCoordinator;
class SyncScheduler;
class SyncTimer;
class UsageSegmentedControl;

struct ConversationsPageOptions
{
    // The system clock when none is given.
    std::shared_ptr<const Clock> clock{};
    // Where the search delay's one-shot timer comes from; precise QTimers when none is given.
    std::shared_ptr<SyncScheduler> timers{};
};

// The "/conversations" tab: the active or the archived conversations, searched by title, with the
// pin, archive and restore changes that go through the outbox. Loads when first shown and again
// whenever the coordinator's epoch moves; only the newest load's answer counts.
//
// Without a coordinator (no sync service) the list never follows the sync; without a writer every
// change fails with the page's failure text.
class ConversationsPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds searchDelay{350};

    ConversationsPage(ConversationRepository *chat, SyncCoordinator *coordinator,
                      OutboxMutationWriter *writer, Navigator *navigator,
                      ConversationsPageOptions options = {}, QWidget *parent = nullptr);
    // Drops every answer still on its way.
    ~ConversationsPage() override;

    // The page rebuilt with other collaborators: the listener moves to the new coordinator, whose
    // epoch is taken; a new chat client or coordinator loads again, a new writer alone does not.
    void replaceCollaborators(ConversationRepository *chat, SyncCoordinator *coordinator,
                              OutboxMutationWriter *writer);

    // Runs the start when the page has not been shown yet; a load otherwise.
    void load();
    void setStatusFilter(ConversationStatus status);
    void applyAction(const Conversation &conversation, ConversationAction action);

    const QList<Conversation> &conversations() const { return m_conversations; }
    ConversationStatus statusFilter() const { return m_filter; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const QSet<QString> &busyIds() const { return m_busy; }
    int requestCounter() const { return m_requestCounter; }
    qint64 seenSyncEpoch() const { return m_syncEpoch; }
    QLineEdit *searchField() const { return m_search; }
    ConversationRowColumn *rowColumn() const { return m_column; }
    PageFrame *frame() const { return m_frame; }
    SnackBarHost *snackBars() const { return m_snackBars; }

    static QString failureText();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void start();
    void listenTo(SyncCoordinator *coordinator);
    void handleSyncChanged();
    void scheduleSearch();
    void openNewChat();
    void open(const Conversation &conversation);
    QCoro::Task<void> runLoad(int number, ConversationRepository *chat, QString search,
                              ConversationStatus status);
    QCoro::Task<void> runAction(Conversation conversation, ConversationAction action,
                                OutboxMutationWriter *writer);
    void finishAction(const QString &id, std::optional<Conversation> changed);
    // Shows exactly one of the ring, the failure, an empty case and the rows.
    void showState();

    ConversationRepository *m_chat;
    QPointer<SyncCoordinator> m_coordinator;
    OutboxMutationWriter *m_writer;
    Navigator *m_navigator;
    std::shared_ptr<const Clock> m_clock;
    std::shared_ptr<SyncScheduler> m_timers;

    QSet<QString> m_busy;
    std::unique_ptr<SyncTimer> m_searchTimer;
    QList<Conversation> m_conversations;
    ConversationStatus m_filter = ConversationStatus::active;
    bool m_loading = true;
    std::optional<QString> m_loadError;
    qint64 m_syncEpoch = 0;
    int m_requestCounter = 0;
    bool m_started = false;
    std::optional<ConversationRowColumn::RowFocus> m_rowFocus;   // the row to give the focus back to
    std::optional<ConversationRowColumn::RowFocus> m_openedFrom; // the row that opened a conversation
    QMetaObject::Connection m_syncListener;

    PageFrame *m_frame;
    QLineEdit *m_search;
    IconButton *m_clear;
    UsageSegmentedControl *m_filterControl;
    QStackedLayout *m_outcome;
    QWidget *m_loadingView;
    EmptySection *m_errorView;
    EmptySection *m_noMatchView;
    EmptySection *m_noMatchArchivedView;
    EmptySection *m_emptyActiveView;
    EmptySection *m_emptyArchivedView;
    ConversationRowColumn *m_column;
    SnackBarHost *m_snackBars;
};

} // namespace ovrel
