/*
 * Brings call failures, whether raised text or a server's JSON map, to one text form,
 * `[status][CODE][state] message`, and decides from it what a failure means. The builders write
 * that form from a map and the extractors read the parts back, so brackets, letter case and order
 * must match on both sides. The predicates then sort failures into over for good, worth retrying,
 * living on another backend, or harmless for a group join. The functions keep no state between
 * calls; the owner host helpers at the end read maps directly.
 */
#include "calls/core/state/call_error_model.h"

#include "core/errors/app_exception.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QRegularExpression>
#include <QUrl>

#include <initializer_list>

namespace tamrix::call_errors {

namespace {

const QString kExceptionPrefix = QStringLiteral("Exception:");

// Null means no such key or not an object. A key holding JSON null still gives a pointer, so
// callers that care test `is_null()` too. The pointer points into `map` and must not outlive it.
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

const Json* nestedError(const Json& map) {
  const Json* error = member(map, "error");
  return error && error->is_object() ? error : nullptr;
}

// `key` at the top level when its trimmed text is not empty, else inside `error`.
std::optional<QString> topThenError(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  QString text = mapread::textOr(member(map, key)).trimmed();
  if (text.isEmpty()) {
    // A blank top-level value counts as absent: with `code` " " outside and "X" inside `error`,
    // the result is "X".
    if (const Json* error = nestedError(map)) text = mapread::textOr(member(*error, key)).trimmed();
  }
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// The first present of `status_code`, `statusCode`, `status`: an integer, or text parsed as one.
std::optional<int64_t> statusCodeOf(const Json& map) {
  for (const char* key : {"status_code", "statusCode", "status"}) {
    const Json* value = member(map, key);
    if (!value || value->is_null()) continue;
    if (value->is_number_integer()) return value->get<int64_t>();
    bool ok = false;
    const int64_t parsed = mapread::textOr(value).trimmed().toLongLong(&ok);
    if (ok) return parsed;
    // The first non-null key decides even when it is not a number: `status_code` "abc" beside
    // `status` 409 gives none, and so does a `status` of "conflict".
    return std::nullopt;
  }
  return std::nullopt;
}

bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (text.contains(QString::fromUtf8(part))) return true;
  }
  return false;
}

// Either argument is enough, and letter case does not matter. A recipient mismatch is recognised
// only as a state, not as a code.
bool isTerminalState(const std::optional<QString>& state, const std::optional<QString>& code) {
  const QString s = state.value_or(QString()).toLower();
  const QString c = code.value_or(QString()).toUpper();
  return s == QLatin1String("accepted_elsewhere") || s == QLatin1String("host_unavailable") ||
         s == QLatin1String("recipient_mismatch") || c == QLatin1String("CALL_ALREADY_ACCEPTED_ELSEWHERE") ||
         c == QLatin1String("HOST_UNAVAILABLE");
}

// Expects text already in lower case, since the search is case-sensitive and the phrases are lower
// case.
bool textSaysTerminal(const QString& lower) {
  return containsAny(
      lower, {"call already ended", "already ended", "already cancelled", "already canceled", "call not found",
              "accepted elsewhere", "already accepted elsewhere", "принят на другом устройстве", "host unavailable",
              "caller unavailable", "создатель звонка недоступен", "владелец звонка недоступен", "recipient mismatch",
              "нет доступа", "у вас нет доступа", "access denied", "forbidden"});
}

// `status` 0: the error carries none, and is then never terminal.
bool terminalDecision(int64_t status, const QString& lower, const std::optional<QString>& code,
                      const std::optional<QString>& state) {
  if (status == 0) return false;
  if (status == 403 || status == 404 || status == 410) return true;
  // A 409 alone does not prove the call is over, because joining twice or asking the wrong backend
  // also conflicts. It needs a telling phrase, state or code, while 403, 404 and 410 suffice by
  // themselves.
  if (status == 409) return textSaysTerminal(lower) || isTerminalState(state, code);
  if (status >= 400) return textSaysTerminal(lower);
  return false;
}

const QRegularExpression& statusPattern() {
  // Anchored at the start with exactly three digits, so "[404] gone" matches, but "[4040] gone"
  // and "took 404 ms" do not.
  static const QRegularExpression pattern(QStringLiteral("^\\[(\\d{3})\\]"));
  return pattern;
}

}  // namespace

QString errorText(const std::exception_ptr& error) { return exceptionString(error, QStringLiteral("Unknown error")); }

QString stripExceptionPrefix(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.startsWith(kExceptionPrefix)) return trimmed.mid(kExceptionPrefix.size()).trimmed();
  return trimmed;
}

std::optional<int> extractHttpCode(const QString& error) {
  const auto match = statusPattern().match(stripExceptionPrefix(error));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toInt();
}

