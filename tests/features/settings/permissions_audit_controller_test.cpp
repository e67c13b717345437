/*
 * Checks the permission audit in two layers. The static functions turn a status map or a request
 * result into texts, tones and counts, and are tested with tables. The controller itself runs over
 * coroutine ports that share the fixture's status map, count their calls and throw on demand. Its
 * flow test goes from the first read through a doubled request and a failed one to a failed
 * refresh, spinning the event loop between steps.
 */
#include "features/settings/permissions_audit_controller.h"

#include "support/event_loop.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace permissions_audit_controller_test {

using tamrix::PermissionAuditResult;
using tamrix::PermissionsAuditController;
using tamrix::PermissionStatus;
using tamrix::PermissionStatuses;
using tamrix::testing::waitUntil;
using Tone = PermissionsAuditController::Tone;

namespace {

// The three names are the keys of the map, so a case differs from another only in the statuses it
// passes.
PermissionStatuses statuses(PermissionStatus notification, PermissionStatus microphone, PermissionStatus camera) {
  return {{QStringLiteral("notification"), notification},
          {QStringLiteral("microphone"), microphone},
          {QStringLiteral("camera"), camera}};
}

TEST(PermissionsAudit, TheSummaryCountsGrantedAndMissingCriticalOnes) {
  using S = PermissionStatus;
  struct Case {
    const char* name;
    PermissionStatuses statuses;
    const char* text;
    Tone tone;
    int critical;
  };
  // Limited and provisional count as granted, hence 3 / 3 in the first case. A missing camera
  // lowers the count but is not critical, while a missing notification is. An empty map still
  // gives a total of 3, and its critical count is 2 because notification and microphone are both
  // absent.
  const Case cases[] = {
      {"all granted", statuses(S::granted, S::limited, S::provisional), "3 / 3 выдано", Tone::green, 0},
      {"only the camera missing", statuses(S::granted, S::granted, S::denied), "2 / 3 выдано", Tone::orange, 0},
      {"notifications missing", statuses(S::denied, S::granted, S::granted), "2 / 3 выдано  ·  1 критичные",
       Tone::redAccent, 1},
      {"the host answered nothing", {}, "0 / 3 выдано  ·  2 критичные", Tone::redAccent, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PermissionsAuditController::summaryText(c.statuses), QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(PermissionsAuditController::summaryTone(c.statuses), c.tone) << c.name;
    EXPECT_EQ(PermissionsAuditController::criticalMissing(c.statuses), c.critical) << c.name;
  }
  // An absent status is grey, which keeps "not known" apart from a denied one; only a permanent
  // denial gets the red tone.
  const std::vector<std::pair<std::optional<PermissionStatus>, Tone>> tones = {
      {std::nullopt, Tone::grey},          {S::granted, Tone::green},  {S::provisional, Tone::green},
      {S::permanentlyDenied, Tone::redAccent}, {S::denied, Tone::orange}, {S::restricted, Tone::orange}};
  for (const auto& [status, tone] : tones) EXPECT_EQ(PermissionsAuditController::statusTone(status), tone);
}

TEST(PermissionsAudit, ARequestReportsWhatItGrantedWithTheSettingsHintWhenSomethingStaysDenied) {
  struct Case {
    const char* name;
    PermissionAuditResult result;
    const char* line;
  };
  // In a result the second value is the number asked for and the third the number granted, so {1,
  // 0} reads "0 из 1". The settings hint appears when the list of still denied names is not empty.
  const Case cases[] = {
      {"nothing missing", {{}, 0, 0, {}}, "✅ Все доступные разрешения уже выданы."},
      {"the microphone granted", {{}, 1, 1, {}}, "✅ Повторный запрос: выдано 1 из 1."},
      {"the microphone still denied", {{}, 1, 0, {QStringLiteral("microphone")}},
       "✅ Повторный запрос: выдано 0 из 1. Откройте настройки приложения для окончательного разрешения."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PermissionsAuditController::resultLine(c.result), QString::fromUtf8(c.line)) << c.name;
}

// The controller over ports that count their calls and can fail.
class PermissionsAuditFlow : public ::testing::Test {
protected:
  PermissionsAuditController::Ports ports() {
    PermissionsAuditController::Ports p;
    // As a coroutine, this keeps the exception in its task, and the caller meets it on awaiting.
    // The flag is read at each call, so a test can switch failure on midway.
    p.check = [this]() -> QCoro::Task<PermissionStatuses> {
      ++checks;
      if (checkFails) throw std::runtime_error("no host");
      PermissionStatuses read = current;
      co_return read;
    };
    p.requestMissing = [this]() -> QCoro::Task<PermissionAuditResult> {
      ++requests;
      // One turn of the loop, as the host's answer takes.
      QTimer turn;
      turn.setSingleShot(true);
      turn.start(0);
      // QCoro tasks start running at once, so without this suspension the request would end inside
      // the call and requesting() could not be seen as true. After it, the body still reaches the
      // fixture through the lambda's capture, so the stored port must outlive the wait.
      co_await qCoro(&turn).waitForTimeout();
      if (requestFails) throw std::runtime_error("host refused");
      // The map is changed before it is copied into the answer, so the answer carries three
      // granted statuses.
      current[QStringLiteral("microphone")] = PermissionStatus::granted;
      PermissionAuditResult answer{current, 1, 1, {}};
      co_return answer;
    };
    return p;
  }
  PermissionStatuses current = statuses(PermissionStatus::granted, PermissionStatus::denied, PermissionStatus::granted);
  int checks = 0;
  int requests = 0;
  bool checkFails = false;
  bool requestFails = false;
};

TEST_F(PermissionsAuditFlow, ARequestRunsOnceShowsItsStatusesAndAFailureKeepsTheRows) {
  PermissionsAuditController audit(ports());
  // No refresh is called first: constructing the controller is enough to start the first read.
  ASSERT_TRUE(waitUntil([&] { return audit.phase() == PermissionsAuditController::Phase::shown; }));
  EXPECT_EQ(PermissionsAuditController::criticalMissing(audit.statuses()), 1);
  audit.requestMissing();
  // The first request is still suspended in its timer, so this call must be dropped; requests
  // would otherwise reach 2.
  audit.requestMissing();
  EXPECT_TRUE(audit.requesting());
  ASSERT_TRUE(waitUntil([&] { return !audit.requesting(); }));
  EXPECT_EQ(requests, 1);
  // Still one check: the new rows came from the request's answer and not from a second read.
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(audit.message(), QStringLiteral("✅ Повторный запрос: выдано 1 из 1."));
  EXPECT_EQ(PermissionsAuditController::summaryText(audit.statuses()), QStringLiteral("3 / 3 выдано"));

  requestFails = true;
  audit.requestMissing();
  ASSERT_TRUE(waitUntil([&] { return !audit.requesting(); }));
  EXPECT_EQ(audit.message(), QStringLiteral("❌ Ошибка повторного запроса: host refused"));
  EXPECT_EQ(PermissionsAuditController::summaryText(audit.statuses()), QStringLiteral("3 / 3 выдано"));

  // A refresh clears the line; a failing read shows the failure.
  checkFails = true;
  audit.refresh();
  // Checked before the loop turns, so the line has to be cleared within refresh() itself.
  EXPECT_EQ(audit.message(), std::nullopt);
  // The wait ends on any phase but loading, which lets the next line report a wrong outcome
  // directly. It relies on refresh() having left the shown phase before returning.
  ASSERT_TRUE(waitUntil([&] { return audit.phase() != PermissionsAuditController::Phase::loading; }));
  EXPECT_EQ(audit.phase(), PermissionsAuditController::Phase::failed);
}

}  // namespace

}  // namespace permissions_audit_controller_test
