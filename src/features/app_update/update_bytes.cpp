/*
 * Turns a byte count into short display text by picking the largest unit that the count reaches;
 * negative counts stay plain bytes.
 */
#include "features/app_update/update_bytes.h"

#include <double-conversion/double-conversion.h>

namespace ovrel {
namespace {

QString fixed(double value)
{
    char buffer[128];
    double_conversion::StringBuilder builder(buffer, sizeof buffer);
    // Exact ties go up here, so 1.25 gives 1.3, where printf would commonly give 1.2.
    double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToFixed(value, 1, &builder);
    return QString::fromLatin1(builder.Finalize());
}

} // namespace

QString formatUpdateBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return fixed(static_cast<double>(bytes) / 1024.0) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return fixed(static_cast<double>(bytes) / 1048576.0) + QStringLiteral(" MB");
    return fixed(static_cast<double>(bytes) / 1073741824.0) + QStringLiteral(" GB");
}

} // namespace ovrel
