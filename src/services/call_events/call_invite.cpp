/*
 * Turns a loosely shaped call payload into a `CallInvite`. Each field is searched under several
 * key spellings and then read leniently; only the call id and the chat id can reject the payload,
 * while other fields fall back to a default or stay unset. The short overload supplies the domain
 * and the time, which the long one takes as arguments.
 */
#include "services/call_events/call_invite.h"

#include "config/deployment_settings.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

#include <QUrl>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace tamrix {
namespace {

// The first key whose value is not null.
const Json* firstPresent(const Json& payload, std::initializer_list<const char*> keys) {
  // The order of `keys` is their priority, and a null is passed over: {"call_id": null, "callId":
  // "7"} gives "7". The pointer leads into `payload` and is valid only while that lives unchanged.
  if (!payload.is_object()) return nullptr;
  for (const char* key : keys) {
    const auto it = payload.find(key);
    if (it != payload.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::optional<QString> trimmedTextOf(const Json* value) {
  // A blank text comes back as an empty string, not as none, so a caller that needs content has to
  // test for both.
  const auto text = mapread::textForm(value);
  if (!text) return std::nullopt;
  return text->trimmed();
}

}  // namespace

std::optional<int64_t> parseCallInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) {
    // A larger unsigned value, such as 9223372036854775808, does not fit the signed result and
    // would come out negative.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    // Fractions are cut toward zero: 7.9 gives 7 and -7.9 gives -7. The range test must come
    // before the cast, since casting a NaN, an infinity or a double out of range is undefined;
    // 9.0e18 lies below the int64 maximum of about 9.22e18.
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
    return static_cast<int64_t>(number);
  }
  const auto text = TmxIdentityScope::textForm(value);
  if (!text) return std::nullopt;
  bool ok = false;
  // The whole trimmed text must be an integer: " 42 " reads as 42, while "42.0" and "42abc" give
  // none.
  const qlonglong parsed = text->trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return parsed;
}

bool parseCallBool(const Json& value, bool fallback) {
  if (value.is_null()) return fallback;
  if (value.is_boolean()) return value.get<bool>();
  const auto text = TmxIdentityScope::textForm(value);
  if (!text) return fallback;
  const QString word = text->trimmed().toLower();
  if (word == QLatin1String("true") || word == QLatin1String("1") || word == QLatin1String("yes") ||
      word == QLatin1String("y"))
    return true;
  if (word == QLatin1String("false") || word == QLatin1String("0") || word == QLatin1String("no") ||
      word == QLatin1String("n"))
    return false;
  // A word in neither list, such as "on", gives the fallback, not false.
  return fallback;
}

std::optional<QString> parseOwnerHost(const Json& value) {
  const auto text = TmxIdentityScope::textForm(value);
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  const QString trimmed = text->trimmed();
  // Without a scheme, "node:8443" would parse with "node" as its scheme and no host. With the
  // prefix the host is "node", and the port is dropped.
  const QUrl url(trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("https://") + trimmed,
                 QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  const QString host = url.host().trimmed();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

std::optional<CallInvite> parseCallInvitePayload(const Json& payload, const QString& placeholderDomain,
                                                 const QDateTime& receivedAt) {
  if (!payload.is_object()) return std::nullopt;
  const auto callId = trimmedTextOf(firstPresent(payload, {"call_id", "callId", "callID"}));
  const Json* chatValue = firstPresent(payload, {"chat_id", "chatId", "chatID"});
  // A blank call id counts as missing. The first non-null spelling is final, so a blank "call_id"
  // is not rescued by a filled "callId".
  if (!callId || callId->isEmpty() || !chatValue) return std::nullopt;
  const auto chatId = parseCallInt(*chatValue);
  if (!chatId) return std::nullopt;

  CallInvite invite;
  invite.callId = *callId;
  invite.chatId = *chatId;
  invite.chatTitle = trimmedTextOf(firstPresent(payload, {"chat_title", "chatTitle", "chat_name", "chatName"}))
                         .value_or(QStringLiteral("Звонок"));

  QString caller =
      trimmedTextOf(firstPresent(payload, {"host_name", "caller_name", "hostName", "callerName"})).value_or(QString());
  const QString domain = placeholderDomain.trimmed().toLower();
  // The "@" ties the match to the whole domain: for "corp", "u1@Corp" is replaced and "u1@mycorp"
  // is kept. An empty domain is left out because the suffix would then be a bare "@".
  if (caller.isEmpty() || (!domain.isEmpty() && caller.toLower().endsWith(QLatin1Char('@') + domain)))
    caller = QStringLiteral("Пользователь");
  invite.callerName = caller;

  if (const Json* id = firstPresent(payload, {"host_id", "caller_id", "hostId", "callerId"}))
    invite.callerUserId = parseCallInt(*id);
  // The general "slot_id" keys come last, so a key that names the host or caller wins over them.
  invite.callerSlotId = trimmedTextOf(
      firstPresent(payload, {"host_slot_id", "caller_slot_id", "hostSlotId", "callerSlotId", "slot_id", "slotId"}));
  invite.callerAvatarUrl = mapread::textForm(
      firstPresent(payload, {"caller_avatar", "caller_avatar_url", "callerAvatar", "callerAvatarUrl", "host_avatar",
                             "host_avatar_url", "hostAvatar", "hostAvatarUrl", "sender_avatar_url", "senderAvatarUrl",
                             "sender_avatar", "senderAvatar", "avatar_url", "avatarUrl", "avatar"}));
  invite.chatAvatarUrl =
      mapread::textForm(firstPresent(payload, {"chat_avatar_url", "chatAvatarUrl", "chat_avatar", "chatAvatar"}));
  if (const Json* owner = firstPresent(payload, {"owner_host", "ownerHost", "origin_host", "originHost",
                                                 "call_owner_host", "callOwnerHost", "owner_base_url", "ownerBaseUrl"}))
    invite.ownerHost = parseOwnerHost(*owner);

  const Json* video =
      firstPresent(payload, {"video", "with_video", "withVideo", "withVideoEnabled", "with_video_enabled"});
  // The defaults differ: an offer that says nothing readable about its media is a call with audio
  // and without video.
  invite.withVideo = video ? parseCallBool(*video, false) : false;
  const Json* audio = firstPresent(payload, {"audio", "with_audio", "withAudio"});
  invite.withAudio = audio ? parseCallBool(*audio, true) : true;

  const auto type = mapread::textForm(firstPresent(payload, {"call_type", "callType", "type"}));
  // Only "group", in any letter case, makes a group call; other texts and a missing type read as
  // "direct".
  invite.callType =
      type && type->trimmed().toLower() == QLatin1String("group") ? QStringLiteral("group") : QStringLiteral("direct");
  invite.receivedAt = receivedAt;
  invite.rawPayload = payload;
  return invite;
}

std::optional<CallInvite> parseCallInvitePayload(const Json& payload) {
  return parseCallInvitePayload(payload, DeploymentSettings::current().placeholderAccountDomain,
                                QDateTime::currentDateTimeUtc());
}

}  // namespace tamrix
