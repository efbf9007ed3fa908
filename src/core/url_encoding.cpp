/*
 * Percent-encodes the UTF-8 bytes of text for query strings and path segments through one shared
 * encoder, which differs between the two in how it writes a space.
 */
#include "core/url_encoding.h"

#include "core/argument_error.h"

namespace ovrel {
namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void appendEncoded(QByteArray &out, const QString &text, bool spaceAsPlus)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : text.toUtf8()) {
        // Where char is signed, bytes from 0x80 up are negative and would index hex out of range.
        // U+00E9 is C3 A9 and becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out.append(ch);
        } else if (spaceAsPlus && c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
}

} // namespace

QByteArray encodeQuery(const QList<std::pair<QString, QString>> &parameters)
{
    QByteArray out;
    for (const auto &[name, value] : parameters) {
        // Even an empty name and value leave "=" behind, so only the first parameter goes without
        // "&".
        if (!out.isEmpty())
            out.append('&');
        appendEncoded(out, name, true);
        out.append('=');
        appendEncoded(out, value, true);
    }
    return out;
}

QString encodePathSegment(const QString &segment, const QString &argumentName)
{
    // Dots are unreserved, so encoding would let "." and ".." through unchanged.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        throw ArgumentError(QStringLiteral("路径参数无效"), argumentName, segment);
    QByteArray out;
    appendEncoded(out, segment, false);
    return QString::fromLatin1(out);
}

} // namespace ovrel
