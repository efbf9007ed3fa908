#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace ovrel {

// Strict incremental UTF-8 decoder: refuses overlong forms, surrogates, values above U+10FFFF and
// a sequence cut off at the end. Bytes may arrive split anywhere.
class Utf8Decoder
{
public:
    // Appends the decoded text of `bytes` to `out`; false once the input is not UTF-8.
    bool feed(QByteArrayView bytes, QString &out);
    // True when no sequence is left half-read.
    bool finish() const { return m_failed ? false : m_needed == 0; }
    bool failed() const { return m_failed; }
    void reset();

private:
    char32_t m_codePoint = 0;
    char32_t m_lowerBound = 0;
    int m_needed = 0;
    bool m_failed = false;
    unsigned char m_nextMin = 0x80;
    unsigned char m_nextMax = 0xBF;
};

// Whole-buffer form; none when the bytes are not strict UTF-8.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// True when the bytes are strict UTF-8.
bool isValidUtf8(QByteArrayView bytes);

} // namespace ovrel
