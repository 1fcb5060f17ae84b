#pragma once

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

// The outcome of one backend client operation: the value, the client's own error (with its
// Japanese description), or a SystemError passed on from below. Operations without a value use
// std::monostate. A plain value; any thread.
template <typename Value, typename Error>
class BackendResult
{
public:
    BackendResult(Value value) : m_state(std::in_place_index<0>, std::move(value)) {}
    BackendResult(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}
    BackendResult(SystemError error) : m_state(std::in_place_index<2>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    const Value &value() const { return std::get<0>(m_state); }
    Value &value() { return std::get<0>(m_state); }
    Value takeValue() { return std::move(std::get<0>(m_state)); }

    // The client's own error, or null.
    const Error *error() const { return std::get_if<1>(&m_state); }
    // The failure passed on from the network, a file or the JSON reader, or null.
    const SystemError *systemError() const { return std::get_if<2>(&m_state); }

    // The text shown to the user for a failure; empty on success.
    QString errorDescription() const
    {
        if (const Error *e = error())
            return e->description();
        if (const SystemError *s = systemError())
            return s->description;
        return {};
    }

    // The same failure in a result of another value type (for chaining steps). Not for successes.
    template <typename Other>
    BackendResult<Other, Error> failure() const
    {
        if (const Error *e = error())
            return *e;
        return *systemError();
    }

private:
    std::variant<Value, Error, SystemError> m_state;
};

} // namespace voxlane
