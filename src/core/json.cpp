/*
 * Turns JSON text into Boost.JSON values under strict rules, reads typed fields out of them and
 * writes values back as text. Boost's basic_parser drives a handler, whose callbacks push onto a
 * value stack while counting keys; once the parser stops, the result is released and checked for
 * trailing data and repeated keys. A second handler derives from the first to pass the elements of
 * one array to a callback, for text that may come in pieces. The free shape readers and the
 * StrictFields ones work on the finished tree and differ in how they treat an absent key. Their
 * references point into that tree, so it must outlive them.
 */
#include "core/json.h"

#include "core/iso_time.h"
#include "core/utf8.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <double-conversion/double-conversion.h>
#include <exception>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ovrel::json {
namespace {

// 2^53 - 1, the largest integer up to which a double can tell all neighbours apart: 2^53 + 1
// already rounds to 2^53.
constexpr std::int64_t maxSafeInteger = 9007199254740991;

// Builds the value like Boost's own parser does, and also counts keys for the duplicate check and
// refuses numbers that overflow to infinity. Every number with a fraction or an exponent is
// converted from its literal text by std::from_chars, which rounds correctly; Boost 1.81's own
// conversion is off by one unit for about one full-precision double in ten.
class StrictHandler
{
public:
    // basic_parser requires these four limits of its handler. The largest size_t means no limit of
    // their own; nesting is bounded separately, by max_depth in boostOptions.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    explicit StrictHandler(const ParseOptions &options) : options(options) {}

    ParseOptions options;
    boost::json::value_stack stack;
    // Counted once per finished key, in on_key, so a key that arrives in several parts still
    // counts as one.
    std::size_t keys = 0;    // every key of every object in the text
    std::size_t objects = 0; // the objects in the text
    // The start of a number literal that was cut by the end of a piece; empty while numbers arrive
    // whole.
    std::string numberText;
    bool overflow = false;

    // Ready for the next text.
    void reset()
    {
        // The stack is not touched here: on_document_begin empties it once the parser starts,
        // which also drops what a failed text left behind.
        keys = 0;
        objects = 0;
        numberText.clear();
        overflow = false;
    }