std::optional<QString> extractConflictCodeFromError(const QString& error) {
  // Only upper case letters, digits and underscores pass as a code, so in "[409][wrong_backend]
  // Conflict" the second bracket is left for the state extractor.
  static const QRegularExpression pattern(QStringLiteral("^\\[\\d{3}\\]\\[([A-Z0-9_]+)\\]"));
  const auto match = pattern.match(stripExceptionPrefix(error));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).trimmed();
}

std::optional<QString> extractConflictCodeFromError(const Json& value) { return extractConflictCode(value); }

std::optional<QString> extractConflictLifecycleStateFromError(const QString& error) {
  // The code bracket is optional here: both "[409][HOST_UNAVAILABLE][ended] x" and "[409][ended]
  // x" give "ended".
  static const QRegularExpression pattern(QStringLiteral("^\\[\\d{3}\\](?:\\[[A-Z0-9_]+\\])?\\[([a-z0-9_]+)\\]"));
  const auto match = pattern.match(stripExceptionPrefix(error));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).trimmed().toLower();
}

std::optional<QString> extractConflictLifecycleStateFromError(const Json& value) {
  return extractConflictLifecycleState(value);
}

std::optional<QString> extractConflictCode(const Json& map) { return topThenError(map, "code"); }

std::optional<QString> extractConflictLifecycleState(const Json& map) {
  const auto state = topThenError(map, "lifecycle_state");
  if (!state) return std::nullopt;
  return state->toLower();
}

QString extractConflictMessage(const Json& value) {
  return topThenError(value, "message").value_or(QStringLiteral("Conflict"));
}

QString buildConflictExceptionMessage(const Json& map) {
  QString text = QStringLiteral("[409]");
  // The code is raised to upper case and the state arrives in lower case, which is how the
  // extractors tell them apart. A map with code "call_wrong_backend", state "Ended" and no message
  // becomes "[409][CALL_WRONG_BACKEND][ended] Conflict".
  if (const auto code = extractConflictCode(map)) text += QLatin1Char('[') + code->toUpper() + QLatin1Char(']');
  if (const auto state = extractConflictLifecycleState(map)) text += QLatin1Char('[') + *state + QLatin1Char(']');
  return text + QLatin1Char(' ') + extractConflictMessage(map);
}

QString buildErrorExceptionMessage(const Json& value) {
  const QString fallback = QStringLiteral("Server error");
  if (!value.is_object()) return fallback;
  const auto status = statusCodeOf(value);
  QString message;
  // A top-level message that is present and not null wins even when it is empty; the nested one is
  // read only otherwise.
  if (const Json* text = member(value, "message"); text && !text->is_null()) {
    message = mapread::textOr(text);
  } else if (const Json* error = nestedError(value); error && member(*error, "message")) {
    message = mapread::textOr(member(*error, "message"));
  } else {
    message = fallback;
  }
  // Without a numeric status no bracket is added, so the lifecycle test finds no status in a plain
  // message and does not treat it as terminal.
  if (!status) return message;
  return QLatin1Char('[') + QString::number(*status) + QStringLiteral("] ") + message;
}

bool isConflictResponseMap(const Json& value) {
  if (!value.is_object()) return false;
  if (mapread::textOr(member(value, "status")).trimmed().toLower() == QLatin1String("conflict")) return true;
  return statusCodeOf(value) == 409;
}

bool isErrorResponseMap(const Json& value) {
  // A map with a top-level `token` is taken as a successful answer, whatever its status fields
  // say.
  if (!value.is_object() || value.contains("token")) return false;
  const QString status = mapread::textOr(member(value, "status")).trimmed().toLower();
  if (status == QLatin1String("error") || status == QLatin1String("conflict")) return true;
  if (const auto code = statusCodeOf(value); code && *code >= 400) return true;
  return nestedError(value) != nullptr;
}

bool isTerminalConflictResponse(const Json& map) {
  if (isTerminalState(extractConflictLifecycleState(map), extractConflictCode(map))) return true;
  return containsAny(extractConflictMessage(map).toLower(),
                     {"call already ended", "already ended", "call not found", "создатель звонка недоступен",
                      "принят на другом устройстве"});
}

bool shouldTreatJoinConflictAsSoftSuccess(const Json& map, bool isGroupCall) {
  // The terminal test comes before the lenient rule below, so a finished group call is not
  // mistaken for a successful join.
  if (!isGroupCall || !isConflictResponseMap(map) || isTerminalConflictResponse(map)) return false;
  // A bare conflict, with neither code nor state, counts as already being in the call. Once either
  // is given, the message has to say so.
  if (!extractConflictCode(map) && !extractConflictLifecycleState(map)) return true;
  return containsAny(extractConflictMessage(map).toLower(),
                     {"already joined", "already participant", "already in call"});
}

