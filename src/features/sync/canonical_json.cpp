/*
 * Turns JSON values into one reproducible text and reads such text back, so that equal values give
 * equal bytes and a candidate can be checked by writing it again. The writing entry points run a
 * Writer that walks the value recursively and collects bytes, or throws before anything is
 * returned. Reading goes the other way: strict UTF-8 check first, then lone surrogate escapes are
 * turned into WTF-8 bytes, then the parser runs with options that tolerate those bytes. Both
 * directions must treat surrogates alike, or a canonical text would not survive the round trip.
 */
#include "features/sync/canonical_json.h"

#include "core/json.h"
#include "core/utf8.h"
#include "features/sync/sync_failures.h"
#include "features/sync/sync_text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ovrel {
namespace {

// Nesting limit handed to the parser. Writer::value recurses once per level, so this also bounds
// the stack used when a value that was read here is written again.
constexpr int maxReadDepth = 1000;

[[noreturn]] void refuse(const char *message, QString value = {})
{
    throw ArgumentError(QString::fromLatin1(message), QStringLiteral("value"), std::move(value));
}

// The UTF-16 code units of a WTF-8 text, one at a time.
class Utf16Units
{
public:
    // `from` must be the first byte of a character, since decoding starts there. The view is not
    // copied, so its text must outlive this object.
    Utf16Units(std::string_view text, std::size_t from)
        : m_data(reinterpret_cast<const unsigned char *>(text.data())), m_size(text.size()), m_pos(from)
    {
    }
    // -1 at the end.
    int next()
    {
        // The second half of a supplementary character waits here between two calls. Zero can mean
        // "none" because a low surrogate is at least 0xDC00.
        if (m_pendingLow) {
            const int low = m_pendingLow;
            m_pendingLow = 0;
            return low;
        }
        if (m_pos >= m_size)
            return -1;
        char32_t c = 0;
        const int length = decodeWtf8Sequence(m_data + m_pos, m_size - m_pos, c);
        // Advancing by at least one byte keeps the loop in utf16Less moving even when the decoder
        // reports no length.
        m_pos += static_cast<std::size_t>(length > 0 ? length : 1);
        // U+1F600 leaves 0xF600 after the subtraction: the top ten bits give 0xD83D, returned now,
        // and the low ten give 0xDE00, kept for the next call.
        if (c >= 0x10000) {
            m_pendingLow = static_cast<int>(0xDC00 + ((c - 0x10000) & 0x3FF));
            return static_cast<int>(0xD800 + ((c - 0x10000) >> 10));
        }
        return static_cast<int>(c);
    }

private:
    const unsigned char *m_data;
    std::size_t m_size;
    std::size_t m_pos;
    int m_pendingLow = 0;
};

// Orders WTF-8 keys as their UTF-16 forms compare. Byte order is code point order, which puts a
// supplementary character (a surrogate pair in UTF-16) after U+E000..U+FFFF; UTF-16 puts it before.
bool utf16Less(std::string_view a, std::string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common && a[i] == b[i])
        ++i;
    // One key is a prefix of the other, which in UTF-16 holds too, so the shorter sorts first.
    // Equal keys give false, as std::sort requires.
    if (i == common)
        return a.size() < b.size();
    const auto ua = static_cast<unsigned char>(a[i]);
    const auto ub = static_cast<unsigned char>(b[i]);
    // An ASCII byte is a whole character and a single code unit, so the bytes decide without
    // decoding.
    if (ua < 0x80 && ub < 0x80)
        return ua < ub;
    // Back up to the start of the character in which they differ; the prefix is shared.
    std::size_t start = i;
    while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80)
        --start;
    // U+FFFD is EF BF BD and U+1F600 is F0 9F 98 80, so bytes would put U+FFFD first. Their first
    // units are 0xFFFD and 0xD83D, so here U+1F600 comes first.
    Utf16Units left(a, start);
    Utf16Units right(b, start);
    for (;;) {
        const int x = left.next();
        const int y = right.next();
        if (x != y)
            return x < y;
        if (x < 0)
            return false;
    }
}

// Canonical JSON on top of core's writer: its own key order, WTF-8 strings and safe-range checks;
// escaping and numbers are core's.
class Writer
{
public:
    QByteArray out;

