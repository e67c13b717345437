/*
 * Runs the call error functions over error texts, answer maps and owner-host values and compares
 * the results with fixed expectations. The ErrorCase table passes each text through three readers,
 * so a change in how the bracketed head is parsed shows in the terminal verdict, the retry verdict
 * and the shown text together. The later tests take that head apart, build such texts from JSON
 * maps, and check that a conflict map and the text built from it get the same verdict. The tests
 * share no state, since the functions take their whole input as arguments.
 */
#include "calls/core/state/call_error_model.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::call_errors;

namespace {

// How the call code reads one error text: whether the call is over on the server, whether a
// set-up request may go again, and what a person reads when the set-up failed.
struct ErrorCase {
  const char* text;
  // No row sets both this and retryable, but both can be false: after "[409] Other" the call is
  // not over, yet the request is not to be repeated.
  bool terminal;
  bool retryable;
  // Compared whole, so the head must be gone: "[409][HOST_UNAVAILABLE] m" shows "m". When nothing
  // is left after the head, as in "[500][X_Y][z] ", a general Russian text takes its place.
  const char* shown;
};

class CallErrorTexts : public ::testing::TestWithParam<ErrorCase> {};

// Each row runs as its own test instance, whose generated name carries only an index, so the text
// is streamed to tell which row failed.
TEST_P(CallErrorTexts, AreReadByTheirBracketsAndPhrases) {
  const ErrorCase& c = GetParam();
  const QString text = QString::fromUtf8(c.text);
  EXPECT_EQ(isCallTerminalLifecycleError(text), c.terminal) << c.text;
  EXPECT_EQ(isRetryableCallBootstrapError(text), c.retryable) << c.text;
  EXPECT_EQ(normalizeCallSetupError(text, SetupErrorSource::request), QString::fromUtf8(c.shown)) << c.text;
}

// Neighbouring rows differ in the one thing that decides. "[409] Other" is not terminal while
// "[409] Call already ended" is, by its phrase. HOST_UNAVAILABLE ends the call, CALL_WRONG_BACKEND
// does not, under the same 409. A 500 with no message may be retried, but "forbidden by policy"
// makes it terminal, so the phrase outweighs the status.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CallErrorTexts,
    ::testing::Values(ErrorCase{"Exception: [404] x", true, false, "x"},
                      ErrorCase{"[409][HOST_UNAVAILABLE] m", true, false, "m"},
                      ErrorCase{"[409] Other", false, false, "Other"},
                      ErrorCase{"[409] Call already ended", true, false, "Call already ended"},
                      ErrorCase{"[409][CALL_WRONG_BACKEND][wrong_backend] M", false, false, "M"},
                      ErrorCase{"[409][accepted_elsewhere] gone", true, false, "gone"},
                      // A terminal phrase without a leading status is not the server's word on the call.
                      ErrorCase{"call not found", false, false, "call not found"},
                      ErrorCase{"[503] Сервер временно недоступен. Повторите попытку.", false, true,
                                "Сервер временно недоступен. Повторите попытку."},
                      ErrorCase{"Сервер недоступен", false, true, "Сервер недоступен"},
                      ErrorCase{"[500] forbidden by policy", true, false, "forbidden by policy"},
                      ErrorCase{"[429] Лимит запросов, повторите позже.", false, true,
                                "Лимит запросов, повторите позже."},
                      // A server's refusal is not the microphone's: the person reads what the server said.
                      ErrorCase{"[403] Access denied", true, false, "Access denied"},
                      ErrorCase{"Exception: [500][X_Y][z] ", false, true,
                                "Не удалось инициализировать звонок. Проверьте сеть и разрешения."},
                      ErrorCase{"[200] fine", false, false, "fine"}));

TEST(CallErrorGrammar, ExtractsStatusCodeAndStateFromTheTextHead) {
  const QString full = QStringLiteral("Exception: [409][CALL_WRONG_BACKEND][wrong_backend] M");
  EXPECT_EQ(extractHttpCode(full), 409);
  EXPECT_EQ(extractConflictCodeFromError(full), QStringLiteral("CALL_WRONG_BACKEND"));
  EXPECT_EQ(extractConflictLifecycleStateFromError(full), QStringLiteral("wrong_backend"));
  // The state may follow the status directly: it is found here although no code stands before it.
  EXPECT_EQ(extractConflictLifecycleStateFromError(QStringLiteral("[409][host_unavailable] m")),
            QStringLiteral("host_unavailable"));
  // Near misses that must yield nothing: a status that is not at the start, a four-digit number,
  // and a space before the second bracket. The last keeps a message that itself opens with a
  // bracket from being taken for a code.
  EXPECT_FALSE(extractHttpCode(QStringLiteral("x [404] y")));
  EXPECT_FALSE(extractHttpCode(QStringLiteral("[4040] y")));
  EXPECT_FALSE(extractConflictCodeFromError(QStringLiteral("[409] [CODE] m")));
}

