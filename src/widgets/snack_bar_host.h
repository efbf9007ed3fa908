#pragma once

#include <QPointer>
#include <QQueue>
#include <QString>
#include <QWidget>
#include <chrono>
#include <optional>

class QLabel;
class QTimer;

namespace ovrel {

enum class SnackBarMode
{
    queue,   // waits behind the message on screen and those already waiting
    replace, // takes the place of the message on screen and of every waiting one
};

// Short messages at the bottom of an anchor widget, one at a time, each for a fixed time (4 s).
// The host is a child of the anchor and follows its size.
class SnackBarHost : public QWidget
{
    Q_OBJECT

public:
    explicit SnackBarHost(QWidget *anchor, std::chrono::milliseconds duration = std::chrono::seconds(4));

    void showMessage(const QString &message, SnackBarMode mode = SnackBarMode::queue);
    // Removes the message on screen; the next waiting one follows.
    void hideCurrent();
    std::optional<QString> currentMessage() const { return m_current; }
    int waitingCount() const { return static_cast<int>(m_waiting.size()); }
    std::chrono::milliseconds duration() const { return m_duration; }

Q_SIGNALS:
    void messageShown(const QString &message);
    void messageHidden(const QString &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showNext();
    void place();
    void applyColors();

    QPointer<QWidget> m_anchor;
    std::chrono::milliseconds m_duration;
    QTimer *m_timer;
    QLabel *m_label;
    std::optional<QString> m_current;
    QQueue<QString> m_waiting;
};

} // namespace ovrel
