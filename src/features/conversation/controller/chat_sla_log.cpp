/*
 * Turns the time stamps carried in a temporary row's metadata into durations and sends them to the
 * remote logger as one structured line. The media line is built on top of the general one, which
 * adds the chat and row ids, and nothing is stored between calls.
 */
#include "features/conversation/controller/chat_sla_log.h"

#include "core/clock.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "logging/remote_logger_service.h"
#include "utils/type_helpers.h"

namespace tamrix {
namespace {

// Empty for missing metadata or a missing key, so a stamp that was never written drops its
// duration instead of counting from zero.
std::optional<int64_t> metaInt(const Json* metadata, const char* key) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  const auto it = metadata->find(key);
  if (it == metadata->end()) return std::nullopt;
  return safeInt(*it);
}

}  // namespace

ChatSlaLog::ChatSlaLog(RemoteLoggerService& remote, Clock& clock, int64_t chatId)
    : _remote(remote), _clock(clock), _chatId(chatId) {}

void ChatSlaLog::log(const QString& event, const std::optional<QString>& clientMessageId, const Json& fields,
                     int64_t tempId) {
  Json extra{{"chat_id", _chatId}, {"temp_id", tempId}};
  if (clientMessageId) extra["client_message_id"] = toStd(*clientMessageId);
  if (fields.is_object()) {
    // These go in last, so a field named chat_id or temp_id would replace the value set above.
    for (const auto& [key, value] : fields.items()) extra[key] = value;
  }
  _remote.i(QStringLiteral("CHAT_SLA: ") + event, extra);
}

void ChatSlaLog::mediaReconciled(const Message& reconciled, const QString& source, const Message& temp) {
  const int64_t now = _clock.nowMs();
  const Json* meta = temp.metadata.get();
  const auto tap = metaInt(meta, "sla_tap_at_ms");
  const auto visible = metaInt(meta, "sla_temp_visible_at_ms");
  const auto upload = metaInt(meta, "sla_upload_started_at_ms");
  const auto post = metaInt(meta, "sla_post_started_at_ms");
  std::optional<QString> clientId = ChatMessageMerge::normalizedClientMessageId(reconciled);
  if (!clientId) clientId = ChatMessageMerge::normalizedClientMessageId(temp);
  Json fields{{"source", toStd(source)},
              {"message_id", toStd(reconciled.uuid ? *reconciled.uuid : QString::number(reconciled.id))}};
  if (tap) fields["tap_to_reconcile_ms"] = now - *tap;
  if (visible) fields["temp_visible_to_reconcile_ms"] = now - *visible;
  // With upload at 1100, post at 1900 and now at 2300 this gives 800, and the post duration below
  // gives 400.
  if (upload && post) fields["upload_phase_ms"] = *post - *upload;
  if (post) fields["post_to_reconcile_ms"] = now - *post;
  log(QStringLiteral("media_reconciled"), clientId, fields, temp.id);
}

}  // namespace tamrix
