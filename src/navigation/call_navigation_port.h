#pragma once

#include "core/json.h"
#include "router/call_route_guard.h"

#include <QString>

#include <cstdint>

namespace tamrix {

// What the navigation intents need of the call service: its video state (the same the call route's
// guard reads), the flag that records whether the call screen was opened in split layout, the
// return path, and starting a call from a chat.
class CallNavigationPort : public CallRouteState {
public:
  ~CallNavigationPort() override = default;

  virtual void setSplitLayoutFlag(bool isSplit) = 0;
  virtual void setReturnPath(const QString& path) = 0;
  // Starts an outgoing call in the background; the outcome is the call service's own business.
  // `members` is a list of maps with `slot_id`, `user_id`, `avatar_url`, `display_name`, `name`.
  virtual void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                                 const QString& chatType) = 0;
};

}  // namespace tamrix
