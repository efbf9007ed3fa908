/*
 * Builds changed copies of JSON objects and captures a reader's failure as a plain value. A test
 * alters one key with with() or without(), then hands the read to failureOf().
 */
#pragma once

#include "core/json.h"
#include "features/chat_client/chat_repository_exception.h"

#include <boost/json/object.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace ovrel::test {

inline boost::json::object jsonObject(const char *text)
{
    return json::parseObject(QByteArrayView(text));
}

// A copy of `object` with `key` set to the JSON value `valueText`, or removed when it is null.
inline boost::json::object with(boost::json::object object, const char *key, const char *valueText)
{
    if (valueText == nullptr)
        object.erase(key);
    else
        object[key] = json::parse(QByteArrayView(valueText));
    return object;
}

inline boost::json::object without(boost::json::object object, const char *key)
{
    object.erase(key);
    return object;
}

struct Failure
{
    bool thrown = false;
    FailureKind kind = FailureKind::rejected;
    std::string message;
};

// Only ChatRepositoryException is caught; another exception leaves this function and fails the
// test. A call that succeeds gives thrown == false and an empty message, with kind left at its
// default.
inline Failure failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ChatRepositoryException &error) {
        return {true, error.failureKind(), error.message().toStdString()};
    }
    return {};
}

inline const std::string generic = "服务响应格式异常，请稍后重试。";

} // namespace ovrel::test
