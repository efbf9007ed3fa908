/*
 * Checks and decodes UTF-8, with decodeUtf8Sequence holding the rules for a single sequence.
 * Utf8Decoder and Utf8Validator run chunks through it and carry a cut-off sequence over to the
 * next chunk, so a caller must follow the last feed with finish to learn whether the input ended
 * whole. The first malformed sequence latches a failed state, after which feed returns false.
 * isValidUtf8 takes a whole buffer through SSSE3 where the processor has it and through
 * Utf8Validator otherwise, so a change to the rules must be made in both paths.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define OVREL_UTF8_SSSE3 1
#endif

namespace ovrel {

// Reads data[0] unconditionally, so `available` must be at least 1. `code` is written only when
// the result is positive.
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
    // Each byte present is checked before a missing one is reported: E0 80 gives 0 at once, while
    // E0 A0 gives -1. For E2 82 AC the value goes from 0x02 to 0x82 to 0x20AC.
    for (int k = 1; k < length; ++k) {
        if (static_cast<std::size_t>(k) >= available)
            return -1;
        const unsigned char b = data[k];
        if (b < min || b > max)
            return 0;
        // Only the first continuation byte has a narrowed range; the later ones may be anything
        // from 80 to BF.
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
        // A surrogate pair carries the 20 bits left after subtracting 0x10000: U+1F600 leaves
        // 0xF600, which gives D83D DE00.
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

// On failure `out` keeps the text decoded before the malformed sequence, so the caller must
// discard it.
bool Utf8Decoder::feed(QByteArrayView bytes, QString &out)
{
    if (m_failed)
        return false;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    std::size_t i = 0;
    // No sequence decodes to more UTF-16 units than it has bytes, so the size of the chunk is
    // enough room for the sequences that lie wholly in it.
    out.reserve(out.size() + bytes.size());
    // First the sequence that the last chunk cut off, one byte at a time.
    while (m_pendingSize > 0 && i < n) {
        // At most three bytes are ever left pending, since a fourth either completes the sequence
        // or makes it malformed; the array of four cannot overflow.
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
            // The cut-off sequence is a valid beginning of one to three bytes, and m_pendingSize
            // is 0 here because the loop above ran until it was cleared.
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
        // memcpy reads the eight bytes at any alignment.
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, data + i + 8, 8);
        // A set high bit marks a non-ASCII byte somewhere in the sixteen; the byte loop below then
        // finds exactly where.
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
    // As in Utf8Decoder::feed, the pending sequence must be finished first, or its remaining
    // continuation bytes would look stray to the loop below.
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
        // decodeUtf8Sequence must not be called with no bytes left, which is the case when the
        // chunk ends in ASCII.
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
    // feed accepts a cut-off ending such as E2 82, so finish is what refuses it. Empty input gives
    // an empty text, not none.
    if (!decoder.feed(bytes, text) || !decoder.finish())
        return std::nullopt;
    return text;
}

namespace {

#ifdef OVREL_UTF8_SSSE3

// Sixteen bytes at a time by the table lookups of Keiser and Lemire ("Validating UTF-8 in less than
// one instruction per byte"): each byte with the one before it is looked up in three tables of error
// classes whose intersection is empty for valid pairs, and the bytes two and three after a three- or
// four-byte lead must be continuations. The same rules as decodeUtf8Sequence.
__attribute__((target("ssse3"))) bool isValidUtf8Ssse3(const unsigned char *data, std::size_t n)
{
    constexpr unsigned char tooShort = 1 << 0;  // a lead not followed by a continuation
    constexpr unsigned char tooLong = 1 << 1;   // a continuation after ASCII
    constexpr unsigned char overlong3 = 1 << 2; // E0 80..9F
    constexpr unsigned char tooLarge = 1 << 3;  // F4 90..BF, F5..FF
    constexpr unsigned char surrogate = 1 << 4; // ED A0..BF
    constexpr unsigned char overlong2 = 1 << 5; // C0, C1
    // This bit can serve two errors because both are an F-lead followed by 80..8F: low nibble 0
    // makes it overlong, 5 and above too large. F4 has neither in byte1Low, so F4 80..8F passes.
    constexpr unsigned char tooLarge1000 = 1 << 6;
    constexpr unsigned char overlong4 = 1 << 6; // F0 80..8F
    constexpr unsigned char twoConts = 1 << 7;  // a continuation after a continuation
    // These classes do not depend on the low nibble of the byte before, so every entry of byte1Low
    // includes them.
    constexpr unsigned char carry = tooShort | tooLong | twoConts;
    constexpr unsigned char large = carry | tooLarge | tooLarge1000;
    // By the high nibble of the byte before.
    alignas(16) static constexpr unsigned char byte1High[16] = {
        tooLong,
        tooLong,
        tooLong,
        tooLong,
        tooLong,
        tooLong,
        tooLong,
        tooLong,
        twoConts,
        twoConts,
        twoConts,
        twoConts,
        tooShort | overlong2,
        tooShort,
        tooShort | overlong3 | surrogate,
        tooShort | tooLarge | tooLarge1000 | overlong4,
    };
    // By the low nibble of the byte before.
    alignas(16) static constexpr unsigned char byte1Low[16] = {
        carry | overlong3 | overlong2 | overlong4,
        carry | overlong2,
        carry,
        carry,
        carry | tooLarge,
        large,
        large,
        large,
        large,
        large,
        large,
        large,
        large,
        large | surrogate,
        large,
        large,
    };
    // By the high nibble of the byte itself.
    alignas(16) static constexpr unsigned char byte2High[16] = {
        tooShort,
        tooShort,
        tooShort,
        tooShort,
        tooShort,
        tooShort,
        tooShort,
        tooShort,
        tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
        tooLong | overlong2 | twoConts | overlong3 | tooLarge,
        tooLong | overlong2 | twoConts | surrogate | tooLarge,
        tooLong | overlong2 | twoConts | surrogate | tooLarge,
        tooShort,
        tooShort,
        tooShort,
        tooShort,
    };
    // A lead in the last three bytes whose sequence goes past the block.
    alignas(16) static constexpr unsigned char lastComplete[16] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF,
    };
    const __m128i high1 = _mm_load_si128(reinterpret_cast<const __m128i *>(byte1High));
    const __m128i low1 = _mm_load_si128(reinterpret_cast<const __m128i *>(byte1Low));
    const __m128i high2 = _mm_load_si128(reinterpret_cast<const __m128i *>(byte2High));
    const __m128i incompleteAbove = _mm_load_si128(reinterpret_cast<const __m128i *>(lastComplete));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // Saturating subtraction leaves the high bit set only for bytes from E0 up (E0 gives 80, DF
    // gives 7F); fourthAbove does the same from F0 up.
    const __m128i thirdAbove = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m128i fourthAbove = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m128i highBit = _mm_set1_epi8(static_cast<char>(0x80));

    __m128i error = _mm_setzero_si128();
    // Zero stands for ASCII before the text, so a continuation as the very first byte is caught as
    // tooLong.
    __m128i previous = _mm_setzero_si128();
    __m128i previousIncomplete = _mm_setzero_si128();
    const auto check = [&](__m128i input) __attribute__((target("ssse3")))
    {
        if (_mm_movemask_epi8(input) == 0) {
            // An all-ASCII block can only be wrong by cutting off a sequence that the block before
            // left open.
            error = _mm_or_si128(error, previousIncomplete);
            previousIncomplete = _mm_setzero_si128();
        } else {
            // Each byte's predecessor: the last byte of the previous block, then the first fifteen
            // of this one. This carries the pair checks across the block boundary.
            const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
            // The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which
            // the nibble mask removes.
            const __m128i special = _mm_and_si128(
                _mm_and_si128(_mm_shuffle_epi8(high1, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                              _mm_shuffle_epi8(low1, _mm_and_si128(prev1, nibble))),
                _mm_shuffle_epi8(high2, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
            const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
            const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
            const __m128i mustContinue = _mm_and_si128(
                _mm_or_si128(_mm_subs_epu8(prev2, thirdAbove), _mm_subs_epu8(prev3, fourthAbove)), highBit);
            // twoConts is the same bit as highBit. A continuation after a continuation is right
            // exactly where a longer lead demands one, so the XOR cancels the two; either alone
            // stays as an error, as do the other classes.
            error = _mm_or_si128(error, _mm_xor_si128(mustContinue, special));
            // Nonzero where a lead near the end still needs bytes: a last byte of E2 leaves E2 -
            // BF = 23. A non-ASCII next block finds a missing continuation through its pair checks
            // instead.
            previousIncomplete = _mm_subs_epu8(input, incompleteAbove);
        }
        previous = input;
    };
    std::size_t i = 0;
    for (; n - i >= 16; i += 16)
        check(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i)));
    if (i < n) {
        // The tail padded with ASCII, which ends a cut-off sequence as the end of the text does.
        alignas(16) unsigned char tail[16] = {};
        std::memcpy(tail, data + i, n - i);
        check(_mm_load_si128(reinterpret_cast<const __m128i *>(tail)));
    }
    // With a length that is a multiple of 16 there is no padded tail, so a sequence cut off by the
    // end of the text is counted here.
    error = _mm_or_si128(error, previousIncomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// Must be asked before isValidUtf8Ssse3 is called: that function is compiled for SSSE3 whatever
// the build's target, and its instructions would fault on a processor without them.
bool hasSsse3()
{
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}

#endif

} // namespace

bool isValidUtf8(QByteArrayView bytes)
{
#ifdef OVREL_UTF8_SSSE3
    if (hasSsse3())
        return isValidUtf8Ssse3(reinterpret_cast<const unsigned char *>(bytes.data()),
                                static_cast<std::size_t>(bytes.size()));
#endif
    Utf8Validator validator;
    return validator.feed(bytes) && validator.finish();
}

} // namespace ovrel
