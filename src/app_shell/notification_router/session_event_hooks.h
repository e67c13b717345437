#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// What the session, runtime-control and announcement events reach above the router: the root
// navigator, the signed-in session and the announcement banner. The window wires them; a missing
// one reads as "no navigator" (no context, nothing shown, no sign-out).
struct SessionEventHooks {
  // Whether the root navigator has a router attached right now.
  std::function<bool()> hasNavigator;
  // The signed-in account's slot id as the session holds it; none when signed out.
  std::function<std::optional<QString>()> signedInSlotId;
  // The signed-in user's numeric id as text (the `id` of the session's user); none when unknown.
  std::function<std::optional<QString>()> signedInUserId;
  // Switches to another saved account with the session's own sign-in, restart and token check;
  // false when the switch failed. May throw.
  std::function<QCoro::Task<bool>(QString slotId)> switchToAccount;
  std::function<QCoro::Task<void>()> logout;
  // The router's `go` (replaces the location).
  std::function<void(QString location)> go;
  // `ServiceAnnouncementProvider::showAnnouncement`; may throw.
  std::function<void(const Json& data)> showAnnouncement;
};

}  // namespace tamrix
