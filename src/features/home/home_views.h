#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "features/home/home_rules.h"
#include "model/chat_models.h"
#include "model/persona_models.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QGridLayout;
class QLabel;

namespace ovrel {

class GlyphIcon;
class IconButton;

// A hair line between the status items: vertical between items side by side, else horizontal.
class StatusDivider : public QWidget
{
    Q_OBJECT

public:
    explicit StatusDivider(QWidget *parent = nullptr);
    void setVertical(bool vertical);
    bool isVertical() const { return m_vertical; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_vertical = true;
};

struct StatusRetry
{
    QString key;
    QString toolTip;
    std::function<void()> action;
};

// One status: its icon and value in the tone's colour, the label in small type above the value,
// and a retry button when one is offered. Keyed by the caller.
class StatusItem : public QWidget
{
    Q_OBJECT

public:
    StatusItem(const QString &key, const QString &label, QWidget *parent = nullptr);

    void setStatus(char32_t icon, const StatusValue &value, std::optional<StatusRetry> retry);
    const StatusValue &value() const { return m_value; }
    QLabel *valueLabel() const { return m_valueLabel; }
    IconButton *retryButton() const { return m_retry; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTone();

    QString m_label;
    StatusValue m_value;
    GlyphIcon *m_icon;
    QLabel *m_valueLabel;
    IconButton *m_retry = nullptr;
    QBoxLayout *m_row;
};

// The bordered box of the three statuses: side by side from 620 wide, stacked below.
class StatusStrip : public QFrame
{
    Q_OBJECT

public:
    struct Inputs
    {
        QList<AiServiceConnection> connections;
        bool loading = true;
        std::optional<QString> error;
        // None: the program has no sync service.
        std::optional<CloudSyncState> syncState;
        std::function<void()> retryConnections;
        std::function<void()> retrySync;
    };

    explicit StatusStrip(QWidget *parent = nullptr);
    void setInputs(const Inputs &inputs);
    bool isSideBySide() const { return m_sideBySide; }
    StatusItem *chatItem() const { return m_chat; }
    StatusItem *imageItem() const { return m_image; }
    StatusItem *syncItem() const { return m_sync; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setSideBySide(bool sideBySide);

    StatusItem *m_chat;
    StatusItem *m_image;
    StatusItem *m_sync;
    QList<StatusDivider *> m_dividers;
    QBoxLayout *m_layout;
    bool m_sideBySide = true;
    bool m_offersSyncRetry = false;
};

// A section's title with one icon action.
class SectionHeader : public QWidget
{
    Q_OBJECT

public:
    SectionHeader(const QString &title, const QString &actionLabel, char32_t icon, const QString &actionKey,
                  std::function<void()> action, QWidget *parent = nullptr);
    IconButton *actionButton() const { return m_action; }

private:
    IconButton *m_action;
};

// A full-width block with a small progress ring over its text, which is also its accessible name.
class SectionLoading : public QWidget
{
    Q_OBJECT

public:
    explicit SectionLoading(const QString &text, QWidget *parent = nullptr);
};

// One recent conversation; opens it when activated.
class ConversationCard : public QFrame
{
    Q_OBJECT

public:
    ConversationCard(const Conversation &conversation, const QString &timeLabel, std::function<void()> open,
                     QWidget *parent = nullptr);

public Q_SLOTS:
    // Opens the conversation: a click, Enter, Space or a screen reader's press.
    void activate();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> m_open;
};

// One persona: its name over its description in at most two lines. No action.
class PersonaCard : public QFrame
{
    Q_OBJECT

public:
    explicit PersonaCard(const Persona &persona, QWidget *parent = nullptr);
};

// The persona cards, two per row from 720 wide, else one; 12 apart both ways.
class PersonaGrid : public QWidget
{
    Q_OBJECT

public:
    explicit PersonaGrid(const QList<Persona> &personas, QWidget *parent = nullptr);
    int columns() const { return m_columns; }
    const QList<PersonaCard *> &cards() const { return m_cards; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place(int columns);

    QList<PersonaCard *> m_cards;
    QGridLayout *m_grid;
    int m_columns = 0;
};

} // namespace ovrel