TEST(CallErrorGrammar, ConflictMapsBuildTheirTextAndDecide) {
  // The code and state sit inside error while the number and message are at the top level, so the
  // builder has to read both levels to put the full head together.
  const Json wrongBackend = {{"status", "conflict"},
                             {"status_code", 409},
                             {"message", "M"},
                             {"error", {{"code", "CALL_WRONG_BACKEND"}, {"lifecycle_state", "wrong_backend"}}}};
  EXPECT_EQ(buildConflictExceptionMessage(wrongBackend), QStringLiteral("[409][CALL_WRONG_BACKEND][wrong_backend] M"));
  EXPECT_TRUE(isWrongBackendConflict(wrongBackend));
  // The call still lives on another backend, so this conflict must not be read as its end.
  EXPECT_FALSE(isTerminalConflictResponse(wrongBackend));

  const Json plain = {{"status", "conflict"}, {"status_code", 409}, {"message", "Already joined"}};
  EXPECT_EQ(buildConflictExceptionMessage(plain), QStringLiteral("[409] Already joined"));
  // With neither number nor message, the conflict status alone supplies 409 and "Conflict" stands
  // in for the message.
  EXPECT_EQ(buildConflictExceptionMessage(Json{{"status", "conflict"}}), QStringLiteral("[409] Conflict"));
  // A group call takes a join conflict that refuses nothing; a direct call never does.
  EXPECT_TRUE(shouldTreatJoinConflictAsSoftSuccess(plain, true));
  EXPECT_FALSE(shouldTreatJoinConflictAsSoftSuccess(plain, false));
  const Json ended = {{"status", "conflict"}, {"message", "Call already ended"}};
  EXPECT_TRUE(isTerminalConflictResponse(ended));
  // The group flag is true here and in the SEAT_TAKEN case, so the content alone refuses: here the
  // terminal phrase, there the presence of a code, even though the message "no" is not a terminal
  // one.
  EXPECT_FALSE(shouldTreatJoinConflictAsSoftSuccess(ended, true));
  const Json coded = {{"status", "conflict"}, {"code", "SEAT_TAKEN"}, {"message", "no"}};
  EXPECT_FALSE(shouldTreatJoinConflictAsSoftSuccess(coded, true));

  // The number comes as the string "503" and must still form the head; the message is taken from
  // inside error.
  EXPECT_EQ(buildErrorExceptionMessage(Json{{"status_code", "503"}, {"error", {{"message", "down"}}}}),
            QStringLiteral("[503] down"));
  // Without a number no bracket is written, unlike the conflict builder, which falls back to 409.
  // An array in place of a map gives the same default text.
  EXPECT_EQ(buildErrorExceptionMessage(Json{{"status", "error"}}), QStringLiteral("Server error"));
  EXPECT_EQ(buildErrorExceptionMessage(Json::array()), QStringLiteral("Server error"));
  // A token answer is never an error, whatever else it carries.
  EXPECT_FALSE(isErrorResponseMap(Json{{"token", "t"}, {"error", Json::object()}}));
  // The presence of error is enough, even when it is empty, and so is a statusCode of 400 in this
  // spelling with no error beside it.
  EXPECT_TRUE(isErrorResponseMap(Json{{"error", Json::object()}}));
  EXPECT_TRUE(isErrorResponseMap(Json{{"statusCode", 400}}));
  EXPECT_FALSE(isErrorResponseMap(Json{{"ok", true}}));
}

