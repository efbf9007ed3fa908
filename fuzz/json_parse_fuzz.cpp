// The strict parse: only JsonFormatError escapes, and a parsed value written and parsed again is the
// same value, written the same way.
#include "core/json.h"
#include "fuzz_support.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Equal as JSON values: numbers by their value, since the writer writes an integral double (and
// -0) without a fraction, which reads back as an integer.
bool sameJson(const boost::json::value &a, const boost::json::value &b)
{
    if (a.is_number() && b.is_number()) {
        if (a.is_double() || b.is_double())
            return a.to_number<double>() == b.to_number<double>();
        return a == b;
    }
    if (a.kind() != b.kind())
        return false;
    if (a.is_array()) {
        const auto &x = a.get_array();
        const auto &y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!sameJson(x[i], y[i]))
                return false;
        }
        return true;
    }
    if (a.is_object()) {
        const auto &x = a.get_object();
        const auto &y = b.get_object();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->key() != j->key() || !sameJson(i->value(), j->value()))
                return false;
        }
        return true;
    }
    return a == b;
}

// Reading the array at "items" element by element accepts just the objects the whole parse
// accepts and hands over that array's elements.
void readElementsBothWays(QByteArrayView bytes)
{
    using namespace ovrel;
    std::vector<boost::json::value> elements;
    const auto keep = [&elements](const boost::json::value &element) { elements.push_back(element); };
    bool read = true;
    bool found = false;
    try {
        found = json::readArrayElements(bytes, "items", keep);
    } catch (const json::JsonFormatError &) {
        read = false;
    }
    std::optional<boost::json::value> whole;
    try {
        whole = json::parse(bytes);
    } catch (const json::JsonFormatError &) {
    }
    fuzz::require(read == (whole && whole->is_object()), "element reading accepts what the parse accepts");
    if (!read)
        return;
    const boost::json::value *items = whole->get_object().if_contains("items");
    fuzz::require(found == (items && items->is_array()), "element reading finds the array");
    if (!found)
        return;
    const boost::json::array &array = items->get_array();
    fuzz::require(elements.size() == array.size(), "every element is handed over");
    for (std::size_t i = 0; i < elements.size(); ++i)
        fuzz::require(sameJson(elements[i], array[i]), "elements are handed over as parsed");
}

// The same text in pieces, split anywhere, reads as the whole text does.
void readElementsInPieces(QByteArrayView bytes)
{
    using namespace ovrel;
    const auto outcome = [&bytes](qsizetype step) {
        QByteArray seen;
        const auto keep = [&seen](const boost::json::value &element) { seen += json::write(element) + '\n'; };
        try {
            json::ArrayElementReader reader("items", keep);
            for (qsizetype at = 0; at < bytes.size(); at += step)
                reader.write(bytes.sliced(at, std::min(step, bytes.size() - at)));
            return (reader.end() ? QByteArray("found\n") : QByteArray("none\n")) + seen;
        } catch (const json::JsonFormatError &) {
            return QByteArray("refused");
        }
    };
    const QByteArray whole = outcome(std::max<qsizetype>(bytes.size(), 1));
    fuzz::require(outcome(1) == whole, "read a byte at a time as whole");
    fuzz::require(outcome(bytes.size() % 7 + 2) == whole, "read in pieces as whole");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    readElementsBothWays(fuzz::bytesOf(data, size));
    readElementsInPieces(fuzz::bytesOf(data, size));
    boost::json::value value;
    try {
        value = json::parse(fuzz::bytesOf(data, size));
    } catch (const json::JsonFormatError &) {
        return 0;
    }
    const QByteArray written = json::write(value);
    boost::json::value again;
    try {
        again = json::parse(written);
    } catch (const json::JsonFormatError &) {
        fuzz::require(false, "the writer's text parses");
    }
    fuzz::require(sameJson(again, value), "parse(write(v)) == v");
    fuzz::require(json::write(again) == written, "write is a fixed point");
    return 0;
}
