#pragma once

#include "widgets/modal_host.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace ovrel {

class DisplayPreferences;
class UsageRepository;

// Opens "当前会话用量" over `owner`'s window; the task ends when the surface closes.
QCoro::Task<void> showConversationUsageDetails(QWidget *owner, QString conversationId,
                                               UsageRepository *repository);
// Opens "本次回复用量" for one generation run; the task ends when the surface closes.
QCoro::Task<void> showGenerationRunUsageDetails(QWidget *owner, QString generationRunId,
                                                UsageRepository *repository);

// From 900 wide a side panel (440 wide, sliding in over 180 ms unless motion is reduced), else a
// bottom sheet 0.88 of the height with a drag handle. Decided once, when the surface opens.
ModalOptions usageSurfaceOptions(int windowWidth, const DisplayPreferences &preferences);

// The content of the surface: a header with the title, refresh and close, and the body that shows
// the newest request's outcome.
class UsageDetailsView : public QWidget
{
    Q_OBJECT

public:
    enum class Kind
    {
        conversation,
        generationRun
    };

    UsageDetailsView(Kind kind, QString id, UsageRepository *repository, QWidget *parent = nullptr);

    static QString titleFor(Kind kind);
    bool isPending() const { return m_pending; }
    // Starts a new request that replaces the pending one, if any.
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<void> load(int generation);
    void showBody(QWidget *body);
    void closeSurface();

    Kind m_kind;
    QString m_id;
    UsageRepository *m_repository;
    int m_generation = 0;
    bool m_started = false;
    bool m_pending = false;
    QScrollArea *m_scroll;
    QVBoxLayout *m_bodyLayout;
    QPointer<QWidget> m_body;
};

} // namespace ovrel