    bool on_document_begin(boost::system::error_code &)
    {
        stack.reset();
        return true;
    }
    bool on_document_end(boost::system::error_code &) { return true; }
    bool on_array_begin(boost::system::error_code &) { return true; }
    bool on_array_end(std::size_t n, boost::system::error_code &)
    {
        // Replaces the top n values of the stack with one array holding them, so the elements must
        // have been pushed before.
        stack.push_array(n);
        return true;
    }
    bool on_object_begin(boost::system::error_code &) { return true; }
    bool on_object_end(std::size_t n, boost::system::error_code &)
    {
        ++objects;
        // Takes n key and value pairs off the stack. Keys that repeat collapse into one entry
        // here, which is what makes the later comparison with `keys` work.
        stack.push_object(n);
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code &)
    {
        // Holds a partial string on the stack; the push_string or push_key that follows joins it
        // with the last part.
        stack.push_chars(s);
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code &)
    {
        stack.push_string(s);
        return true;
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code &)
    {
        stack.push_chars(s);
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code &)
    {
        ++keys;
        stack.push_key(s);
        return true;
    }
    bool on_number_part(boost::json::string_view s, boost::system::error_code &)
    {
        // Kept because on_double needs the complete literal, while its own argument holds just the
        // last part.
        numberText.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code &)
    {
        // An integer has no use for the collected text, but it must go, or the next split double
        // would start with these digits.
        numberText.clear();
        // With the option set, 9007199254740993 is pushed as the double 9007199254740992, while
        // 9007199254740991 stays an integer.
        if (options.unsafeIntegersAsDoubles && (i > maxSafeInteger || i < -maxSafeInteger))
            stack.push_double(static_cast<double>(i));
        else
            stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code &)
    {
        numberText.clear();
        // No range test is needed: Boost reports an integer as unsigned just when it exceeds
        // int64, far beyond maxSafeInteger.
        if (options.unsafeIntegersAsDoubles)
            stack.push_double(static_cast<double>(u));
        else
            stack.push_uint64(u);
        return true;
    }
    // Converts the literal again from its text and uses Boost's value only to judge a result out
    // of range. A literal split as "12." and "5e3" is joined to "12.5e3" first.
    bool on_double(double approximate, boost::json::string_view s, boost::system::error_code &ec)
    {
        std::string_view text(s.data(), s.size());
        if (!numberText.empty()) {
            numberText.append(s.data(), s.size());
            text = numberText;
        }
        double d = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
        numberText.clear();
        // from_chars reports the same error for both directions. For 1e-400 Boost's value is
        // finite, so the result is 0.0, and -1e-400 gives -0.0; for 1e400 it is infinite and is
        // taken over as it is.
        if (error == std::errc::result_out_of_range) {
            // from_chars leaves `d` alone then; Boost's value tells overflow from underflow.
            if (std::isfinite(approximate))
                d = std::signbit(approximate) || text.front() == '-' ? -0.0 : 0.0;
            else
                d = approximate;
        } else if (error != std::errc() || end != text.data() + text.size()) {
            ec = boost::json::error::syntax;
            return false;
        }
        // The flag lets the caller report "number out of range" instead of a syntax error, since
        // the parser itself just sees an error code and stops.
        if (!std::isfinite(d) && !options.keepInfinities) {
            overflow = true;
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, boost::system::error_code &)
    {
        stack.push_bool(b);
        return true;
    }
    bool on_null(boost::system::error_code &)
    {
        stack.push_null();
        return true;
    }
    bool on_comment_part(boost::json::string_view, boost::system::error_code &) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code &) { return true; }
};

// Never returns, and callers depend on it: the readers below use get_object() and the like, which
// do not check the kind, right after a failed test would have ended here.
[[noreturn]] void fail(const std::string &detail)
{
    throw JsonFormatError(detail);
}

std::string keyText(std::string_view key)
{
    return std::string(key);
}

boost::json::parse_options boostOptions(const ParseOptions &options)
{
    // The defaults refuse comments and trailing commas, so the comment callbacks of the handler
    // exist because the parser's interface asks for them.
    boost::json::parse_options parseOptions;
    parseOptions.max_depth = static_cast<std::size_t>(options.maxDepth);
    // The text is checked as a whole before, sixteen bytes at a time; Boost checks the bytes of
    // strings one character at a time once it meets the first that is not ASCII.
    parseOptions.allow_invalid_utf8 = true;
    return parseOptions;
}

// The entries of every object in `value`.
std::size_t entries(const boost::json::value &value)
{
    // Walks with its own list instead of recursion. For {"a":{"b":1},"c":[{"d":2}]} the top object
    // gives 2 and queues its two containers, the array queues its object, and the two inner
    // objects give 1 each: 4 in all. A scalar gives 0.
    std::size_t count = 0;
    std::vector<const boost::json::value *> open; // only a nested text needs it
    for (const boost::json::value *next = &value; next;) {
        if (const auto *object = next->if_object()) {
            count += object->size();
            for (const auto &entry : *object)
                if (entry.value().is_structured())
                    open.push_back(&entry.value());
        } else if (const auto *array = next->if_array()) {
            for (const auto &item : *array)
                if (item.is_structured())
                    open.push_back(&item);
        }
        next = open.empty() ? nullptr : open.back();
        if (next)
            open.pop_back();
    }
    return count;
}

// Parses one whole text with a parser that is new or has been reset. Faults are reported in a
// fixed order: encoding, then syntax or number range, then trailing data, then duplicate keys.
boost::json::value run(boost::json::basic_parser<StrictHandler> &parser, QByteArrayView bytes)
{
    parser.handler().reset();
    // Bytes outside strings must be ASCII anyway, so this refuses just what Boost's own check would.
    if (!parser.handler().options.allowInvalidUtf8 && !isValidUtf8(bytes))
        fail("malformed JSON: not UTF-8");
    boost::system::error_code ec;
    // False says that no more text follows, so an unfinished value is an error and a number at the
    // very end is complete. The parser stops after the first value and the white space behind it,
    // hence the comparison of `used` below.
    const std::size_t used =
        parser.write_some(false, bytes.data(), static_cast<std::size_t>(bytes.size()), ec);
    if (ec) {
        if (parser.handler().overflow)
            fail("number out of range");
        fail("malformed JSON: " + ec.message());
    }
    if (used != static_cast<std::size_t>(bytes.size()))
        fail("trailing data after JSON");
    boost::json::value value = parser.handler().stack.release();
    // Boost keeps the last of keys that repeat in an object: fewer entries than keys read. A text
    // whose only object is the top-level value has no other entries to walk to.
    const StrictHandler &handler = parser.handler();
    // {"a":1,"a":2} has 2 keys read but 1 entry, so it is refused. The shortcut needs both
    // conditions: [{"a":1}] also has a single object, but it is not the top-level value and has to
    // be found by the walk.
    if (handler.options.refuseDuplicateKeys &&
        (handler.objects == 1 && value.is_object() ? value.get_object().size() : entries(value)) !=
            handler.keys)
        fail("duplicate key");
    return value;
}

// StrictHandler for a top-level object whose array at one key is read element by element: the
// elements of that array and the values of the object's other keys are each built as a tree of
// their own (checked for duplicate keys like a whole text) and dropped once read; the object
// itself is never built.
class ElementHandler : public StrictHandler
{
public:
    // Keeps a view of the key and a reference to the function, so both must outlive the handler.
    ElementHandler(const ParseOptions &options, std::string_view key,
                   const std::function<void(const boost::json::value &)> &element)
        : StrictHandler(options), m_key(key), m_element(element)
    {
    }

