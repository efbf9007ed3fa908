#include "features/chat/composer_attachment_view.h"

#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t retryGlyph = 0xE145; // refresh-cw

QString stageLabel(ComposerAttachmentStage stage)
{
    switch (stage) {
    case ComposerAttachmentStage::uploading:
        return QStringLiteral("正在上传");
    case ComposerAttachmentStage::checking:
        return QStringLiteral("正在进行安全检查");
    case ComposerAttachmentStage::ready:
        return QStringLiteral("可以发送");
    case ComposerAttachmentStage::waiting:
        return QStringLiteral("安全检查仍在进行");
    case ComposerAttachmentStage::failed:
        return QStringLiteral("上传失败");
    }
    return QString();
}

} // namespace

ComposerAttachmentView::ComposerAttachmentView(std::shared_ptr<ComposerAttachment> attachment, bool canRetry,
                                               bool canRemove, std::function<void()> onRetry,
                                               std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_attachment(std::move(attachment)), m_onRetry(std::move(onRetry)),
      m_onRemove(std::move(onRemove))
{
    const QString hex = m_attachment->file.sha256;
    setObjectName(QStringLiteral("composer-attachment-") + hex);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 4, 6);
    row->setSpacing(4);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_name = makeLabel(m_attachment->file.filename, TextRole::bodyMedium, Tone::normal, this);
    m_name->setWordWrap(false);
    m_status = makeLabel(QString(), TextRole::bodySmall, Tone::muted, this);
    m_status->setObjectName(QStringLiteral("composer-attachment-status-") + hex);
    column->addWidget(m_name);
    column->addWidget(m_status);
    row->addLayout(column, 1);
    m_retry = new IconButton(retryGlyph, QStringLiteral("重试附件"), this);
    m_retry->setObjectName(QStringLiteral("retry-attachment-") + hex);
    m_remove = new IconButton(glyph::close, QStringLiteral("移除附件"), this);
    m_remove->setObjectName(QStringLiteral("remove-attachment-") + hex);
    row->addWidget(m_retry, 0, Qt::AlignVCenter);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    connect(m_retry, &QToolButton::clicked, this, [this] {
        if (const std::function<void()> retry = m_onRetry)
            retry();
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (const std::function<void()> remove = m_onRemove)
            remove();
    });
    update(canRetry, canRemove);
}

void ComposerAttachmentView::update(bool canRetry, bool canRemove)
{
    m_status->setText(m_attachment->message.value_or(stageLabel(m_attachment->stage)));
    m_retry->setVisible(canRetry);
    m_remove->setEnabled(canRemove);
    setAccessibleName(QStringLiteral("待发送附件 ") + m_attachment->file.filename + QStringLiteral("，") +
                      m_status->text());
}

void ComposerAttachmentView::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &c = currentTheme().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.strokePath(path, QPen(c.outline, 1));
}

} // namespace ovrel
