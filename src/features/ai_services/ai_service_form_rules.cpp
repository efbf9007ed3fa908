/*
 * Decides what the form fields accept and how the add form is shown, without keeping state. A
 * validator returns none for good input and otherwise the message to display. Number checks and
 * the reading of the value share parseWholeNumber, so they cannot disagree.
 */
#include "features/ai_services/ai_service_form_rules.h"

#include <QUrl>

namespace ovrel {

std::optional<QString> requiredText(const QString &text, const QString &message)
{
    if (text.trimmed().isEmpty())
        return message;
    return std::nullopt;
}

namespace {

// The authority as written, between "//" and the first "/", "?" or "#": QUrl drops an empty user
// information ("https://@host"), which is still user information to refuse.
QString writtenAuthority(const QString &url)
{
    const qsizetype start = url.indexOf(QLatin1String("//"));
    if (start < 0)
        return QString();
    qsizetype end = start + 2;
    while (end < url.size() && url.at(end) != QLatin1Char('/') && url.at(end) != QLatin1Char('?') &&
           url.at(end) != QLatin1Char('#'))
        ++end;
    return url.mid(start + 2, end - start - 2);
}

} // namespace

std::optional<QString> validateBaseUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("请输入 Base URL");
    // Strict mode rejects malformed text instead of repairing it. The trimmed copy is local, so
    // the caller must trim again before using the URL.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return QStringLiteral("Base URL 必须使用 HTTPS");
    // hasQuery and hasFragment are true even for a bare "?" or "#" at the end.
    if (!url.userInfo().isEmpty() || writtenAuthority(trimmed).contains(QLatin1Char('@')) || url.hasQuery() ||
        url.hasFragment())
        return QStringLiteral("Base URL 不能包含账号信息、查询参数或片段");
    return std::nullopt;
}

// QChar::isDigit would also accept other scripts' digits, for which subtracting '0' in
// parseWholeNumber gives wrong values.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One leading sign is allowed: "-12" gives -12, while "+" and "+-5" give none.
std::optional<qint64> parseWholeNumber(const QString &text)
{
    QString digits = text.trimmed();
    bool negative = false;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.startsWith(QLatin1Char('-'));
        digits.remove(0, 1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        // Far beyond every range asked for: stop before it could overflow.
        if (value > 100'000'000'000'000LL)
            return std::nullopt;
        // value is at most 100'000'000'000'000 here, so the result stays within
        // 1'000'000'000'000'009 and fits qint64.
        value = value * 10 + (c.unicode() - '0');
    }
    return negative ? -value : value;
}

std::optional<QString> validateInteger(const QString &text, const QString &label, qint64 minimum,
                                       qint64 maximum)
{
    const std::optional<qint64> value = parseWholeNumber(text);
    if (value && *value >= minimum && *value <= maximum)
        return std::nullopt;
    // The label is inserted first, so it must not contain markers such as "%2", which the next
    // calls would fill.
    return QStringLiteral("%1需为 %2 到 %3 的整数").arg(label).arg(minimum).arg(maximum);
}

std::optional<QString> validateEditTimeout(const QString &text)
{
    const std::optional<qint64> value = parseWholeNumber(text);
    if (value && *value >= 1 && *value <= 120)
        return std::nullopt;
    return QStringLiteral("请求超时需要是 1 到 120 的整数");
}

// 700 gives a dialog, 699 a bottom sheet.
ModalStyle addFormStyle(int windowWidth)
{
    return windowWidth >= 700 ? ModalStyle::dialog : ModalStyle::bottomSheet;
}

ModalOptions addFormOptions(int windowWidth)
{
    ModalOptions options;
    options.style = addFormStyle(windowWidth);
    // At a width of 700 the side margins leave 636, just under the maximum of 640.
    if (options.style == ModalStyle::dialog) {
        options.maxWidth = 640;
        options.maxHeight = 760;
        options.windowMargins = QMargins(32, 24, 32, 24);
    } else {
        options.maxWidth = 0;
        options.sheetHeightFactor = 0.9;
    }
    options.dismissible = true;
    return options;
}

} // namespace ovrel
