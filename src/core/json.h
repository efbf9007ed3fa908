#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ovrel::json {

// Any fault in a JSON text or in the shape of a parsed value. Clients turn it into their own
// protocol failure; `detail` is a developer's diagnostic, never shown.
class JsonFormatError : public std::runtime_error
{
public:
    explicit JsonFormatError(const std::string &detail) : std::runtime_error(detail) {}
};

// Parses one JSON text strictly: valid UTF-8 only, no comments, no trailing data, no duplicate
// keys, no number that overflows a double. Any top-level value is accepted.
boost::json::value parse(QByteArrayView bytes, int maxDepth = 64);

struct ParseOptions
{
    int maxDepth = 64;
    bool refuseDuplicateKeys = true;
    // Integer literals beyond plus or minus 2^53 - 1 are read as doubles, as JavaScript reads them.
    bool unsafeIntegersAsDoubles = false;
    // Lets raw bytes that are not UTF-8 through inside strings (for callers that vetted them).
    bool allowInvalidUtf8 = false;
    // Keeps a number too large for a double as an infinite double instead of refusing the text,
    // for lenient readers that treat such a figure as absent.
    bool keepInfinities = false;
};

boost::json::value parse(QByteArrayView bytes, const ParseOptions &options);

// The same parse for many texts in a row (the frames of an event stream): what one text needs is
// kept for the next.
class Parser
{
public:
    explicit Parser(const ParseOptions &options);
    ~Parser();
    Parser(Parser &&) noexcept;
    Parser &operator=(Parser &&) noexcept;

    boost::json::value parse(QByteArrayView bytes);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Same, also requiring a top-level object.
boost::json::object parseObject(QByteArrayView bytes, int maxDepth = 64);

// Reads a text as strictly as parseObject without keeping the elements of the object's array at
// `key`: each element is built, handed to `element` and dropped before the next is read, so a long
// list never stands as one tree beside what `element` makes of it. The rest of the object is
// checked and dropped. What `element` throws first stops the calls and is rethrown once the text
// has been read to its end; a fault of the text anywhere throws JsonFormatError instead. False when
// the object has no array at `key`.
bool readArrayElements(QByteArrayView bytes, std::string_view key,
                       const std::function<void(const boost::json::value &)> &element,
                       const ParseOptions &options = {});

// The same reading for a text that arrives in pieces, split anywhere: write() each piece as it
// comes, then end(). write() throws JsonFormatError as soon as the text is known to be faulty;
// end() throws what readArrayElements would and says whether the array was there.
class ArrayElementReader
{
public:
    ArrayElementReader(std::string_view key, std::function<void(const boost::json::value &)> element,
                       const ParseOptions &options = {});
    ~ArrayElementReader();
    ArrayElementReader(const ArrayElementReader &) = delete;
    ArrayElementReader &operator=(const ArrayElementReader &) = delete;

    void write(QByteArrayView piece);
    bool end();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

QString toQString(std::string_view text);
boost::json::string fromQString(const QString &text);

// Shape readers. Each throws JsonFormatError on the first fault; a documented key must be present.
const boost::json::object &asObject(const boost::json::value &value);
const boost::json::array &asArray(const boost::json::value &value);
const boost::json::value &field(const boost::json::object &object, std::string_view key);

QString string(const boost::json::object &object, std::string_view key);
// A string that is not empty after trimming white space; returned as sent.
QString nonBlankString(const boost::json::object &object, std::string_view key);
// Present, and null or a string.
std::optional<QString> optionalString(const boost::json::object &object, std::string_view key);
// An integer literal (never 3.0 or 1e2) that fits a signed 64-bit value.
qint64 integer(const boost::json::object &object, std::string_view key);
std::optional<qint64> optionalInteger(const boost::json::object &object, std::string_view key);
qint64 integerValue(const boost::json::value &value);
bool boolean(const boost::json::object &object, std::string_view key);
const boost::json::object &object(const boost::json::object &object, std::string_view key);
const boost::json::object *optionalObject(const boost::json::object &object, std::string_view key);
const boost::json::array &array(const boost::json::object &object, std::string_view key);
// An ISO-8601 text with an offset, as an instant.
QDateTime time(const boost::json::object &object, std::string_view key);
std::optional<QDateTime> optionalTime(const boost::json::object &object, std::string_view key);

// The strict readers of a service's answers, for clients that throw their own failure: an absent
// key reads as null, and every refusal calls `refuse`, which must throw. It gets the rule's own
// message, or nullptr for the client's generic one.
class StrictFields
{
public:
    using Refuse = void (*)(const char *message);

    explicit constexpr StrictFields(Refuse refuse) : m_refuse(refuse) {}

    static const boost::json::value &valueAt(const boost::json::object &object, std::string_view key);
    static QString textOf(const boost::json::string &text);

    // A string of at least one character; blanks count, nothing is trimmed.
    QString requiredString(const boost::json::object &object, std::string_view key) const;
    // Any string, the empty one included.
    QString requiredText(const boost::json::object &object, std::string_view key) const;
    // Null (or absent), or any string.
    std::optional<QString> optionalString(const boost::json::object &object, std::string_view key) const;
    // An integer literal (never 3.0 or 1e2) within the signed 64-bit range.
    qint64 requiredInt(const boost::json::object &object, std::string_view key) const;
    std::optional<qint64> optionalInt(const boost::json::object &object, std::string_view key) const;
    bool requiredBool(const boost::json::object &object, std::string_view key) const;
    const boost::json::object &requiredObject(const boost::json::object &object, std::string_view key) const;
    const boost::json::array &requiredList(const boost::json::object &object, std::string_view key) const;
    // An array element that must be an object.
    const boost::json::object &elementObject(const boost::json::value &element) const;

    // A required string that `parse` must recognise; an unknown text fails with `message`.
    template <typename Parse>
    auto enumeration(const boost::json::object &object, std::string_view key, Parse parse,
                     const char *message) const
    {
        const auto parsed = parse(requiredString(object, key));
        if (!parsed)
            fail(message);
        return *parsed;
    }

    [[noreturn]] void fail(const char *message = nullptr) const;

private:
    Refuse m_refuse;
};

// The one writer of JSON text that we send or store: object keys in the order the value holds
// them, doubles in ECMAScript form, non-ASCII characters raw, control characters as \u00xx.
QByteArray write(const boost::json::value &value);
void appendQuoted(QByteArray &out, std::string_view text);
// The same escaping without the quotes: '"', '\\', the short escapes and other control characters as
// \u00xx with lower-case hexadecimal; every other byte as it is.
void appendEscaped(QByteArray &out, std::string_view text);
// ECMAScript Number-to-String of a finite double.
QByteArray ecmaScriptNumber(double value);

} // namespace ovrel::json