    bool found = false;         // the object has an array at the key
    bool notObject = false;     // the text is not an object
    bool duplicate = false;     // a key repeats
    std::exception_ptr refused; // what the element reader threw first

    // At depth 0 the text is an array, and from then on everything is built by the base class. The
    // array at the key is entered without being pushed, so its elements can be released one at a
    // time; other arrays are built as usual.
    bool on_array_begin(boost::system::error_code &ec)
    {
        if (m_depth == 0)
            notObject = true;
        if (m_depth == 1 && m_valueIsElements) {
            m_valueIsElements = false;
            m_inElements = true;
            found = true;
            m_depth = 2;
            return true;
        }
        beginValue();
        ++m_depth;
        return StrictHandler::on_array_begin(ec);
    }
    bool on_array_end(std::size_t n, boost::system::error_code &ec)
    {
        // Nested arrays inside an element end at depth 3 or more, so depth 2 means the array at
        // the key itself. Its elements have already left the stack, so there is nothing to gather
        // into an array.
        if (m_inElements && m_depth == 2) {
            m_inElements = false;
            m_depth = 1;
            return true;
        }
        // The depth must drop before endValue, which recognises a finished value by being back at
        // the root depth.
        --m_depth;
        return StrictHandler::on_array_end(n, ec) && endValue(ec);
    }
    bool on_object_begin(boost::system::error_code &ec)
    {
        // The top-level object is entered without telling the base class: it is neither pushed nor
        // counted, and its keys go to m_objectKeys instead of the stack.
        if (m_depth == 0 && !notObject) {
            m_depth = 1;
            return true;
        }
        beginValue();
        ++m_depth;
        return StrictHandler::on_object_begin(ec);
    }
    bool on_object_end(std::size_t n, boost::system::error_code &ec)
    {
        if (m_depth == 1 && !notObject) {
            m_depth = 0;
            return true;
        }
        --m_depth;
        return StrictHandler::on_object_end(n, ec) && endValue(ec);
    }
    bool on_string_part(boost::json::string_view s, std::size_t n, boost::system::error_code &ec)
    {
        // A long or split string may begin with a part, so building has to start here too;
        // m_building stops the later parts from emptying the stack again.
        beginValue();
        return StrictHandler::on_string_part(s, n, ec);
    }
    bool on_string(boost::json::string_view s, std::size_t n, boost::system::error_code &ec)
    {
        beginValue();
        return StrictHandler::on_string(s, n, ec) && endValue(ec);
    }
    bool on_key_part(boost::json::string_view s, std::size_t n, boost::system::error_code &ec)
    {
        // Keys of the top-level object are collected aside, since the stack holds only the value
        // being built; keys further inside belong to that value.
        if (isObjectKey()) {
            m_objectKey.append(s.data(), s.size());
            return true;
        }
        return StrictHandler::on_key_part(s, n, ec);
    }
    bool on_key(boost::json::string_view s, std::size_t n, boost::system::error_code &ec)
    {
        if (!isObjectKey())
            return StrictHandler::on_key(s, n, ec);
        m_objectKey.append(s.data(), s.size());
        // Compared before the key is moved into the set. If the value turns out not to be an
        // array, beginValue drops the mark again.
        m_valueIsElements = m_objectKey == m_key;
        const bool added = m_objectKeys.insert(std::move(m_objectKey)).second;
        // A moved-from string has an unspecified content, so it is emptied before the next key is
        // appended.
        m_objectKey.clear();
        if (!added) {
            duplicate = true;
            // The error code stops the parser; `duplicate` is what later turns it into the right
            // message.
            ec = boost::json::error::syntax;
        }
        return added;
    }
    bool on_int64(std::int64_t i, boost::json::string_view s, boost::system::error_code &ec)
    {
        beginValue();
        return StrictHandler::on_int64(i, s, ec) && endValue(ec);
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view s, boost::system::error_code &ec)
    {
        beginValue();
        return StrictHandler::on_uint64(u, s, ec) && endValue(ec);
    }
    bool on_double(double d, boost::json::string_view s, boost::system::error_code &ec)
    {
        beginValue();
        return StrictHandler::on_double(d, s, ec) && endValue(ec);
    }
    bool on_bool(bool b, boost::system::error_code &ec)
    {
        beginValue();
        return StrictHandler::on_bool(b, ec) && endValue(ec);
    }
    bool on_null(boost::system::error_code &ec)
    {
        beginValue();
        return StrictHandler::on_null(ec) && endValue(ec);
    }

