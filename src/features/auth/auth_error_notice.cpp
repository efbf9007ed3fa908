#include "features/auth/auth_error_notice.h"

#include "theme/ovrel_theme.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/glyph_icon.h"
#include "widgets/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace ovrel {

AuthNotice::AuthNotice(Kind kind, const QString &message, QWidget *parent)
    : BoxFrame(BoxStyle{kind == Kind::error ? &OvrelColorScheme::error : &OvrelColorScheme::primary, 0.10,
                        kind == Kind::error ? &OvrelColorScheme::error : &OvrelColorScheme::primary, 0.45},
               parent),
      m_kind(kind)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    m_icon = new GlyphIcon(kind == Kind::error ? glyph::circleAlert : glyph::circleCheck, 20, this);
    m_icon->setColor(tone());
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_label =
        makeLiveLabel(message, TextRole::bodyMedium, kind == Kind::error ? Tone::error : Tone::primary, this);
    row->addWidget(m_label, 1, Qt::AlignVCenter);
}

QString AuthNotice::message() const
{
    return m_label->text();
}

void AuthNotice::setMessage(const QString &message)
{
    if (message == m_label->text())
        return;
    m_label->setText(message);
    announceLiveText(m_label, message);
}

QColor AuthNotice::tone() const
{
    const OvrelColorScheme &c = currentTheme().colors();
    return m_kind == Kind::error ? c.error : c.primary;
}

void AuthNotice::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        m_icon->setColor(tone());
        update();
    }
    BoxFrame::changeEvent(event);
}

AuthErrorNotice::AuthErrorNotice(const QString &message, QWidget *parent)
    : AuthNotice(Kind::error, message, parent)
{
    setObjectName(QStringLiteral("auth-error-notice"));
}

} // namespace ovrel

#include "moc_auth_error_notice.cpp"
