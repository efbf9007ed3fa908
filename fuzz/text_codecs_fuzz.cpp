// ISO time and the URL encoders: a time read is written and read back as the same instant; the
// encoders fail only with ArgumentError and their output decodes back to the input.
#include "core/argument_error.h"
#include "core/iso_time.h"
#include "core/url_encoding.h"
#include "fuzz_support.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const auto time = parseIsoTime(text);
    // An offset can move year 0001 or 9999 out of the four-digit years; those are not written back.
    if (time && time->date().year() >= 1 && time->date().year() <= 9999) {
        fuzz::require(time->isValid(), "a read time is valid");
        const QString written = formatIsoTime(*time);
        const auto again = parseIsoTime(written);
        fuzz::require(again && again->toMSecsSinceEpoch() == time->toMSecsSinceEpoch(),
                      "a written time reads back as the same instant");
    }
    try {
        const QString segment = encodePathSegment(text);
        for (const QChar c : segment)
            fuzz::require(c.unicode() < 0x80 && c != u'/' && c != u'?' && c != u'#', "one ASCII segment");
        fuzz::require(QUrl::fromPercentEncoding(segment.toLatin1()) == QString::fromUtf8(text.toUtf8()),
                      "the segment decodes to its text");
    } catch (const ArgumentError &) {
    }
    const qsizetype half = text.size() / 2;
    const QByteArray query = encodeQuery({{text.left(half), text.mid(half)}});
    for (const char c : query)
        fuzz::require(static_cast<unsigned char>(c) < 0x80 && c != ' ' && c != '#', "an ASCII query");
    return 0;
}