// An answer map and the text it raises decide alike, whichever of the two a caller holds.
TEST(CallErrorGrammar, AnswerMapsAreTerminalAsTheTextTheyRaise) {
  struct Case {
    const char* name;
    Json answer;
    bool terminal;
  };
  // The rows move the message, code and state between the top level and error, since both shapes
  // must be read. A missing number matters by kind: a conflict map counts as 409, so its phrase
  // decides, while an error map saying "call not found" without a status stays non-terminal.
  const Case cases[] = {
      {"the REST client's conflict map",
       {{"status", "conflict"},
        {"status_code", 409},
        {"message", "Call already ended"},
        {"lifecycle_state", "ended"},
        {"error", {{"message", "Call already ended"}, {"lifecycle_state", "ended"}}}},
       true},
      {"a conflict without a number", {{"status", "conflict"}, {"message", "Call already ended"}}, true},
      {"the message only inside error", {{"status", "conflict"}, {"error", {{"message", "Call not found"}}}}, true},
      {"a terminal code", {{"status", "conflict"}, {"status_code", 409}, {"code", "HOST_UNAVAILABLE"}}, true},
      {"a terminal state inside error",
       {{"status", "conflict"}, {"error", {{"lifecycle_state", "accepted_elsewhere"}, {"message", "m"}}}},
       true},
      {"already cancelled", {{"status", "conflict"}, {"message", "Call already cancelled"}}, true},
      {"a plain conflict", {{"status", "conflict"}, {"status_code", 409}, {"message", "Already joined"}}, false},
      {"wrong backend",
       {{"status", "conflict"},
        {"status_code", 409},
        {"code", "CALL_WRONG_BACKEND"},
        {"lifecycle_state", "wrong_backend"},
        {"message", "Call lives on another backend"}},
       false},
      {"an error map with 404", {{"status_code", 404}, {"message", "x"}}, true},
      {"an error map without a status", {{"status", "error"}, {"message", "call not found"}}, false},
      {"a call answer", {{"call_id", "c1"}, {"status", "ringing"}}, false},
      {"not a map", Json("[409] Call already ended"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCallTerminalLifecycleError(c.answer), c.terminal) << c.name;
    // Only conflict maps go through the conflict builder. A map with just the conflict status and
    // "Call already ended" becomes "[409] Call already ended", and the text reader must judge that
    // as the map reader judged the map.
    if (isConflictResponseMap(c.answer)) {
      EXPECT_EQ(isCallTerminalLifecycleError(buildConflictExceptionMessage(c.answer)), c.terminal) << c.name;
    }
  }
}

TEST(CallErrorGrammar, OwnerHostsComeFromUrlsOrBareNames) {
  // Spaces, scheme, port and path are dropped and the host is lowercased, so differently written
  // addresses of one host compare equal. A blank value gives no host rather than an empty one.
  EXPECT_EQ(extractCallOwnerHost(Json(" https://Api2.Example:8443/x ")), QStringLiteral("api2.example"));
  EXPECT_EQ(extractCallOwnerHost(Json("127.0.0.2")), QStringLiteral("127.0.0.2"));
  EXPECT_FALSE(extractCallOwnerHost(Json("  ")));
  // origin_host wins over ownerBaseUrl when a payload carries both.
  EXPECT_EQ(extractCallOwnerHostFromPayload(Json{{"ownerBaseUrl", "https://b.example"}, {"origin_host", "a.example"}}),
            QStringLiteral("a.example"));
  // The owner is looked for inside error. A bare string yields nothing here, although
  // extractCallOwnerHost accepts bare names, because this function expects a map.
  EXPECT_EQ(extractWrongBackendOwnerHost(Json{{"error", {{"owner_host", "c.example"}}}}), QStringLiteral("c.example"));
  EXPECT_FALSE(extractWrongBackendOwnerHost(Json("c.example")));
}

// Both inputs speak of a denial; the source argument decides whether the person is pointed to the
// microphone or reads the server's words.
TEST(CallErrorGrammar, TheMicrophoneTextIsOnlyForCaptureAndPermissionErrors) {
  const QString mic = normalizeCallSetupError(QStringLiteral("NotAllowedError: Permission denied"),
                                              SetupErrorSource::captureOrPermission);
  // Only the opening sentence is pinned, so the advice after it can change without breaking this
  // test.
  EXPECT_TRUE(mic.startsWith(QStringLiteral("Микрофон не найден или не открылся.")));
  EXPECT_EQ(normalizeCallSetupError(QStringLiteral("Exception: [403] Access denied"), SetupErrorSource::request),
            QStringLiteral("Access denied"));
}

}  // namespace
