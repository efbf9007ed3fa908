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
    const PageAppBar bar = makePageAppBar(nullptr, title, backKey);
    // These pages' bar is as tall as its back button with 8 around it, not the usual 56.
    bar.bar->setMinimumHeight(0);
    bar.bar->setMaximumHeight(QWIDGETSIZE_MAX);
    bar.row->setContentsMargins(8, 8, 8, 8);
    bar.title->setWordWrap(true);
    QObject::connect(bar.back, &QAbstractButton::clicked, bar.bar, [onBack] { onBack(); });
    return bar.bar;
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

QCoro::Task<bool> askConfirmation(QWidget *owner, QString title, QString message, QString confirmLabel,
                                  QString confirmKey)
{
    return askConfirmation(owner, std::move(title), std::move(message), std::move(confirmLabel),
                           std::move(confirmKey), QStringLiteral("confirm-cancel-button"));
}

QCoro::Task<bool> askConfirmation(QWidget *owner, QString title, QString message, QString confirmLabel,
                                  QString confirmKey, QString cancelKey)
{
    ConfirmDialogOptions options;
    options.title = std::move(title);
    options.message = std::move(message);
    options.confirmLabel = std::move(confirmLabel);
    options.confirmKey = std::move(confirmKey);
    options.cancelKey = std::move(cancelKey);
    QCoro::Task<bool> asking = askToConfirm(owner, std::move(options));
    co_return co_await std::move(asking);
}

} // namespace ovrel
