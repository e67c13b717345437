/*
 * Answers posts below the calls prefix and keeps each accepted rating body, in order of arrival,
 * under the call id cut from the path. The checks run in a fixed order (bearer token, path ending,
 * forced failure, body), so a forced status neither hides a 401 nor reaches posts that are not
 * feedback.
 */
#include "support/fake_call_feedback_server.h"

#include "support/fake_auth_server.h"

namespace tamrix::testing {

void FakeCallFeedbackServer::install(FakeService& service) {
  const QString prefix = QStringLiteral("/api/v1/calls/");
  service.on("POST", prefix + QStringLiteral("*"), [this, prefix](const RecordedRequest& request) {
    FakeResponse response;
    if (!_auth.slotOfBearer(request)) {
      response = FakeResponse::json(Json{{"detail", FakeAuthServer::kInvalidToken}}, 401);
    } else if (!request.path.endsWith(QStringLiteral("/feedback"))) {
      // Returns before the delay below is set, so stallMs holds back only the answers made here.
      if (otherCallRoutes) return otherCallRoutes(request);
      response = FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
    } else if (failWith != 0) {
      response = FakeResponse::json(Json{{"detail", "Feedback unavailable"}}, failWith);
    } else {
      const QString callId = request.path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
      const std::optional<Json> body = request.json();
      if (!body || !body->is_object() || !body->contains("rating")) {
        response = FakeResponse::json(Json{{"detail", "rating required"}}, 422);
      } else {
        _feedback[callId].push_back(*body);
        response = FakeResponse::json(Json{{"status", "ok"}});
      }
    }
    response.delayMs = stallMs;
    return response;
  });
}

}  // namespace tamrix::testing
