#pragma once

#include "BackendResult.h"

#include <QString>

#include <optional>

namespace voxlane {

// The error of the account client and of the account's keychain storage, with the texts shown to
// the user.
struct AuthenticationError {
    enum class Kind { Server, Keychain, InvalidResponse };

    Kind kind = Kind::InvalidResponse;
    std::optional<QString> code; // Server: the backend's code, verbatim; absent when its body was unreadable
    QString message;             // Server: the backend's message (or our fallback text)
    qint32 keychainStatus = 0;   // Keychain: the failing status

    static AuthenticationError server(std::optional<QString> code, QString message)
    {
        return {Kind::Server, std::move(code), std::move(message), 0};
    }
    static AuthenticationError keychain(qint32 status) { return {Kind::Keychain, std::nullopt, {}, status}; }
    static AuthenticationError invalidResponse() { return {Kind::InvalidResponse, std::nullopt, {}, 0}; }

    // Server: the message; Keychain: "ログイン情報を安全に保存できませんでした（<status>）。";
    // InvalidResponse: "認証サーバーから正しい応答を受信できませんでした。"
    QString description() const;

    bool operator==(const AuthenticationError &) const = default;
};

template <typename Value>
using AuthenticationResult = BackendResult<Value, AuthenticationError>;

} // namespace voxlane
