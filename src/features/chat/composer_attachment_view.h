#pragma once

#include "features/chat/composer_attachment.h"

#include <QColor>
#include <QFrame>
#include <functional>
#include <memory>

class QLabel;

namespace ovrel {

class ClampedText;
class GlyphIcon;
class IconButton;
class ProgressRing;

// The composer's card of one attachment: kind icon, file name, media type and size, the status
// line, then retry (when offered) and remove. Keys end with the file's SHA-256. For assistive
// technologies the card is one node, "待发送附件 <name>，<status>", holding only its buttons.
class ComposerAttachmentView : public QFrame
{
    Q_OBJECT

public:
    ComposerAttachmentView(std::shared_ptr<ComposerAttachment> attachment, bool canRetry, bool canRemove,
                           std::function<void()> onRetry, std::function<void()> onRemove,
                           QWidget *parent = nullptr);

    const std::shared_ptr<ComposerAttachment> &attachment() const { return m_attachment; }
    // Redraws from the attachment's current stage and message. The retry button shows only when
    // offered and the stage is waiting or failed; the remove button is disabled unless allowed.
    void update(bool canRetry, bool canRemove);
    using QWidget::update;

    // The colour of the status text and of the non-ready mark.
    QColor statusColor() const;
    // The glyph of the status mark; 0 while the spinner shows.
    char32_t statusGlyph() const;

    // Cards share one width in the strip; their height follows the wrapped texts.
    static constexpr int cardWidth = 280;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    std::shared_ptr<ComposerAttachment> m_attachment;
    std::function<void()> m_onRetry;
    std::function<void()> m_onRemove;
    bool m_canRetry;
    bool m_canRemove;
    GlyphIcon *m_kindIcon = nullptr;
    ClampedText *m_name = nullptr;
    ClampedText *m_details = nullptr;
    ProgressRing *m_spinner = nullptr;
    GlyphIcon *m_statusIcon = nullptr;
    QLabel *m_status = nullptr;
    IconButton *m_retry = nullptr;
    IconButton *m_remove = nullptr;
};

} // namespace ovrel
