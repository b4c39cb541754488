/*
 * Carries either a value or an error message out of an operation: `success` fills `data` and
 * `failure` fills `error`, each leaving the other empty, so callers test `error` before they read
 * `data`.
 */
#pragma once

#include <QString>
#include <optional>

struct ReturnResultError {
    QString message;
};

// The outcome of a fallible operation: an absent `error` means success.
template <typename T>
struct ReturnResult {
    bool formatMatched = false;
    std::optional<ReturnResultError> error;
    std::optional<T> data;

    static ReturnResult success(T value)
    {
        ReturnResult r;
        r.data = std::move(value);
        return r;
    }
    static ReturnResult failure(QString message)
    {
        ReturnResult r;
        r.error = ReturnResultError{std::move(message)};
        return r;
    }
};

inline std::optional<ReturnResultError> makeError(QString message)
{
    return ReturnResultError{std::move(message)};
}