    // A text that is not an object was built whole.
    boost::json::value releaseWhole() { return stack.release(); }

private:
    // The depth at which a value of its own begins: the object's values, or the array's elements.
    int rootDepth() const { return m_inElements ? 2 : 1; }
    // False for a text that is not an object, where depth 1 can be the inside of a top-level
    // array.
    bool isObjectKey() const { return m_depth == 1 && !notObject; }

    // Called for each event that may start a value, and acts on the first one only. A scalar at
    // depth 0 marks the text as no object; the stack that on_document_begin prepared then collects
    // it whole.
    void beginValue()
    {
        if (m_building || notObject)
            return;
        if (m_depth == 0) {
            notObject = true;
            return;
        }
        m_building = true;
        m_valueIsElements = false;
        stack.reset();
        // Counted afresh for each value, because endValue compares it with the entries of that
        // value alone.
        keys = 0;
    }

    // Ends the value begun at the root depth, if this was its last event.
    bool endValue(boost::system::error_code &ec)
    {
        // In {"list":[{"a":[1]}]} read at "list", the 1 ends at depth 4, the inner array at 3 and
        // the element at 2, which is the root depth inside the list, so only the last releases a
        // value.
        if (notObject || m_depth != rootDepth())
            return true;
        m_building = false;
        const boost::json::value value = stack.release();
        if (options.refuseDuplicateKeys && entries(value) != keys) {
            duplicate = true;
            ec = boost::json::error::syntax;
            return false;
        }
        // An exception is stored rather than let through the parser, so the rest of the text is
        // still read and a fault in it can take precedence. Later elements are built and checked
        // but no longer handed over.
        if (m_inElements && !refused) {
            try {
                m_element(value);
            } catch (...) {
                refused = std::current_exception();
            }
        }
        return true;
    }