bool isWrongBackendConflict(const Json& value) {
  if (!isConflictResponseMap(value)) return false;
  return extractConflictCode(value).value_or(QString()).toUpper() == QLatin1String("CALL_WRONG_BACKEND") ||
         extractConflictLifecycleState(value) == QStringLiteral("wrong_backend");
}

bool isCallTerminalLifecycleError(const QString& error) {
  const QString lower = stripExceptionPrefix(error).toLower();
  // "[409][HOST_UNAVAILABLE] Conflict" is terminal through its code and "[409] Conflict" is not.
  // "Access denied" without a bracket gives status 0 and is not terminal either.
  return terminalDecision(extractHttpCode(error).value_or(0), lower, extractConflictCodeFromError(error),
                          extractConflictLifecycleStateFromError(error));
}

bool isCallTerminalLifecycleError(const Json& answer) {
  // A map is read as the error text it stands for, so an answer and its raised form never
  // disagree: the REST client's conflict map says "conflict" and may carry no number at all.
  if (isConflictResponseMap(answer)) return isCallTerminalLifecycleError(buildConflictExceptionMessage(answer));
  // Must follow the conflict branch: `isErrorResponseMap` accepts conflicts too, and the message
  // built here would leave out the code and state that a 409 is judged by.
  if (isErrorResponseMap(answer)) return isCallTerminalLifecycleError(buildErrorExceptionMessage(answer));
  return false;
}

bool isRetryableCallBootstrapError(const QString& error) {
  // Checked before the status list, since a retryable status can still carry a final answer:
  // "[503] host unavailable" is not retried.
  if (isCallTerminalLifecycleError(error)) return false;
  const auto status = extractHttpCode(error);
  if (status == 409) return false;
  if (status &&
      (*status == 425 || *status == 429 || *status == 500 || *status == 502 || *status == 503 || *status == 504))
    return true;
  // Reached without a status or with one not listed above, so the words alone decide: "[400]
  // token_missing" is retried.
  return containsAny(error.toLower(),
                     {"token_missing", "timeout", "socketexception", "сервер недоступен", "connection closed"});
}

bool isLikelyMicPermissionError(const QString& error) {
  return containsAny(error.toLower(),
                     {"notallowed", "permission", "denied", "microphone", "audio input", "audio device"});
}

QString normalizeCallSetupError(const QString& error, SetupErrorSource source) {
  // Only what the capture or the permission step raised can be about the microphone: a server's
  // "[403] Access denied" is the server's refusal, and the person should read that.
  if (source == SetupErrorSource::captureOrPermission && isLikelyMicPermissionError(error)) {
    return QStringLiteral(
        "Микрофон не найден или не открылся. Подключите микрофон и выберите его в настройках звука рабочего стола "
        "(Настройки → Звук).");
  }
  // Strips the status and up to two brackets after it, in either letter case:
  // "[409][HOST_UNAVAILABLE][ended] Gone" is shown as "Gone". Text with nothing left after that
  // gets the general message below.
  static const QRegularExpression head(QStringLiteral("^\\[\\d{3}\\](?:\\[[A-Za-z0-9_]+\\]){0,2}\\s*"));
  QString text = stripExceptionPrefix(error);
  text.remove(head);
  text = text.trimmed();
  if (text.isEmpty()) return QStringLiteral("Не удалось инициализировать звонок. Проверьте сеть и разрешения.");
  return text;
}

std::optional<QString> extractCallOwnerHost(const Json& value) {
  const QString text = mapread::textOr(&value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Without a scheme `QUrl` would not read the text as a host, so one is put in front.
  // "node1:8443/api" gives "node1"; port and path are dropped.
  const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text);
  if (!url.isValid()) return std::nullopt;
  const QString host = url.host().trimmed();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

std::optional<QString> extractCallOwnerHostFromPayload(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  for (const char* key : {"owner_host", "ownerHost", "origin_host", "originHost", "call_owner_host", "callOwnerHost",
                          "owner_base_url", "ownerBaseUrl"}) {
    const Json* value = member(map, key);
    // The first non-null key settles the result: if its value yields no host, the later keys are
    // not tried.
    if (value && !value->is_null()) return extractCallOwnerHost(*value);
  }
  return std::nullopt;
}

std::optional<QString> extractWrongBackendOwnerHost(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (const Json* host = member(value, "owner_host")) {
    // An unusable top-level host does not end the search here; the one inside `error` is still
    // tried.
    if (auto parsed = extractCallOwnerHost(*host)) return parsed;
  }
  if (const Json* error = nestedError(value)) {
    if (const Json* host = member(*error, "owner_host")) return extractCallOwnerHost(*host);
  }
  return std::nullopt;
}

}  // namespace tamrix::call_errors
