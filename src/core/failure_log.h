#pragma once

#include <QLoggingCategory>
#include <QString>
#include <exception>

namespace ovrel {

// Failures of work nobody awaits whose area did not name its own category.
Q_DECLARE_LOGGING_CATEGORY(lcAsync)

// A failure in one line. A Failure: its diagnostic, kind and user text. Any other exception: its type
// alone, since its what() may carry a URL or a piece of an answer.
QString describeFailure(std::exception_ptr failure);

// Logs a failure that ends where it was caught: "<context>: <description>", at info level for a
// Failure (a refused or lost request is part of normal use), at warning level for anything else.
void logFailure(const QLoggingCategory &category, const char *context, std::exception_ptr failure);

// Called with the description of an exception that is not a Failure and reached fireAndForget: a
// fault in the program, which the test build turns into a failed test. None by default; returns the
// hook it replaces.
using UnexpectedFailureHook = void (*)(const QString &description);
UnexpectedFailureHook setUnexpectedFailureHook(UnexpectedFailureHook hook);

// Logs `failure` as logFailure does; an exception that is not a Failure also goes to the hook.
void reportUnhandledFailure(const QLoggingCategory &category, const char *context,
                            std::exception_ptr failure);

} // namespace ovrel