    std::string_view m_key;
    const std::function<void(const boost::json::value &)> &m_element;
    int m_depth = 0;           // containers open, the object's own included
    bool m_inElements = false; // inside the array at the key
    // The key just read is the wanted one and its value has not begun.
    bool m_valueIsElements = false;
    // A value at the root depth has begun and is not yet released, so nested events add to it.
    bool m_building = false;
    // The top-level key being read, possibly from several parts.
    std::string m_objectKey;
    // Keys of the top-level object seen so far. They are kept until the end of the text, as the
    // object that would reveal repeats is not built.
    std::unordered_set<std::string> m_objectKeys;
};

} // namespace

boost::json::value parse(QByteArrayView bytes, int maxDepth)
{
    ParseOptions options;
    options.maxDepth = maxDepth;
    return parse(bytes, options);
}

boost::json::value parse(QByteArrayView bytes, const ParseOptions &options)
{
    boost::json::basic_parser<StrictHandler> parser(boostOptions(options), options);
    return run(parser, bytes);
}

struct Parser::State
{
    explicit State(const ParseOptions &options) : parser(boostOptions(options), options) {}
    boost::json::basic_parser<StrictHandler> parser;
};

Parser::Parser(const ParseOptions &options) : m_state(std::make_unique<State>(options)) {}

// Defined here, where State is complete, because unique_ptr needs the full type to destroy it.
Parser::~Parser() = default;
Parser::Parser(Parser &&) noexcept = default;
Parser &Parser::operator=(Parser &&) noexcept = default;

// A Parser that has been moved from has no state left and must not be used until it is assigned
// again.
boost::json::value Parser::parse(QByteArrayView bytes)
{
    // Clears the parser's position, including after a text that failed; the handler's counters are
    // cleared by run.
    m_state->parser.reset();
    return run(m_state->parser, bytes);
}

boost::json::object parseObject(QByteArrayView bytes, int maxDepth)
{
    auto value = parse(bytes, maxDepth);
    if (!value.is_object())
        fail("top-level value is not an object");
    // Moved out of the local value, which would otherwise be copied entry by entry.
    return std::move(value.as_object());
}

// Owns the key and the function that the handler refers to. They are declared before the parser so
// that they exist when it is constructed, and the State stays at one heap address.
struct ArrayElementReader::State
{
    State(std::string_view key, std::function<void(const boost::json::value &)> element,
          const ParseOptions &options)
        : key(key), element(std::move(element)), options(options),
          parser(boostOptions(options), options, this->key, this->element)
    {
    }

    // Throws for the fault the parser stopped at.
    void check(const boost::system::error_code &ec, std::size_t used, std::size_t size)
    {
        // The handler's flags are looked at before the parser's message, because an overflow or a
        // repeated key stops the parser with an ordinary error code.
        const ElementHandler &handler = parser.handler();
        if (ec) {
            if (handler.overflow)
                fail("number out of range");
            if (handler.duplicate)
                fail("duplicate key");
            fail("malformed JSON: " + ec.message());
        }
        if (used != size)
            fail("trailing data after JSON");
    }

    std::string key;
    std::function<void(const boost::json::value &)> element;
    ParseOptions options;
    Utf8Validator utf8;
    boost::json::basic_parser<ElementHandler> parser;
};

ArrayElementReader::ArrayElementReader(std::string_view key,
                                       std::function<void(const boost::json::value &)> element,
                                       const ParseOptions &options)
    : m_state(std::make_unique<State>(key, std::move(element), options))
{
}

ArrayElementReader::~ArrayElementReader() = default;

