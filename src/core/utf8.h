#pragma once

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <optional>

namespace ovrel {

// Whether an encoded surrogate (ED A0..BF xx) counts as a character: never in UTF-8; WTF-8, which
// the outbox builds on top of this, keeps lone surrogates that way.
enum class Utf8Surrogates
{
    refuse,
    allow
};

// The one home of the UTF-8 rules: the sequence that starts at `data[0]`. Its length (1 to 4) with
// `code` set; 0 when it is malformed (a stray continuation or invalid lead byte, an overlong form, a
// value above U+10FFFF, a surrogate unless allowed); -1 when the `available` bytes are a valid
// beginning of a longer sequence.
int decodeUtf8Sequence(const unsigned char *data, std::size_t available, char32_t &code,
                       Utf8Surrogates surrogates = Utf8Surrogates::refuse);

// Strict incremental UTF-8 decoder: refuses overlong forms, surrogates, values above U+10FFFF and
// a sequence cut off at the end. Bytes may arrive split anywhere.
class Utf8Decoder
{
public:
    // Appends the decoded text of `bytes` to `out`; false once the input is not UTF-8.
    bool feed(QByteArrayView bytes, QString &out);
    // True when no sequence is left half-read.
    bool finish() const { return m_failed ? false : m_pendingSize == 0; }
    bool failed() const { return m_failed; }
    void reset();

private:
    bool fail();

    unsigned char m_pending[4] = {};
    int m_pendingSize = 0; // bytes of a sequence that the last chunk cut off
    bool m_failed = false;
};

// The same rules as Utf8Decoder without building the text: for checking large inputs, whose runs of
// ASCII are taken sixteen bytes at a time. Bytes may arrive split anywhere.
class Utf8Validator
{
public:
    // False once the input is not UTF-8.
    bool feed(QByteArrayView bytes);
    // True when the input is UTF-8 and no sequence is left half-read.
    bool finish() const { return m_failed ? false : m_pendingSize == 0; }
    bool failed() const { return m_failed; }

private:
    bool fail();

    unsigned char m_pending[4] = {};
    int m_pendingSize = 0; // bytes of a sequence that the last chunk cut off
    bool m_failed = false;
};

// Whole-buffer form; none when the bytes are not strict UTF-8.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

// True when the bytes are strict UTF-8.
bool isValidUtf8(QByteArrayView bytes);

} // namespace ovrel
