#pragma once

#include "model/Result.h"

#include <QNetworkReply>
#include <QString>

#include <utility>
#include <variant>

namespace voxlane {

// A failure that comes from below a backend client and is passed on unchanged: the transfer itself
// (no connection, time-out, cancellation), a local file, or the JSON reader. Its text is that
// layer's own.
struct SystemError {
    enum class Origin { Network, File, Json };

    Origin origin = Origin::Network;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError; // for Origin::Network
    QString description;

    static SystemError network(QNetworkReply::NetworkError error, QString text)
    {
        return {Origin::Network, error, std::move(text)};
    }
    static SystemError file(QString text) { return {Origin::File, QNetworkReply::NoError, std::move(text)}; }
    static SystemError json(QString text) { return {Origin::Json, QNetworkReply::NoError, std::move(text)}; }

    bool operator==(const SystemError &) const = default;
};

// Why a backend client operation failed: the client's own error (with its Japanese description)
// or a SystemError passed on from below. A plain value; any thread.
template <typename Error>
class BackendFailure
{
public:
    BackendFailure(Error error) : m_cause(std::in_place_index<0>, std::move(error)) {}
    BackendFailure(SystemError error) : m_cause(std::in_place_index<1>, std::move(error)) {}

    // The client's own error, or null when the failure came from below.
    const Error *clientError() const { return std::get_if<0>(&m_cause); }
    // The failure passed on from the network, a file or the JSON reader, or null.
    const SystemError *systemError() const { return std::get_if<1>(&m_cause); }

    // The text shown to the user.
    QString description() const
    {
        if (const Error *e = clientError())
            return e->description();
        return std::get<1>(m_cause).description;
    }

    bool operator==(const BackendFailure &) const = default;

private:
    std::variant<Error, SystemError> m_cause;
};

// The outcome of one backend client operation: the value or its BackendFailure, with the meaning
// of Result (error() only on a failure). Operations without a value use std::monostate, so that
// the callbacks of every operation have one shape. A plain value; any thread.
template <typename Value, typename Error>
class [[nodiscard]] BackendResult : public Result<Value, BackendFailure<Error>>
{
    using Base = Result<Value, BackendFailure<Error>>;

public:
    using Base::Base;
    BackendResult(Error error) : Base(BackendFailure<Error>(std::move(error))) {}
    BackendResult(SystemError error) : Base(BackendFailure<Error>(std::move(error))) {}

    Value takeValue() { return std::move(this->value()); }

    // The text shown to the user for a failure; empty on success.
    QString errorDescription() const { return this->ok() ? QString() : this->error().description(); }

    // The same failure in a result of another value type (for chaining steps). Not for successes.
    template <typename Other>
    BackendResult<Other, Error> failure() const
    {
        return this->error();
    }
};

} // namespace voxlane
