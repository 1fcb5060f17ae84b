#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace voxlane {

// The built-in address of the own backend: https, path "/api/voxlane". Parsed once; a default that
// did not parse would stop the program.
QUrl defaultApiBaseURL();

// The base URL of the own backend, worked out anew on every call from the process environment:
// VOXLANE_API_BASE_URL when it holds a non-empty, parseable URL (taken unchanged, not trimmed) that
// is https, or http to a loopback host (127.0.0.0/8, ::1, localhost); otherwise the built-in
// default. A value that is refused for its scheme or host is logged as a warning (without user
// information), so that tokens and passwords never travel in the clear. Any thread.
QUrl apiBaseURL();

// The rule of apiBaseURL() for a given value of the variable (nullopt: not set). When the value is
// set but refused, *refusal (if given) receives why, for the log. Pure.
QUrl apiBaseURLForOverride(const std::optional<QByteArray> &environmentValue, QString *refusal = nullptr);

// True for https URLs with a host, and http URLs whose host is a loopback address or "localhost".
bool isAllowedBackendBaseURL(const QUrl &url);

// baseURL with a relative path appended as path components: "auth/verification/resend" adds three
// components, and a reservation identifier inside "usage/<id>/heartbeat" is taken as sent (characters
// that have no place in a path, such as "?" or "#", are percent-encoded). A trailing "/" of the base
// is not doubled. Pure.
QUrl backendEndpointURL(const QUrl &baseURL, const QString &path);

// The text that names a backend in stored records (the settlement journal): the absolute URL text,
// without any user information, so that no password ends up in a file.
QString backendServerText(const QUrl &baseURL);

} // namespace voxlane
