#include "features/sync/sync_text.h"

namespace ovrel {

QByteArray toWtf8(const QString &text)
{
    bool hasSurrogate = false;
    for (const QChar c : text) {
        if (c.isSurrogate()) {
            hasSurrogate = true;
            break;
        }
    }
    if (!hasSurrogate)
        return text.toUtf8(); // the same bytes, and Qt's encoder is fast
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(text.utf16());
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
    const unsigned char b0 = data[0];
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    auto cont = [&](std::size_t i) { return i < available && (data[i] & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(1))
            return 0;
        code = (char32_t(b0 & 0x1F) << 6) | (data[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        if (b0 == 0xE0 && data[1] < 0xA0)
            return 0; // overlong
        code = (char32_t(b0 & 0x0F) << 12) | (char32_t(data[1] & 0x3F) << 6) | (data[2] & 0x3F);
        return 3; // surrogates (ED A0..BF) are allowed: that is what makes it WTF-8
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((b0 == 0xF0 && data[1] < 0x90) || (b0 == 0xF4 && data[1] > 0x8F))
            return 0;
        code = (char32_t(b0 & 0x07) << 18) | (char32_t(data[1] & 0x3F) << 12) |
               (char32_t(data[2] & 0x3F) << 6) | (data[3] & 0x3F);
        return 4;
    }
    return 0;
}

bool isUtf8(std::string_view bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const int length = decodeWtf8Sequence(data + i, n - i, c);
        if (length == 0 || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::optional<QString> fromWtf8(std::string_view bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    bool previousWasHigh = false;
    for (std::size_t i = 0; i < n;) {
        if (data[i] < 0x80) {
            out.append(QChar(char16_t(data[i])));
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
            out.append(QChar(char16_t(0xD800 + ((c - 0x10000) >> 10))));
            out.append(QChar(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))));
        } else {
            out.append(QChar(char16_t(c)));
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace ovrel