    // Appends the text of one value, calling itself for nested ones. A refusal may leave `out`
    // half written, which does no harm because the callers discard the Writer when it throws.
    void value(const boost::json::value &v)
    {
        switch (v.kind()) {
        case boost::json::kind::null:
            out.append("null");
            return;
        case boost::json::kind::bool_:
            out.append(v.get_bool() ? "true" : "false");
            return;
        case boost::json::kind::int64:
            integer(v.get_int64());
            return;
        case boost::json::kind::uint64: {
            const std::uint64_t u = v.get_uint64();
            // Checked before the cast: a value above the int64 range would turn negative and be
            // reported as a different number.
            if (u > static_cast<std::uint64_t>(maxSafeJsonInteger))
                refuse("JSON integers must be within the ECMAScript safe range", QString::number(u));
            integer(static_cast<std::int64_t>(u));
            return;
        }
        // Only finiteness is checked here. A whole number beyond 2^53 - 1 is accepted when it is
        // held as a double, which is what the reader's unsafeIntegersAsDoubles option relies on.
        case boost::json::kind::double_: {
            const double d = v.get_double();
            if (!std::isfinite(d))
                refuse("JSON numbers must be finite", QString::number(d));
            out.append(json::ecmaScriptNumber(d));
            return;
        }
        case boost::json::kind::string: {
            const auto &s = v.get_string();
            if (!string(std::string_view(s.data(), s.size())))
                refuse("Not JSON serializable");
            return;
        }
        case boost::json::kind::array: {
            out.append('[');
            bool first = true;
            for (const auto &item : v.get_array()) {
                if (!first)
                    out.append(',');
                first = false;
                value(item);
            }
            out.append(']');
            return;
        }
        case boost::json::kind::object:
            object(v.get_object());
            return;
        }
        refuse("Not JSON serializable");
    }

    void object(const boost::json::object &o)
    {
        // Sorting pointers leaves the caller's object untouched and copies no values. A
        // boost::json::object holds a key once, so no two entries tie and the unstable sort still
        // gives one order.
        std::vector<const boost::json::key_value_pair *> entries;
        entries.reserve(o.size());
        bool ascii = true;
        for (const auto &entry : o) {
            const std::string_view key(entry.key().data(), entry.key().size());
            for (const char c : key) {
                if (static_cast<unsigned char>(c) >= 0x80) {
                    ascii = false;
                    break;
                }
            }
            entries.push_back(&entry);
        }
        // Keys are validated before sorting because utf16Less decodes them. Pure ASCII keys need
        // no check, and for them plain byte order equals UTF-16 order.
        if (!ascii) {
            for (const auto *entry : entries) {
                if (!isWtf8(std::string_view(entry->key().data(), entry->key().size())))
                    refuse("JSON object keys must be strings");
            }
        }
        std::sort(entries.begin(), entries.end(), [ascii](const auto *x, const auto *y) {
            const std::string_view a(x->key().data(), x->key().size());
            const std::string_view b(y->key().data(), y->key().size());
            return ascii ? a < b : utf16Less(a, b);
        });
        out.append('{');
        bool first = true;
        for (const auto *entry : entries) {
            if (!first)
                out.append(',');
            first = false;
            // The result can be ignored: the keys were found to be ASCII or WTF-8 above, so this
            // cannot return false.
            string(std::string_view(entry->key().data(), entry->key().size()));
            out.append(':');
            value(entry->value());
        }
        out.append('}');
    }

private:
    void integer(std::int64_t i)
    {
        if (i > maxSafeJsonInteger || i < -maxSafeJsonInteger)
            refuse("JSON integers must be within the ECMAScript safe range", QString::number(i));
        out.append(QByteArray::number(static_cast<qlonglong>(i)));
    }

