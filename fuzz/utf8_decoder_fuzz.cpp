// The incremental decoder: the same text and the same verdict whether the bytes come whole, byte by
// byte or in the fuzzer's pieces; no output after a failure; the whole-buffer check and the
// validator, fed the same pieces, agree.
#include "core/utf8.h"
#include "fuzz_support.h"

namespace {

struct Outcome
{
    QString text;
    bool valid = false;
};

template <typename Pieces> Outcome decode(const Pieces &pieces)
{
    ovrel::Utf8Decoder decoder;
    Outcome outcome;
    bool failed = false;
    for (const QByteArrayView piece : pieces) {
        const qsizetype before = outcome.text.size();
        if (!decoder.feed(piece, outcome.text)) {
            if (failed)
                ovrel::fuzz::require(outcome.text.size() == before, "nothing after a failure");
            failed = true;
        }
    }
    outcome.valid = !failed && decoder.finish();
    return outcome;
}

template <typename Pieces> bool validate(const Pieces &pieces)
{
    ovrel::Utf8Validator validator;
    bool fed = true;
    for (const QByteArrayView piece : pieces)
        fed = validator.feed(piece) && fed;
    ovrel::fuzz::require(validator.failed() == !fed, "a failure stays");
    return fed && validator.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace ovrel;
    const fuzz::Splits splits = fuzz::splitInput(data, size);
    const Outcome whole = decode(std::vector<QByteArrayView>{splits.body});
    std::vector<QByteArrayView> bytes;
    for (qsizetype i = 0; i < splits.body.size(); ++i)
        bytes.push_back(splits.body.sliced(i, 1));
    const Outcome single = decode(bytes);
    const Outcome pieces = decode(splits.pieces);
    fuzz::require(whole.valid == single.valid && whole.valid == pieces.valid, "same verdict");
    fuzz::require(whole.valid == isValidUtf8(splits.body), "isValidUtf8 agrees");
    fuzz::require(whole.valid == validate(bytes) && whole.valid == validate(splits.pieces),
                  "the validator agrees");
    if (whole.valid) {
        fuzz::require(whole.text == single.text && whole.text == pieces.text, "same text");
        fuzz::require(whole.text.toUtf8() == splits.body.toByteArray(), "decoding round-trips");
    }
    return 0;
}
