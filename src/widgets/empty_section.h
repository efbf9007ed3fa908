#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

namespace ovrel {

class GlyphIcon;
class OvrelButton;

// The block a page shows for an empty list, a failed load or a notice: icon, title, message and an
// optional button, centred between a rule above and below. An empty title leaves the title out.
class EmptySection : public QFrame
{
    Q_OBJECT

public:
    // Takes ownership of `action`, which may be null.
    EmptySection(char32_t icon, const QString &title, const QString &message, QPushButton *action = nullptr,
                 QWidget *parent = nullptr);

    // A section whose action is an outlined "重试" (its key `retryKey`) that calls `retry`: the
    // failure of one section of a page.
    static EmptySection *withRetry(char32_t icon, const QString &title, const QString &message,
                                   const QString &retryKey, std::function<void()> retry,
                                   QWidget *parent = nullptr);
    // A failed load, the whole of its view, so without the rules or a title: the alert glyph in the
    // error colour, the message (its key `messageKey`) and "重试".
    static EmptySection *failedLoad(const QString &message, const QString &messageKey,
                                    const QString &retryKey, std::function<void()> retry,
                                    QWidget *parent = nullptr);

    // Padding above and below for a window `windowWidth` wide.
    static int verticalPadding(int windowWidth);

    static constexpr int defaultMessageMaxWidth = 440;
    // The widest the message block grows before it wraps.
    void setMessageMaxWidth(int width);
    // Whether the rules above and below are drawn (by default they are).
    void setRuled(bool ruled);

    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QPushButton *action() const { return m_action; }
    GlyphIcon *icon() const { return m_icon; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void updatePadding();
    void updateMessageWidth();

    GlyphIcon *m_icon;
    QLabel *m_title;
    QLabel *m_message;
    QPushButton *m_action;
    QVBoxLayout *m_layout;
    int m_messageMaxWidth = defaultMessageMaxWidth;
    bool m_ruled = true;
    QHBoxLayout *m_messageRow;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace ovrel
