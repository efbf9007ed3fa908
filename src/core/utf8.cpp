#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace ovrel {

int decodeUtf8Sequence(const unsigned char *data, std::size_t available, char32_t &code,
                       Utf8Surrogates surrogates)
{
    const unsigned char lead = data[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // The allowed range of the first continuation byte excludes overlong forms (E0, F0), surrogates
    // (ED) and values above U+10FFFF (F4).
    int length = 0;
    char32_t value = 0;
    unsigned char min = 0x80;
    unsigned char max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            min = 0xA0;
        else if (lead == 0xED && surrogates == Utf8Surrogates::refuse)
            max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            min = 0x90;
        else if (lead == 0xF4)
            max = 0x8F;
    } else {
        return 0;
    }
    for (int k = 1; k < length; ++k) {
        if (static_cast<std::size_t>(k) >= available)
            return -1;
        const unsigned char b = data[k];
        if (b < min || b > max)
            return 0;
        min = 0x80;
        max = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    code = value;
    return length;
}

namespace {

void appendCodePoint(QString &out, char32_t c)
{
    if (c < 0x10000) {
        out.append(QChar(char16_t(c)));
    } else {
        const char32_t v = c - 0x10000;
        out.append(QChar(char16_t(0xD800 + (v >> 10))));
        out.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
    }
}

} // namespace

void Utf8Decoder::reset()
{
    *this = Utf8Decoder();
}

bool Utf8Decoder::fail()
{
    m_failed = true;
    return false;
}

bool Utf8Decoder::feed(QByteArrayView bytes, QString &out)
{
    if (m_failed)
        return false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    std::size_t i = 0;
    out.reserve(out.size() + bytes.size());
    // First the sequence that the last chunk cut off, one byte at a time.
    while (m_pendingSize > 0 && i < n) {
        m_pending[m_pendingSize++] = data[i++];
        char32_t c = 0;
        const int length = decodeUtf8Sequence(m_pending, static_cast<std::size_t>(m_pendingSize), c);
        if (length == 0)
            return fail();
        if (length > 0) {
            appendCodePoint(out, c);
            m_pendingSize = 0;
        }
    }
    while (i < n) {
        if (data[i] < 0x80) {
            out.append(QChar(char16_t(data[i])));
            ++i;
            continue;
        }
        char32_t c = 0;
        const int length = decodeUtf8Sequence(data + i, n - i, c);
        if (length == 0)
            return fail();
        if (length < 0) {
            for (; i < n; ++i)
                m_pending[m_pendingSize++] = data[i];
            break;
        }
        appendCodePoint(out, c);
        i += static_cast<std::size_t>(length);
    }
    return true;
}

namespace {

// The length of the run of ASCII bytes that `data` begins with.
std::size_t asciiPrefix(const unsigned char *data, std::size_t n)
{
    constexpr std::uint64_t highBits = 0x8080808080808080u;
    std::size_t i = 0;
    while (n - i >= 16) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, data + i + 8, 8);
        if ((a | b) & highBits)
            break;
        i += 16;
    }
    while (i < n && data[i] < 0x80)
        ++i;
    return i;
}

} // namespace

bool Utf8Validator::fail()
{
    m_failed = true;
    return false;
}

bool Utf8Validator::feed(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    std::size_t i = 0;
    while (m_pendingSize > 0 && i < n) {
        m_pending[m_pendingSize++] = data[i++];
        char32_t c = 0;
        const int length = decodeUtf8Sequence(m_pending, static_cast<std::size_t>(m_pendingSize), c);
        if (length == 0)
            return fail();
        if (length > 0)
            m_pendingSize = 0;
    }
    while (i < n) {
        i += asciiPrefix(data + i, n - i);
        if (i == n)
            break;
        char32_t c = 0;
        const int length = decodeUtf8Sequence(data + i, n - i, c);
        if (length == 0)
            return fail();
        if (length < 0) {
            for (; i < n; ++i)
                m_pending[m_pendingSize++] = data[i];
            break;
        }
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    Utf8Decoder decoder;
    QString text;
    if (!decoder.feed(bytes, text) || !decoder.finish())
        return std::nullopt;
    return text;
}

bool isValidUtf8(QByteArrayView bytes)
{
    Utf8Validator validator;
    return validator.feed(bytes) && validator.finish();
}

} // namespace ovrel