void ArrayElementReader::write(QByteArrayView piece)
{
    State &state = *m_state;
    // Bytes outside strings must be ASCII anyway, so this refuses just what Boost's own check would.
    if (!state.options.allowInvalidUtf8 && !state.utf8.feed(piece))
        fail("malformed JSON: not UTF-8");
    boost::system::error_code ec;
    const auto size = static_cast<std::size_t>(piece.size());
    // True says that more may follow, so a value cut off at the end of the piece is kept open
    // rather than refused.
    const std::size_t used = state.parser.write_some(true, piece.data(), size, ec);
    state.check(ec, used, size);
}

bool ArrayElementReader::end()
{
    State &state = *m_state;
    if (!state.options.allowInvalidUtf8 && !state.utf8.finish())
        fail("malformed JSON: not UTF-8");
    // Gives the parser a valid address for an empty last write. That write ends the text: anything
    // still open becomes an error, and a top-level number is completed.
    static const char none = 0;
    boost::system::error_code ec;
    state.parser.write_some(false, &none, 0, ec);
    state.check(ec, 0, 0);
    ElementHandler &handler = state.parser.handler();
    if (handler.notObject) {
        // Refused as a whole text would be: a fault inside it before the shape.
        const boost::json::value value = handler.releaseWhole();
        // For [{"a":1,"a":2}] this reports the duplicate key, not the missing object. The keys of
        // the whole text are still counted, as beginValue does not clear them once notObject is
        // set.
        if (state.options.refuseDuplicateKeys && entries(value) != handler.keys)
            fail("duplicate key");
        fail("top-level value is not an object");
    }
    // Reached only when the text itself has no fault, so a failure of the text wins over one of
    // the callback.
    if (handler.refused)
        std::rethrow_exception(handler.refused);
    return handler.found;
}

bool readArrayElements(QByteArrayView bytes, std::string_view key,
                       const std::function<void(const boost::json::value &)> &element,
                       const ParseOptions &options)
{
    ArrayElementReader reader(key, element, options);
    reader.write(bytes);
    return reader.end();
}

