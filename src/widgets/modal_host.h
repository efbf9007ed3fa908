#pragma once

#include <QCoro/QCoroTask>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <any>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace ovrel {

enum class ModalStyle
{
    dialog,      // centred, rounded corners, kept off the window's edges
    bottomSheet, // along the window's bottom edge, top corners rounded
    sidePanel,   // along the window's right edge, as high as the window, `maxWidth` wide
};

struct ModalOptions
{
    ModalStyle style = ModalStyle::dialog;
    int maxWidth = 560;                     // of the panel; 0: no limit
    int maxHeight = 0;                      // of the panel; 0: the window's space
    QMargins windowMargins{32, 24, 32, 24}; // dialog only: distance kept from the window's edges
    double sheetHeightFactor = 0.0;         // bottom sheet: share of the window's height; 0: its content's
    bool dismissible = true;                // a click beside the panel or Escape closes without a result
    QString scrimAccessibleName;            // the accessible name of the dimmed area beside the panel
    int slideMilliseconds = 0;              // side panel: slide in from the right and back out; 0: none
    bool dragHandle = false; // bottom sheet: a handle on top; dragging the sheet down closes it
};

// A modal panel over the whole window of its owner, with a scrim that takes every click beside it.
// No nested event loop: open() returns at once and result() is awaited. It closes without a result
// when dismissed, when its owner goes away, or when it is destroyed; the awaiting coroutine then
// resumes from the event loop, never inside the destruction. A dialog or a content-high bottom sheet is
// placed again whenever its content's size hint changes, within the window; content taller than that
// scrolls inside itself.
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    struct State;

    // Takes ownership of `content`.
    static ModalOverlay *open(QWidget *owner, QWidget *content, ModalOptions options = {});
    // The overlay that holds `widget`, or none.
    static ModalOverlay *of(const QWidget *widget);
    ~ModalOverlay() override;

    void finish(std::any result);
    void dismiss();
    bool isFinished() const;
    QWidget *panel() const { return m_panel; }
    // The panel's horizontal offset from its place while it slides (0 when in place).
    int slideOffset() const { return m_slideOffset; }
    bool isSliding() const;
    QWidget *content() const { return m_content; }
    const ModalOptions &options() const { return m_options; }
    // Whether Escape, a click beside the panel or a drag closes it; a dialog that is sending holds it.
    void setDismissible(bool dismissible) { m_options.dismissible = dismissible; }

    // The value given to finish(), or none. May be awaited after the overlay is gone.
    QCoro::Task<std::optional<std::any>> result();

Q_SIGNALS:
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    ModalOverlay(QWidget *window, QWidget *content, ModalOptions options);
    void complete(std::optional<std::any> result);
    void place();
    void slide(int from, int to, std::function<void()> done);
    void dragBy(int dy);
    void endDrag(bool dismissing);
    friend class ModalDragHandle;

    std::shared_ptr<State> m_state;
    ModalOptions m_options;
    QPointer<QWidget> m_window;
    QWidget *m_panel;
    QWidget *m_content;
    QPointer<QWidget> m_previousFocus;
    QPointer<QVariantAnimation> m_slide;
    int m_slideOffset = 0;
    int m_dragOffset = 0;
};

// Opens `content` over `owner` and waits for its result: none when it was closed without one.
QCoro::Task<std::optional<std::any>> showModal(QWidget *owner, QWidget *content, ModalOptions options);
// The same with the default options.
QCoro::Task<std::optional<std::any>> showModal(QWidget *owner, QWidget *content);

// As showModal, with the result taken as a T (none also when the result is of another type).
template <typename T>
QCoro::Task<std::optional<T>> showModalFor(QWidget *owner, QWidget *content, ModalOptions options)
{
    QCoro::Task<std::optional<std::any>> wait = showModal(owner, content, options);
    std::optional<std::any> result = co_await std::move(wait);
    if (!result)
        co_return std::nullopt;
    if (const T *value = std::any_cast<T>(&*result))
        co_return *value;
    co_return std::nullopt;
}

template <typename T> QCoro::Task<std::optional<T>> showModalFor(QWidget *owner, QWidget *content)
{
    ModalOptions options;
    return showModalFor<T>(owner, content, std::move(options));
}

} // namespace ovrel
