#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace ovrel {

// A saved export: the fixed message and the full path of the written file, in native separators.
struct ExportSaveReceipt
{
    QString message;
    QString path;

    bool operator==(const ExportSaveReceipt &) const = default;
};

// How far a download is saved: the bytes in the file so far, and the whole size when the answer
// announced one.
struct ExportSaveProgress
{
    qint64 savedBytes = 0;
    std::optional<qint64> totalBytes;

    bool operator==(const ExportSaveProgress &) const = default;
};
using ExportSaveProgressFunction = std::function<void(const ExportSaveProgress &)>;

} // namespace ovrel
