#include "core/utf8.h"

namespace ovrel {

void Utf8Decoder::reset()
{
    *this = Utf8Decoder();
}

bool Utf8Decoder::feed(QByteArrayView bytes, QString &out)
{
    if (m_failed)
        return false;
    out.reserve(out.size() + bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (m_needed == 0) {
            if (b < 0x80) {
                out.append(QChar(char16_t(b)));
                continue;
            }
            // Lead bytes; the allowed range of the first continuation byte excludes overlong
            // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
            m_nextMin = 0x80;
            m_nextMax = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                m_needed = 1;
                m_codePoint = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                m_needed = 2;
                m_codePoint = b & 0x0F;
                if (b == 0xE0)
                    m_nextMin = 0xA0;
                else if (b == 0xED)
                    m_nextMax = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                m_needed = 3;
                m_codePoint = b & 0x07;
                if (b == 0xF0)
                    m_nextMin = 0x90;
                else if (b == 0xF4)
                    m_nextMax = 0x8F;
            } else {
                m_failed = true;
                return false;
            }
            continue;
        }
        if (b < m_nextMin || b > m_nextMax) {
            m_failed = true;
            return false;
        }
        m_nextMin = 0x80;
        m_nextMax = 0xBF;
        m_codePoint = (m_codePoint << 6) | (b & 0x3F);
        if (--m_needed == 0) {
            if (m_codePoint < 0x10000) {
                out.append(QChar(char16_t(m_codePoint)));
            } else {
                const char32_t v = m_codePoint - 0x10000;
                out.append(QChar(char16_t(0xD800 + (v >> 10))));
                out.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
            }
        }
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
    return decodeUtf8Strict(bytes).has_value();
}

} // namespace ovrel
