#include "features/account_security/account_security_views.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <any>

namespace ovrel {

QString formatMonthDayTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return QString::number(local.date().month()) + QString::fromUtf8("月") +
           QString::number(local.date().day()) + QString::fromUtf8("日 ") +
           QString::number(local.time().hour()) + QLatin1Char(':') +
           QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString formatLongDate(const QDateTime &time)
{
    const QDate day = time.toLocalTime().date();
    return QString::number(day.year()) + QString::fromUtf8("年") + QString::number(day.month()) +
           QString::fromUtf8("月") + QString::number(day.day()) + QString::fromUtf8("日");
}

FramedBox::FramedBox(QWidget *parent) : QFrame(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void FramedBox::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &c = currentTheme().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(path, c.surface);
    painter.setPen(QPen(c.outlineVariant, 1));
    painter.drawPath(path);
}

QWidget *makeAccountPageBar(const QString &title, const QString &backKey, std::function<void()> onBack)
{
    auto *bar = new QWidget;
    setSurface(bar, "page");
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    auto *back = new IconButton(account_glyph::back, QStringLiteral("返回"));
    back->setObjectName(backKey);
    row->addWidget(back);
    row->addWidget(makeLabel(title, TextRole::titleLarge), 1);
    QObject::connect(back, &QAbstractButton::clicked, bar, [onBack] { onBack(); });
    return bar;
}

QWidget *makeCentredScroll(QWidget *content, int maxWidth)
{
    auto *area = new QScrollArea;
    QWidget *canvas = preparePageScrollArea(area);
    auto *centring = new QHBoxLayout(canvas);
    centring->setContentsMargins(24, 24, 24, 40);
    centring->setSpacing(0);
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    column->addStretch(1);
    centring->addStretch(0);
    centring->addLayout(column, 1);
    centring->addStretch(0);
    area->setWidget(canvas);
    return area;
}

AccountDialog::AccountDialog(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto *heading = makeLabel(title, TextRole::titleLarge, Tone::normal, this);
    heading->setObjectName(QStringLiteral("dialog-title"));
    column->addWidget(heading);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSurface(scroll, "transparent");
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget;
    setSurface(inner, "transparent");
    m_content = new QVBoxLayout(inner);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(12);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);

    m_buttons = new QWidget(this);
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    column->addWidget(m_buttons);
}

QWidget *AccountDialog::contentParent() const
{
    return m_content->parentWidget();
}

void AccountDialog::addButton(OvrelButton *button)
{
    button->setParent(m_buttons);
    m_buttons->layout()->addWidget(button);
}

void AccountDialog::finishWith(std::any value)
{
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->finish(std::move(value));
}

QCoro::Task<bool> askConfirmation(QWidget *owner, QString title, QString message, QString confirmLabel,
                                  QString confirmKey, QString cancelKey)
{
    auto *dialog = new AccountDialog(title);
    dialog->content()->addWidget(
        makeLabel(message, TextRole::bodyMedium, Tone::normal, dialog->contentParent()));
    auto *cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"));
    cancel->setObjectName(cancelKey);
    auto *confirm = new OvrelButton(ButtonKind::filled, confirmLabel);
    confirm->setObjectName(confirmKey);
    dialog->addButton(cancel);
    dialog->addButton(confirm);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(false); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(true); });
    ModalOptions options;
    options.maxWidth = 440;
    options.dismissible = true;
    QCoro::Task<std::optional<bool>> wait = showModalFor<bool>(owner, dialog, options);
    const std::optional<bool> answer = co_await std::move(wait);
    co_return answer.value_or(false);
}

} // namespace ovrel