    // False when the text is not WTF-8. A lone surrogate (the only WTF-8 that is not UTF-8) is
    // written as its "\udxxx" escape; everything else is escaped by core's writer.
    bool string(std::string_view text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        // Tested before the opening quote, so false means nothing was appended. It also guarantees
        // that the two bytes read after an ED exist.
        if (!isWtf8(text))
            return false;
        out.append('"');
        std::size_t runStart = 0;
        // An encoded surrogate starts with ED A0..BF; ED is never a continuation byte.
        for (std::size_t i = text.find('\xED'); i != std::string_view::npos; i = text.find('\xED', i + 1)) {
            // ED 80..9F encodes U+D000..U+D7FF, ordinary characters that stay in the current run.
            if (static_cast<unsigned char>(text[i + 1]) < 0xA0)
                continue;
            json::appendEscaped(out, text.substr(runStart, i - runStart));
            const char32_t c = 0xD000 | (char32_t(text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            const char escape[] = {
                '\\', 'u', hex[(c >> 12) & 0xF], hex[(c >> 8) & 0xF], hex[(c >> 4) & 0xF], hex[c & 0xF]};
            out.append(escape, sizeof escape);
            // The next run starts after the three surrogate bytes, so they never reach core's
            // escaping.
            runStart = i + 3;
            i += 2;
        }
        json::appendEscaped(out, text.substr(runStart));
        out.append('"');
        return true;
    }
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `p`, or -1.
int escapedUnit(const char *p, const char *end)
{
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
        return -1;
    int unit = 0;
    for (int k = 2; k < 6; ++k) {
        const int h = hexValue(p[k]);
        if (h < 0)
            return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

// Boost.JSON refuses "\ud800" without a partner. Such escapes are replaced by the WTF-8 bytes
// they stand for, which the parser then lets through as raw string bytes.
std::string rewriteLoneSurrogates(std::string_view text)
{
    std::string out;
    // Enough for the whole result, since a six-character escape shrinks to three bytes and
    // everything else is copied unchanged.
    out.reserve(text.size());
    const char *p = text.data();
    const char *end = p + text.size();
    bool inString = false;
    while (p < end) {
        const char c = *p;
        if (!inString) {
            if (c == '"')
                inString = true;
            out.push_back(c);
            ++p;
            continue;
        }
        if (c == '"') {
            inString = false;
            out.push_back(c);
            ++p;
            continue;
        }
        if (c != '\\' || p + 1 >= end) {
            out.push_back(c);
            ++p;
            continue;
        }
        if (p[1] != 'u') {
            out.append(p, 2);
            p += 2;
            continue;
        }
        const int unit = escapedUnit(p, end);
        if (unit < 0xD800 || unit > 0xDFFF) {
            // Not a surrogate (or malformed: left for the parser to refuse).
            out.append(p, std::min<std::ptrdiff_t>(6, end - p));
            p += std::min<std::ptrdiff_t>(6, end - p);
            continue;
        }
        if (unit <= 0xDBFF) {
            const int next = escapedUnit(p + 6, end);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out.append(p, 12);
                p += 12;
                continue;
            }
        }
        // The three-byte UTF-8 pattern applied to a surrogate: 0xD800 becomes ED A0 80, the form
        // that Writer::string recognises.
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        p += 6;
    }
    return out;
}

bool mayHoldSurrogateEscape(std::string_view text)
{
    for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 1)) {
        if (i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D'))
            return true;
    }
    return false;
}

} // namespace

QByteArray canonicalJsonUtf8(const boost::json::value &value)
{
    Writer writer;
    writer.value(value);
    return std::move(writer.out);
}

QByteArray canonicalJsonUtf8(const boost::json::object &object)
{
    Writer writer;
    writer.object(object);
    return std::move(writer.out);
}

QString canonicalJson(const boost::json::value &value)
{
    // Lone surrogates are ASCII escapes by now, so the conversion meets no surrogate bytes that it
    // would have to replace.
    return QString::fromUtf8(canonicalJsonUtf8(value));
}

QString canonicalJson(const boost::json::object &object)
{
    return QString::fromUtf8(canonicalJsonUtf8(object));
}

boost::json::value readCanonicalCandidate(QByteArrayView utf8)
{
    std::string_view text(utf8.data(), static_cast<std::size_t>(utf8.size()));
    // Must come before the rewrite, which adds bytes that are not UTF-8. It is also what keeps
    // surrogates given as raw bytes out, since the parser is told below to accept them.
    if (!isValidUtf8(utf8))
        throw SyncFormatError(QStringLiteral("Invalid UTF-8"));
    // Declared outside the block because `text` may point into it until parsing ends.
    std::string rewritten;
    if (mayHoldSurrogateEscape(text)) {
        rewritten = rewriteLoneSurrogates(text);
        text = rewritten;
    }
    json::ParseOptions options;
    options.maxDepth = maxReadDepth;
    // Duplicate keys are left to the canonical comparison, which refuses them anyway.
    options.refuseDuplicateKeys = false;
    options.unsafeIntegersAsDoubles = true;
    options.allowInvalidUtf8 = true; // only the rewritten lone surrogates reach it
    try {
        return json::parse(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())), options);
    } catch (const json::JsonFormatError &e) {
        throw SyncFormatError(QString::fromStdString(e.what()));
    }
}

} // namespace ovrel
