// The strict JSON parse: a wide object with and without the duplicate-key check (the check should
// cost at most a few times the parse itself), and number-heavy text, where every double goes
// through the correctly rounded conversion.

#include "core/json.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace ovrel;

QByteArray wideObject(int keys)
{
    QByteArray text = "{";
    for (int i = 0; i < keys; ++i)
        text += (i ? ",\"key-" : "\"key-") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    return text + "}";
}

void parseWide(benchmark::State &state, bool refuseDuplicateKeys)
{
    const QByteArray text = wideObject(static_cast<int>(state.range(0)));
    json::ParseOptions options;
    options.refuseDuplicateKeys = refuseDuplicateKeys;
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text, options));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_ParseWideObjectCheckingKeys(benchmark::State &state)
{
    parseWide(state, true);
}
void BM_ParseWideObjectWithoutKeyCheck(benchmark::State &state)
{
    parseWide(state, false);
}
BENCHMARK(BM_ParseWideObjectCheckingKeys)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideObjectWithoutKeyCheck)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_ParseFullPrecisionDoubles(benchmark::State &state)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> values(-1e6, 1e6);
    QByteArray text = "[";
    for (int i = 0; i < 10000; ++i)
        text += (i ? "," : "") + json::ecmaScriptNumber(values(random));
    text += "]";
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ParseFullPrecisionDoubles)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
