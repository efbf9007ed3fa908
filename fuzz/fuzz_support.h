#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ovrel::fuzz {

inline QByteArrayView bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// A property that must hold: abort, so libFuzzer records the input.
inline void require(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

// The first input byte picks split points for the rest: the pieces a body may arrive in.
struct Splits
{
    QByteArrayView body;
    std::vector<QByteArrayView> pieces;
};

inline Splits splitInput(const std::uint8_t *data, std::size_t size)
{
    Splits splits;
    if (size == 0)
        return splits;
    const unsigned seed = data[0];
    splits.body = bytesOf(data + 1, size - 1);
    qsizetype at = 0;
    unsigned step = seed % 7 + 1;
    while (at < splits.body.size()) {
        const qsizetype length = std::min<qsizetype>(step, splits.body.size() - at);
        splits.pieces.push_back(splits.body.sliced(at, length));
        at += length;
        step = (step * 5 + seed) % 13 + 1;
    }
    return splits;
}

} // namespace ovrel::fuzz
