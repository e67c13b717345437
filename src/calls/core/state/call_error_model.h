#pragma once

#include "core/json.h"

#include <QString>

#include <exception>
#include <optional>

namespace tamrix {

// The grammar of call request errors and answers. A failed call request raises a text of the
// form "[409][CODE][state] message": the HTTP status in brackets, optionally the conflict code
// (upper case) and the lifecycle state (lower case) in brackets, then a blank and the message; a
// 409 under "/webrtc/calls/" comes back as a conflict map instead. Everything here is a plain
// function that never raises, so the call code decides with the same rules wherever it stands.
namespace call_errors {

// The text of a caught error as the rules read it: an `AppException`'s text form (which carries
// the bracketed status of a rate limit too), any other exception's `what()`.
QString errorText(const std::exception_ptr& error);

QString stripExceptionPrefix(const QString& text);
// The leading bracketed three-digit status, or none.
std::optional<int> extractHttpCode(const QString& error);
// The bracketed code right after the status; a map's `code` (or `error.code`).
std::optional<QString> extractConflictCodeFromError(const QString& error);
std::optional<QString> extractConflictCodeFromError(const Json& value);
// The bracketed lower-case state after the status and an optional code; a map's state.
std::optional<QString> extractConflictLifecycleStateFromError(const QString& error);
std::optional<QString> extractConflictLifecycleStateFromError(const Json& value);

// Readers of a conflict map: the top level first, then inside `error`.
std::optional<QString> extractConflictCode(const Json& map);
std::optional<QString> extractConflictLifecycleState(const Json& map);
QString extractConflictMessage(const Json& value);

QString buildConflictExceptionMessage(const Json& map);
QString buildErrorExceptionMessage(const Json& value);

bool isConflictResponseMap(const Json& value);
bool isErrorResponseMap(const Json& value);
bool isTerminalConflictResponse(const Json& map);
// A group call's join conflict that is no refusal (already joined, or no code and no state).
bool shouldTreatJoinConflictAsSoftSuccess(const Json& map, bool isGroupCall);
bool isWrongBackendConflict(const Json& value);

// Whether the call is over on the server.
bool isCallTerminalLifecycleError(const QString& error);
// A conflict or error answer, read as the text it would raise ("[409][CODE][state] message").
bool isCallTerminalLifecycleError(const Json& answer);
// Whether a failed set-up request (token, join) may be sent once more.
bool isRetryableCallBootstrapError(const QString& error);
bool isLikelyMicPermissionError(const QString& error);
// Where a set-up error came from: a request, or the local capture and its permission.
enum class SetupErrorSource { request, captureOrPermission };
// The end text a person reads when a call could not be set up.
QString normalizeCallSetupError(const QString& error, SetupErrorSource source);

// Owner hosts named by call payloads and conflict answers.
std::optional<QString> extractCallOwnerHost(const Json& value);
std::optional<QString> extractCallOwnerHostFromPayload(const Json& map);
std::optional<QString> extractWrongBackendOwnerHost(const Json& value);

}  // namespace call_errors

}  // namespace tamrix
