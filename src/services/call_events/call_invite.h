#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// An incoming call offer, read from an event, a poll answer or the host's call panel.
struct CallInvite {
  QString callId;  // trimmed, never empty
  int64_t chatId = 0;
  QString chatTitle;
  QString callerName;
  std::optional<int64_t> callerUserId;
  std::optional<QString> callerSlotId;
  std::optional<QString> callerAvatarUrl;
  std::optional<QString> chatAvatarUrl;
  std::optional<QString> ownerHost;
  QString callType = QStringLiteral("direct");  // "direct" or "group"
  bool withVideo = false;
  bool withAudio = true;
  QDateTime receivedAt;
  Json rawPayload = Json::object();
};

// The offer in `payload`; none without a call id or without a chat id that reads as an integer.
// A caller name that is an address of `placeholderDomain` says nothing and reads as "Пользователь";
// `receivedAt` is the moment given.
std::optional<CallInvite> parseCallInvitePayload(const Json& payload, const QString& placeholderDomain,
                                                 const QDateTime& receivedAt);
// The same with the deployment's placeholder domain and the current time.
std::optional<CallInvite> parseCallInvitePayload(const Json& payload);

// The lenient readers of invite payloads: none (or the default) for what they cannot read.
std::optional<int64_t> parseCallInt(const Json& value);
bool parseCallBool(const Json& value, bool fallback);
std::optional<QString> parseOwnerHost(const Json& value);

}  // namespace tamrix
