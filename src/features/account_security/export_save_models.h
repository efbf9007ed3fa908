#pragma once

#include <QString>

namespace ovrel {

// A saved export: the fixed message and the full path of the written file, in native separators.
struct ExportSaveReceipt
{
    QString message;
    QString path;

    bool operator==(const ExportSaveReceipt &) const = default;
};

} // namespace ovrel
