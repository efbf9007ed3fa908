#include "features/sync/sync_text.h"

#include "core/utf8.h"

namespace ovrel {

QByteArray toWtf8(const QString &text)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    bool hasSurrogate = false;
    for (qsizetype i = 0; i < n; ++i)
        hasSurrogate |= (units[i] & 0xF800) == 0xD800;
    if (!hasSurrogate)
        return text.toUtf8(); // the same bytes, and Qt's encoder is fast
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.append(static_cast<char>(c));
        } else if (c < 0x800) {
            out.append(static_cast<char>(0xC0 | (c >> 6)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(static_cast<char>(0xE0 | (c >> 12)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.append(static_cast<char>(0xF0 | (c >> 18)));
            out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

int decodeWtf8Sequence(const unsigned char *data, std::size_t available, char32_t &code)
{
    const int length = decodeUtf8Sequence(data, available, code, Utf8Surrogates::allow);
    return length > 0 ? length : 0;
}

bool isWtf8(std::string_view bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    bool previousWasHigh = false;
    for (std::size_t i = 0; i < n;) {
        if (data[i] < 0x80) {
            ++i;
            previousWasHigh = false;
            continue;
        }
        char32_t c = 0;
        const int length = decodeWtf8Sequence(data + i, n - i, c);
        if (length == 0 || (previousWasHigh && c >= 0xDC00 && c <= 0xDFFF))
            return false;
        previousWasHigh = c >= 0xD800 && c <= 0xDBFF;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::optional<QString> fromWtf8(std::string_view bytes)
{
    const std::size_t n = bytes.size();
    if (n == 0)
        return QStringLiteral("");
    // Never more UTF-16 units than bytes: the text is written in place and cut to its length,
    // instead of growing by one append per character.
    QString out(static_cast<qsizetype>(n), Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *o = begin;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    bool previousWasHigh = false;
    for (std::size_t i = 0; i < n;) {
        if (data[i] < 0x80) {
            *o++ = char16_t(data[i]);
            ++i;
            previousWasHigh = false;
            continue;
        }
        char32_t c = 0;
        const int length = decodeWtf8Sequence(data + i, n - i, c);
        if (length == 0)
            return std::nullopt;
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (low && previousWasHigh)
            return std::nullopt;
        previousWasHigh = high;
        if (c >= 0x10000) {
            *o++ = char16_t(0xD800 + ((c - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *o++ = char16_t(c);
        }
        i += static_cast<std::size_t>(length);
    }
    out.truncate(o - begin);
    return out;
}

} // namespace ovrel
