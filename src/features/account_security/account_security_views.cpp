#include "features/account_security/account_security_views.h"

#include "theme/styling.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"

#include <QLabel>
#include <QVBoxLayout>
#include <any>

namespace ovrel {

QString formatMonthDayTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    return QString::number(local.date().month()) + QStringLiteral("月") +
           QString::number(local.date().day()) + QStringLiteral("日 ") +
           QString::number(local.time().hour()) + QLatin1Char(':') +
           QStringLiteral("%1").arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

QString formatLongDate(const QDateTime &time)
{
    const QDate day = time.toLocalTime().date();
    return QString::number(day.year()) + QStringLiteral("年") + QString::number(day.month()) +
           QStringLiteral("月") + QString::number(day.day()) + QStringLiteral("日");
}

FramedBox::FramedBox(QWidget *parent)
    : BoxFrame(BoxStyle{&OvrelColorScheme::surface, 1.0, &OvrelColorScheme::outlineVariant, 1.0, 12}, parent)
{
}

PageScaffoldOptions accountPageScaffold(QString title, QString backKey)
{
    return {.title = std::move(title),
            .backKey = std::move(backKey),
            .compactBar = true,
            .columnMaxWidth = 760 + accountColumnMargins.left() + accountColumnMargins.right()};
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
