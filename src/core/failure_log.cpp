#include "core/failure_log.h"

#include "core/failure.h"

#include <typeinfo>
#include <utility>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace ovrel {

Q_LOGGING_CATEGORY(lcAsync, "ovrel.async", QtInfoMsg)

namespace {

UnexpectedFailureHook unexpectedHook = nullptr;

QString typeName(const std::type_info *type)
{
    if (!type)
        return QStringLiteral("unknown exception");
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && readable)
        return QString::fromLatin1(readable.get());
#endif
    return QString::fromLatin1(type->name());
}

bool isFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QString describeFailure(std::exception_ptr failure)
{
    if (!failure)
        return QStringLiteral("no failure");
    try {
        std::rethrow_exception(failure);
    } catch (const Failure &error) {
        QString line =
            QString::fromStdString(error.what()) + QStringLiteral(" kind=") + toString(error.failureKind());
        if (error.statusCode())
            line += QStringLiteral(" status=") + QString::number(*error.statusCode());
        if (!error.message().isEmpty())
            line += QStringLiteral(" text=\"") + error.message() + QLatin1Char('"');
        return line;
    } catch (const std::exception &error) {
        return typeName(&typeid(error));
    } catch (...) {
#if defined(__GNUG__)
        return typeName(abi::__cxa_current_exception_type());
#else
        return typeName(nullptr);
#endif
    }
}

void logFailure(const QLoggingCategory &category, const char *context, std::exception_ptr failure)
{
    const QString line = QString::fromUtf8(context) + QStringLiteral(": ") + describeFailure(failure);
    if (!failure || isFailure(failure))
        qCInfo(category).noquote() << line;
    else
        qCWarning(category).noquote() << line;
}

UnexpectedFailureHook setUnexpectedFailureHook(UnexpectedFailureHook hook)
{
    return std::exchange(unexpectedHook, hook);
}

void reportUnhandledFailure(const QLoggingCategory &category, const char *context, std::exception_ptr failure)
{
    logFailure(category, context, failure);
    if (failure && !isFailure(failure) && unexpectedHook)
        unexpectedHook(QString::fromUtf8(context) + QStringLiteral(": ") + describeFailure(failure));
}

} // namespace ovrel
