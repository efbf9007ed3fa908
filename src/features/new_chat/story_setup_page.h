#pragma once

#include "features/chat_client/generation_events.h"
#include "model/chat_models.h"
#include "model/persona_models.h"
#include "network/limit_timer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace ovrel {

class BoxFrame;
class PersonaRepository;
class GlyphIcon;
class IconButton;
class MainActionButton;
class MultiLineTextField;
class Navigator;
class ProgressRing;
class RunStreamFollower;

// The reconnection schedule of the draft's stream; tests shorten it and fire the timer by hand.
struct StorySetupTiming
{
    std::array<std::chrono::milliseconds, 3> reconnectDelays{
        std::chrono::milliseconds(350), std::chrono::milliseconds(900), std::chrono::milliseconds(2000)};
    LimitTimerFactory timers = makeQtLimitTimer;
};

// Prepares the story of a conversation whose persona has no initial scene: the service drafts a
// story bible version, the page follows the draft's events (resuming a dropped stream), shows the
// six texts for editing, saves and confirms them and pops with the confirmed StoryBibleVersion.
// The back button pops with nothing.
class StorySetupPage : public QWidget
{
    Q_OBJECT

public:
    StorySetupPage(PersonaRepository &chat, StorySetupLaunch launch, Navigator &navigator,
                   StorySetupTiming timing = {}, QWidget *parent = nullptr);
    ~StorySetupPage() override;

    // The user text of a draft's error code.
    static QString storyFailureMessage(const std::optional<QString> &errorCode);

    const std::optional<StoryDraft> &draft() const { return m_draft; }
    const std::optional<StoryBibleVersion> &version() const { return m_version; }
    qint64 lastEventSeq() const;
    int reconnectAttempts() const;
    bool isCreating() const { return m_creating; }
    bool isConnecting() const;
    bool isConfirming() const { return m_confirming; }
    const std::optional<QString> &error() const { return m_error; }
    bool hasSubscription() const;
    bool hasPendingReconnect() const;
    // The status strip's label.
    QString stageLabel() const;
    // The texts of the six fields, in their order.
    StoryBibleContent fieldContent() const;
    MultiLineTextField *field(int index) const { return m_fields.at(index); }

    // The confirm button: saves the six texts and confirms the version.
    QCoro::Task<void> saveAndConfirm();
    // The error box's retry.
    void retry();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> createDraft();
    void connectEvents();
    void handleEvent(const RunEvent &event);
    QCoro::Task<void> recoverDraft();
    QCoro::Task<void> loadVersion(QString versionId);
    void populate(const StoryBibleContent &content);
    StoryDraft copyDraft(StoryDraftStatus status) const;
    bool draftEnded() const;
    void render();

    PersonaRepository &m_chat;
    StorySetupLaunch m_launch;
    Navigator &m_navigator;
    StorySetupTiming m_timing;

    // The draft's event stream, its resumption and reconnections.
    RunStreamFollower *m_follower;
    std::optional<StoryDraft> m_draft;
    std::optional<StoryBibleVersion> m_version;
    bool m_creating = true;
    bool m_confirming = false;
    std::optional<QString> m_error;
    bool m_started = false;
    bool m_disposed = false;

    IconButton *m_back = nullptr;
    QWidget *m_scroll = nullptr; // holds the focus until the story can be edited
    QWidget *m_strip = nullptr;
    ProgressRing *m_stripRing = nullptr;
    GlyphIcon *m_stripIcon = nullptr;
    QLabel *m_stripLabel = nullptr;
    BoxFrame *m_errorBox = nullptr;
    QLabel *m_errorText = nullptr;
    IconButton *m_retry = nullptr;
    QWidget *m_waiting = nullptr;
    QLabel *m_waitingTitle = nullptr;
    QWidget *m_review = nullptr;
    QList<MultiLineTextField *> m_fields;
    QWidget *m_bottomBar = nullptr;
    MainActionButton *m_confirm = nullptr;
};

} // namespace ovrel
