#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "widgets/box_frame.h"

#include <QFrame>
#include <QHash>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QMenu;

namespace ovrel {

// The views of the AI services page. Each is a plain holder of the values it is built from and is
// rebuilt when they change; the callbacks lead back to the page.

// What a tile's controls start: the page's operations, for the connection or model the tile held.
struct ConnectionActions
{
    std::function<void(const AiServiceConnection &)> verify;
    std::function<void(const AiServiceConnection &)> discover;
    std::function<void(const AiServiceConnection &)> addModel;
    std::function<void(const AiServiceConnection &)> editConnection;
    std::function<void(const AiServiceConnection &)> removeConnection;
    std::function<void(const AiServiceConnection &, const AiServiceModel &)> editModel;
    std::function<void(const AiServiceConnection &, const AiServiceModel &)> removeModel;
};

// The tile puts identity, utility actions and menu on one line from this width on.
inline constexpr int tileOneRowMinimumWidth = 520;
bool tileHeadInOneRow(int tileWidth);
// A test or fetch button is enabled without a run, or once its run has ended.
bool runButtonEnabled(const std::optional<AiServiceRun> &run);
// The capability text, after the provider model key and " · " when the trimmed display name differs.
QString modelSubtitle(const AiServiceModel &model);
// The facts under a tile, in order: time-out, saved key, verification, enabled, image defaults.
QStringList connectionFacts(const AiServiceConnection &connection);

// A wrapped text cut with an ellipsis after `maxLines` lines; never taken for markup.
class ElidedText : public QWidget
{
    Q_OBJECT

public:
    ElidedText(const QString &text, int maxLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    // The lines as drawn in `width`, the last one elided when the text runs on.
    QStringList lines(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int lineHeight() const;

    QString m_text;
    int m_maxLines;
};

// A panel tinted with the primary colour: an icon and a short text.
class TintedNotice : public BoxFrame
{
    Q_OBJECT

public:
    TintedNotice(char32_t glyph, const QString &text, QWidget *parent = nullptr);
};

// "连接测试：正在运行" with a progress ring while the run goes on, else a success or failure icon.
class RunStatusLine : public QWidget
{
    Q_OBJECT

public:
    RunStatusLine(const QString &label, const AiServiceRun &run, QWidget *parent = nullptr);

    QString text() const { return m_text; }

private:
    QString m_text;
};

class ProviderModelRow : public QWidget
{
    Q_OBJECT

public:
    ProviderModelRow(const AiServiceModel &model, std::function<void()> edit, std::function<void()> remove,
                     QWidget *parent = nullptr);
};

class ConnectionTile : public QFrame
{
    Q_OBJECT

public:
    ConnectionTile(const AiServiceConnection &connection, bool busy, std::optional<AiServiceRun> verification,
                   std::optional<AiServiceRun> discovery, const ConnectionActions &actions,
                   QWidget *parent = nullptr);

    QWidget *utilityActions() const { return m_utility; }
    QWidget *identity() const { return m_identity; }
    QMenu *menu() const { return m_menu; }

private:
    QWidget *m_identity;
    QWidget *m_utility;
    QMenu *m_menu;
};

struct ServiceGroupState
{
    AiServiceKind kind = AiServiceKind::chat;
    QList<AiServiceConnection> connections; // of this kind, in list order
    bool adding = false;
    std::optional<QString> busyConnectionId;
    QHash<QString, AiServiceRun> verificationRuns;
    QHash<QString, AiServiceRun> discoveryRuns;
};

class ServiceGroup : public QWidget
{
    Q_OBJECT

public:
    ServiceGroup(const ServiceGroupState &state, std::function<void()> add, const ConnectionActions &actions,
                 QWidget *parent = nullptr);
};

} // namespace ovrel
