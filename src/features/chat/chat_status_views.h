#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace ovrel {

class IconButton;
class OvrelButton;

// A conversation without turns: centred and scrollable, an icon, the title and, unless archived,
// "会话已就绪，可以发送第一条消息。".
class FirstMessageEmpty : public QWidget
{
    Q_OBJECT

public:
    explicit FirstMessageEmpty(const QString &title, bool archived = false, QWidget *parent = nullptr);
    QLabel *titleLabel() const { return m_title; }

private:
    QLabel *m_title;
};

// The banner above the composer: an error icon, the text, and "继续接收" while a run is active.
// Each new text is announced to assistive technology.
class StreamError : public QWidget
{
    Q_OBJECT

public:
    StreamError(const QString &text, bool canResume, std::function<void()> onResume,
                QWidget *parent = nullptr);

    void setState(const QString &text, bool canResume, std::function<void()> onResume);
    QString text() const;
    IconButton *resumeButton() const { return m_resume; }

private:
    void announce();

    QLabel *m_text;
    IconButton *m_resume;
    std::function<void()> m_onResume;
};

// The failed load: the failed-load EmptySection, centred and scrollable.
class ChatLoadError : public QWidget
{
    Q_OBJECT

public:
    ChatLoadError(const QString &message, std::function<void()> onRetry, QWidget *parent = nullptr);
    OvrelButton *retryButton() const { return m_retry; }

private:
    OvrelButton *m_retry;
};

} // namespace ovrel