QString toQString(std::string_view text)
{
    // The length is passed along, so the text needs no terminator and may contain zero bytes.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

boost::json::string fromQString(const QString &text)
{
    // Named so that the bytes outlive the view from which the string is copied.
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

const boost::json::object &asObject(const boost::json::value &value)
{
    if (!value.is_object())
        fail("expected an object");
    return value.get_object();
}

const boost::json::array &asArray(const boost::json::value &value)
{
    if (!value.is_array())
        fail("expected an array");
    return value.get_array();
}

// An absent key throws here, while a present null is returned as a value. The optional readers
// below build on that: they accept null but still need the key.
const boost::json::value &field(const boost::json::object &object, std::string_view key)
{
    const auto *value = object.if_contains(boost::json::string_view(key.data(), key.size()));
    if (!value)
        fail("missing key " + keyText(key));
    return *value;
}

QString string(const boost::json::object &object, std::string_view key)
{
    const auto &value = field(object, key);
    if (!value.is_string())
        fail("key " + keyText(key) + " is not a string");
    const auto &s = value.get_string();
    return toQString(std::string_view(s.data(), s.size()));
}

QString nonBlankString(const boost::json::object &object, std::string_view key)
{
    QString text = string(object, key);
    // Only the test uses the trimmed copy; the caller gets the blanks around the text too.
    if (text.trimmed().isEmpty())
        fail("key " + keyText(key) + " is blank");
    return text;
}

std::optional<QString> optionalString(const boost::json::object &object, std::string_view key)
{
    if (field(object, key).is_null())
        return std::nullopt;
    return string(object, key);
}

qint64 integerValue(const boost::json::value &value)
{
    if (value.is_int64())
        return value.get_int64();
    // Unsigned values come from literals such as 9223372036854775808, one above the int64 maximum,
    // and get a message different from that for 3.0 or a string.
    if (value.is_uint64())
        fail("integer out of range");
    fail("expected an integer literal");
}

qint64 integer(const boost::json::object &object, std::string_view key)
{
    const auto &value = field(object, key);
    // Unsigned values pass this test on purpose, so that integerValue can report them as out of
    // range rather than as no integer.
    if (!value.is_int64() && !value.is_uint64())
        fail("key " + keyText(key) + " is not an integer");
    return integerValue(value);
}

std::optional<qint64> optionalInteger(const boost::json::object &object, std::string_view key)
{
    if (field(object, key).is_null())
        return std::nullopt;
    return integer(object, key);
}

bool boolean(const boost::json::object &object, std::string_view key)
{
    const auto &value = field(object, key);
    if (!value.is_bool())
        fail("key " + keyText(key) + " is not a boolean");
    return value.get_bool();
}

const boost::json::object &object(const boost::json::object &object, std::string_view key)
{
    const auto &value = field(object, key);
    if (!value.is_object())
        fail("key " + keyText(key) + " is not an object");
    return value.get_object();
}

const boost::json::object *optionalObject(const boost::json::object &object, std::string_view key)
{
    // Null gives a null pointer, but an absent key still throws in field.
    const auto &value = field(object, key);
    if (value.is_null())
        return nullptr;
    if (!value.is_object())
        fail("key " + keyText(key) + " is not an object");
    return &value.get_object();
}

const boost::json::array &array(const boost::json::object &object, std::string_view key)
{
    const auto &value = field(object, key);
    if (!value.is_array())
        fail("key " + keyText(key) + " is not an array");
    return value.get_array();
}

QDateTime time(const boost::json::object &object, std::string_view key)
{
    // Uses the default of parseIsoTime, so "2026-12-15T04:09:33" is refused and the same text with
    // "Z" is accepted.
    const auto parsed = parseIsoTime(string(object, key));
    if (!parsed)
        fail("key " + keyText(key) + " is not an ISO-8601 time");
    return *parsed;
}

std::optional<QDateTime> optionalTime(const boost::json::object &object, std::string_view key)
{
    if (field(object, key).is_null())
        return std::nullopt;
    return time(object, key);
}

void StrictFields::fail(const char *message) const
{
    m_refuse(message);
    // Keeps the [[noreturn]] promise if the callback returns after all; without it the readers
    // would go on to use a value of the wrong kind.
    throw JsonFormatError("a refusal returned");
}

const boost::json::value &StrictFields::valueAt(const boost::json::object &object, std::string_view key)
{
    // Static, so the reference handed out for an absent key stays valid. Unlike field, this makes
    // absent and null the same to the callers.
    static const boost::json::value null;
    const auto *value = object.if_contains(boost::json::string_view(key.data(), key.size()));
    return value ? *value : null;
}

QString StrictFields::textOf(const boost::json::string &text)
{
    return toQString(std::string_view(text.data(), text.size()));
}

QString StrictFields::requiredString(const boost::json::object &object, std::string_view key) const
{
    const auto &value = valueAt(object, key);
    // Null, and so an absent key, is not a string and is refused by the first test; the second may
    // read the string only after it.
    if (!value.is_string() || value.get_string().empty())
        fail();
    return textOf(value.get_string());
}

QString StrictFields::requiredText(const boost::json::object &object, std::string_view key) const
{
    const auto &value = valueAt(object, key);
    if (!value.is_string())
        fail();
    return textOf(value.get_string());
}

std::optional<QString> StrictFields::optionalString(const boost::json::object &object,
                                                    std::string_view key) const
{
    const auto &value = valueAt(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        fail();
    return textOf(value.get_string());
}

qint64 StrictFields::requiredInt(const boost::json::object &object, std::string_view key) const
{
    // Boost keeps 3.0 and 1e2 as doubles; literals beyond int64 come as uint64 and are refused.
    const auto &value = valueAt(object, key);
    if (!value.is_int64())
        fail();
    return value.get_int64();
}

std::optional<qint64> StrictFields::optionalInt(const boost::json::object &object, std::string_view key) const
{
    if (valueAt(object, key).is_null())
        return std::nullopt;
    return requiredInt(object, key);
}

bool StrictFields::requiredBool(const boost::json::object &object, std::string_view key) const
{
    const auto &value = valueAt(object, key);
    if (!value.is_bool())
        fail();
    return value.get_bool();
}

const boost::json::object &StrictFields::requiredObject(const boost::json::object &object,
                                                        std::string_view key) const
{
    // An absent key arrives as null there and is refused like any other value that is not an
    // object.
    return elementObject(valueAt(object, key));
}

const boost::json::array &StrictFields::requiredList(const boost::json::object &object,
                                                     std::string_view key) const
{
    const auto &value = valueAt(object, key);
    if (!value.is_array())
        fail();
    return value.get_array();
}

const boost::json::object &StrictFields::elementObject(const boost::json::value &element) const
{
    if (!element.is_object())
        fail();
    return element.get_object();
}

QByteArray ecmaScriptNumber(double value)
{
    // Large enough for the shortest form, which has at most 17 significant digits plus sign,
    // point, zeros or exponent. Examples: 3.0 gives "3", 1e21 gives "1e+21" and -0.0 gives "0".
    char buffer[64];
    double_conversion::StringBuilder builder(buffer, sizeof buffer);
    double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(value, &builder);
    return QByteArray(builder.Finalize());
}

// Copies stretches of plain bytes in one go and breaks them only at a byte to escape. For a"b the
// quote at index 1 flushes "a", moves runStart to 2 and adds the escape; the end flushes "b".
void appendEscaped(QByteArray &out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because bytes from 0x80 up would be negative as signed char and be taken for
        // control characters.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b != '"' && b != '\\')
            continue;
        out.append(text.data() + runStart, static_cast<qsizetype>(i - runStart));
        runStart = i + 1;
        switch (b) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0x0F]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(text.data() + runStart, static_cast<qsizetype>(text.size() - runStart));
}

void appendQuoted(QByteArray &out, std::string_view text)
{
    out.append('"');
    appendEscaped(out, text);
    out.append('"');
}

namespace {

// Appends one value and calls itself for nested ones, so the call depth follows the nesting of the
// value.
void writeValue(QByteArray &out, const boost::json::value &value)
{
    switch (value.kind()) {
    case boost::json::kind::null:
        out.append("null");
        break;
    case boost::json::kind::bool_:
        out.append(value.get_bool() ? "true" : "false");
        break;
    case boost::json::kind::int64:
        out.append(QByteArray::number(static_cast<qlonglong>(value.get_int64())));
        break;
    case boost::json::kind::uint64:
        out.append(QByteArray::number(static_cast<qulonglong>(value.get_uint64())));
        break;
    case boost::json::kind::double_: {
        const double d = value.get_double();
        // JSON has no form for infinities or NaN. An infinity can come from a text parsed with
        // keepInfinities, and such a value cannot be written again.
        if (!std::isfinite(d))
            throw JsonFormatError("cannot write a non-finite number");
        // A whole double loses its fraction here: 3.0 is written as 3 and would be read back as an
        // integer.
        out.append(ecmaScriptNumber(d));
        break;
    }
    case boost::json::kind::string: {
        const auto &s = value.get_string();
        appendQuoted(out, std::string_view(s.data(), s.size()));
        break;
    }
    case boost::json::kind::array: {
        out.append('[');
        bool first = true;
        for (const auto &item : value.get_array()) {
            if (!first)
                out.append(',');
            first = false;
            writeValue(out, item);
        }
        out.append(']');
        break;
    }
    case boost::json::kind::object: {
        out.append('{');
        bool first = true;
        for (const auto &entry : value.get_object()) {
            if (!first)
                out.append(',');
            first = false;
            appendQuoted(out, std::string_view(entry.key().data(), entry.key().size()));
            out.append(':');
            writeValue(out, entry.value());
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

QByteArray write(const boost::json::value &value)
{
    QByteArray out;
    writeValue(out, value);
    return out;
}

} // namespace ovrel::json
