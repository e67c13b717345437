// How the server's copy of an own message and its temporary row are recognised as one: the merge
// of a server page, the realtime channel's new messages, the answers to a send and to a post.
#include "features/conversation/controller/chat_outgoing_reconcile.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/controller/chat_sla_log.h"
#include "features/conversation/controller/chat_timeline.h"
#include "utils/type_helpers.h"

#include <exception>

namespace tamrix {
namespace {

// Either mark is enough: a row with id -5 and no uuid is temporary here, while `startsTemp` says
// no because it needs the uuid prefix.
bool isTemp(const Message& m) { return (m.uuid && m.uuid->startsWith(QLatin1String("temp-"))) || m.id < 0; }
bool startsTemp(const Message& m) { return m.uuid && m.uuid->startsWith(QLatin1String("temp-")); }

// Hands out a copy, because the metadata behind the pointer is const and may be shared; missing or
// non-object metadata becomes an empty object, so a key can be set on the result at once.
Json outgoingReconcileMetadataOf(const Message& message) {
  return message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
}

// An empty map becomes a null pointer, so a message left with no keys looks the same as one that
// had no metadata.
std::shared_ptr<const Json> outgoingReconcileMetadataPointer(Json map) {
  if (!map.is_object() || map.empty()) return nullptr;
  return std::make_shared<const Json>(std::move(map));
}

// Not the exact opposite of `isTemp`: id 0 without a uuid is neither temporary nor stable, and a
// negative id with a server uuid is both.
bool hasStableServerIdentity(const Message& m) {
  return m.id > 0 || (m.uuid && !m.uuid->startsWith(QLatin1String("temp-")));
}

bool isMediaKind(MessageType type) {
  return type == MessageType::image || type == MessageType::file || type == MessageType::video ||
         type == MessageType::voice;
}

// Trimmed and lower-cased so that " Report.PDF " and "report.pdf" compare equal. The text content
// stands in when the file has no usable name; with neither the result is empty, which the callers
// take as no match.
std::optional<QString> comparableMediaName(const Message& m) {
  if (const std::shared_ptr<const Json> file = m.meta().file) {
    if (const auto it = file->find("name"); it != file->end() && !it->is_null()) {
      const QString name = (it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump())).trimmed();
      if (!name.isEmpty()) return name.toLower();
    }
  }
  const QString content = m.content.trimmed();
  if (!content.isEmpty()) return content.toLower();
  return std::nullopt;
}

// A missing, unreadable, zero or negative duration gives no value, and the callers demand one on
// both sides, so two recordings of unknown length are not paired by it.
std::optional<int64_t> voiceDuration(const Message& m) {
  const std::shared_ptr<const Json> audio = m.meta().audio;
  if (!audio) return std::nullopt;
  const auto it = audio->find("duration_ms");
  if (it == audio->end()) return std::nullopt;
  const std::optional<int64_t> ms = safeInt(*it);
  if (ms && *ms > 0) return ms;
  return std::nullopt;
}

// The id in the audio block comes first; the general file id lookup answers when that block is
// absent or its id is null or blank.
std::optional<QString> voiceFileId(const Message& m) {
  if (const std::shared_ptr<const Json> audio = m.meta().audio) {
    if (const auto it = audio->find("file_id"); it != audio->end() && !it->is_null()) {
      const QString id = (it->is_string() ? toQString(it->get<std::string>()) : toQString(it->dump())).trimmed();
      if (!id.isEmpty()) return id;
    }
  }
  return ChatMessageMerge::extractMessageFileId(m);
}

// Both carry a client message id and the two differ: two different sends, whatever else is alike.
bool clientIdsDiffer(const Message& a, const Message& b) {
  // A missing id on either side is no proof of difference: the answer is then false and the caller
  // has to go on comparing other traits.
  const auto x = ChatMessageMerge::normalizedClientMessageId(a);
  const auto y = ChatMessageMerge::normalizedClientMessageId(b);
  return x && y && *x != *y;
}

template <typename F>
F outgoingReconcileRequired(F port, const char* name) {
  if (!port) throw AppException(QStringLiteral("ChatOutgoingReconcile: не передан %1").arg(QLatin1String(name)));
  return port;
}

// Runs in the constructor's initialiser list, so an empty port throws before the object exists and
// the methods below can call the ports without testing them.
ChatOutgoingReconcile::Ports outgoingReconcileChecked(ChatOutgoingReconcile::Ports ports) {
  outgoingReconcileRequired(ports.currentUserId, "currentUserId");
  outgoingReconcileRequired(ports.isOwn, "isOwn");
  outgoingReconcileRequired(ports.fromServerMap, "fromServerMap");
  outgoingReconcileRequired(ports.failRow, "failRow");
  return ports;
}

}  // namespace

ChatOutgoingReconcile::ChatOutgoingReconcile(Clock& clock, int64_t chatId, ChatTimeline& timeline, ChatSlaLog& sla,
                                             Ports ports)
    : _clock(clock),
      _chatId(chatId),
      _timeline(timeline),
      _sla(sla),
      _ports(outgoingReconcileChecked(std::move(ports))) {}

// The user id is asked for at each merge and not stored, so the merge works with the id that the
// port gives at that moment.
Message ChatOutgoingReconcile::_merge(const Message& existing, const Message& incoming) const {
  return ChatMessageMerge::mergeMessageWithExistingState(existing, incoming, _ports.currentUserId());
}

bool ChatOutgoingReconcile::timestampsAreClose(const QDateTime& a, const QDateTime& b) {
  // Qt keeps milliseconds; the bound in microseconds is what the rule states.
  const int64_t diffMicros = std::llabs(a.toMSecsSinceEpoch() - b.toMSecsSinceEpoch()) * 1000;
  // The bound is inclusive and the order of the two times does not matter: 1500 ms apart either
  // way is 1,500,000 microseconds compared with the limit.
  return diffMicros <= kCloseTimestampsMicros;
}

// --- Merging server messages --------------------------------------------------------------------

void ChatOutgoingReconcile::mergeServerPage(int64_t chatId, const QList<Message>& messages) {
  // A page for another chat, or one that arrives after disposal, is dropped before the timeline is
  // touched.
  if (chatId != _chatId || _isDisposed) return;
  _logger.info(QStringLiteral("🔄 Фоновое обновление: %1 сообщений").arg(messages.size()));
  if (messages.isEmpty()) return;
  int added = 0;
  int updated = 0;
  for (const Message& server : messages) {
    // A message the user just deleted does not come back with a page fetched before the delete.
    if (server.uuid && _timeline.isHeldDeleted(*server.uuid)) continue;
    // -1 means no row yet. The searches go from the strongest evidence to the weakest: uuid or id,
    // then client message id, then a look-alike pending media row.
    int index = -1;
    for (size_t i = 0; i < _timeline.rows().size(); ++i) {
      const Message& row = *_timeline.rows()[i].message;
      // The test for a present uuid matters: two empty optionals compare equal, so without it a
      // server message lacking a uuid would match the first row that lacks one too.
      if ((server.uuid && row.uuid == server.uuid) || row.id == server.id) {
        index = static_cast<int>(i);
        break;
      }
    }
    const std::optional<QString> clientId = ChatMessageMerge::normalizedClientMessageId(server);
    // Guarded by `clientId` for the same reason: with no id on either side, the comparison of two
    // empty values would match an unrelated row.
    if (index < 0 && clientId) {
      for (size_t i = 0; i < _timeline.rows().size(); ++i) {
        if (ChatMessageMerge::normalizedClientMessageId(*_timeline.rows()[i].message) == clientId) {
          index = static_cast<int>(i);
          break;
        }
      }
    }
    if (index < 0) index = _findLikelyOutgoingTempIndex(server, clientId);
    if (index < 0) {
      if (!_timeline.containsId(server.id)) {
        _timeline.insertAt(_timeline.insertionIndex(server), server);
        _timeline.rememberId(server.id);
      }
      _pruneDuplicateOutgoingTempsForReal(server, std::nullopt);
      ++added;
      continue;
    }
    const Message row = *_timeline.rows()[static_cast<size_t>(index)].message;
    Message next = _merge(row, server);
    // The flags are joined with "or", so a page fetched before a read or delivery mark arrived
    // cannot take back what the row already shows.
    next.isRead = server.isRead || row.isRead;
    next.isDelivered = server.isDelivered || row.isDelivered;
    next.isSent = server.isSent || row.isSent;
    // A temporary row is settled as sent once the merge has given it a server id or uuid; until
    // then its send status stays as merged.
    if (isTemp(row) && hasStableServerIdentity(next)) {
      next.isSent = true;
      next.sendStatus = MessageSendStatus::sent;
      next = finalizeReconciledOutgoingMessage(next);
    }
    // The row is replaced where it stands, so it keeps the local time it was shown with instead of
    // taking the server's.
    if (startsTemp(row) && next.uuid && !next.uuid->startsWith(QLatin1String("temp-"))) next.timestamp = row.timestamp;
    // The matched temporary row is spared from pruning: on the unchanged path below it is still in
    // the timeline and could be taken for a duplicate of its own server copy.
    const std::optional<int64_t> keep = isTemp(row) ? std::optional<int64_t>(row.id) : std::nullopt;
    // `QDateTime` equality compares instants, so 12:00 UTC equals 15:00 at +3; the time spec is
    // compared separately to catch a change of representation alone.
    if (!ChatMessageMerge::isMessageChanged(row, next) && row.id == next.id && row.uuid == next.uuid &&
        row.timestamp == next.timestamp && row.timestamp.timeSpec() == next.timestamp.timeSpec()) {
      // Even when the row itself stays as it is, a removed duplicate counts as an update, so the
      // listeners hear of it.
      if (_pruneDuplicateOutgoingTempsForReal(next, keep)) ++updated;
      continue;
    }
    // The set of known ids has to follow the swap: when row -7 becomes 501, -7 is forgotten and
    // 501 remembered, or `containsId` would answer for a row that is gone.
    if (row.id != next.id) {
      _timeline.forgetId(row.id);
      _timeline.rememberId(next.id);
    }
    // Found again by identity: nothing above moved it, but a kept position is never trusted.
    const Message placed = next;
    _timeline.replaceAt(index, std::move(next));
    // Pruning comes after the replacement because removing an earlier row would shift `index`. It
    // uses `placed`, since `next` has been moved from.
    _pruneDuplicateOutgoingTempsForReal(placed, keep);
    ++updated;
  }
  // The listeners are told once for the whole page, and not at all when nothing was added or
  // updated.
  if (added > 0 || updated > 0) {
    _logger.info(QStringLiteral("🔄 Background merge: %1 added, %2 updated").arg(added).arg(updated));
    _timeline.touchTimeline();
    _timeline.notifyListeners();
  }
}

int ChatOutgoingReconcile::_findLikelyOutgoingTempIndex(const Message& server,
                                                        const std::optional<QString>& clientMessageId) const {
  const QString given = clientMessageId.value_or(QString()).trimmed();
  if (!given.isEmpty()) {
    for (size_t i = 0; i < _timeline.rows().size(); ++i) {
      const Message& row = *_timeline.rows()[i].message;
      if (isTemp(row) && ChatMessageMerge::normalizedClientMessageId(row) == given) return static_cast<int>(i);
    }
  }
  // Past this point the match is a guess, so it is limited to the user's own media with a server
  // identity. Text gets no guess here, as equal texts may be separate sends.
  if (!hasStableServerIdentity(server) || !isMediaKind(server.type) || !_ports.isOwn(server)) return -1;
  const std::optional<QString> name = comparableMediaName(server);
  const std::optional<int64_t> duration = server.type == MessageType::voice ? voiceDuration(server) : std::nullopt;
  const std::optional<int64_t> userId = _ports.currentUserId();
  int found = -1;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if (!isTemp(row) || row.sendStatus != MessageSendStatus::sending) continue;
    if (row.type != server.type) continue;
    if (!timestampsAreClose(row.timestamp, server.timestamp)) continue;
    // An unknown current user or a sender id of 0 does not rule the row out; a known sender that
    // differs does.
    if (userId && row.senderId > 0 && row.senderId != *userId) continue;
    // Another send's pending row, however alike, is not this echo's.
    if (clientIdsDiffer(row, server)) continue;
    if (server.type == MessageType::voice) {
      const std::optional<int64_t> rowDuration = voiceDuration(row);
      if (!duration || !rowDuration || *duration != *rowDuration) continue;
    } else {
      const std::optional<QString> rowName = comparableMediaName(row);
      if (!name || !rowName || *name != *rowName) continue;
    }
    // A second candidate makes the guess ambiguous, so none is chosen: two pending rows named
    // "photo.jpg" within the time bound give -1.
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  return found;
}

// Judges one pair without looking for rivals, and leaves the sender to the caller, which has
// already checked that the server message is the user's own.
bool ChatOutgoingReconcile::_isLikelyDuplicateTempForReal(const Message& row, const Message& server) const {
  if (!isTemp(row) || !hasStableServerIdentity(server) || row.sendStatus != MessageSendStatus::sending) return false;
  const auto rowId = ChatMessageMerge::normalizedClientMessageId(row);
  const auto serverId = ChatMessageMerge::normalizedClientMessageId(server);
  // When both sides carry a client id, the ids decide alone: two pending files with the same name
  // but different ids are not duplicates.
  if (rowId && serverId) return *rowId == *serverId;
  if (!isMediaKind(row.type) || server.type != row.type) return false;
  if (!timestampsAreClose(row.timestamp, server.timestamp)) return false;
  if (row.type == MessageType::voice) {
    const auto a = voiceDuration(row);
    const auto b = voiceDuration(server);
    return a && b && *a == *b;
  }
  const auto a = comparableMediaName(row);
  const auto b = comparableMediaName(server);
  return a && b && *a == *b;
}

// Removes the pending rows that the server message makes redundant, except `keepId`, and says
// whether any went. It does not tell the listeners; that is left to the callers.
bool ChatOutgoingReconcile::_pruneDuplicateOutgoingTempsForReal(const Message& server, std::optional<int64_t> keepId) {
  if (!hasStableServerIdentity(server) || !_ports.isOwn(server)) return false;
  std::vector<size_t> doomed;
  for (size_t i = 0; i < _timeline.rows().size(); ++i) {
    const Message& row = *_timeline.rows()[i].message;
    if (keepId && row.id == *keepId) continue;
    if (_isLikelyDuplicateTempForReal(row, server)) doomed.push_back(i);
  }
  if (doomed.empty()) return false;
  // Removed from the last to the first so the collected positions stay valid: with 2 and 5 doomed,
  // removing 2 first would make 5 point at the row that was at 6.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    // The id is read before the removal, while the position still names this row.
    _timeline.forgetId(_timeline.rows()[*it].id);
    _timeline.removeAt(static_cast<int>(*it));
  }
  return true;
}

// Brings the upload fields to their finished state, so a row that has its server identity does not
// go on showing a running or failed upload. A message without that identity or without metadata
// comes back as it was.
Message ChatOutgoingReconcile::finalizeReconciledOutgoingMessage(const Message& message) {
  if (!hasStableServerIdentity(message) || !message.metadata || !message.metadata->is_object() ||
      message.metadata->empty())
    return message;
  Json metadata = *message.metadata;
  bool changed = false;
  // Edits the given block in place and sets `changed` only for a real difference, so a message
  // already settled is returned without building new metadata.
  auto close = [&changed](Json& upload, bool withStage) {
    if (!(upload.contains("uploading") && upload["uploading"].is_boolean() && !upload["uploading"].get<bool>())) {
      upload["uploading"] = false;
      changed = true;
    }
    // -1 stands for an absent or unreadable progress; like 0.4, it differs from 1.0 and is
    // therefore written over.
    const double progress = upload.contains("upload_progress") ? safeDoubleOr(upload["upload_progress"], -1) : -1;
    if (progress != 1.0) {
      upload["upload_progress"] = 1.0;
      changed = true;
    }
    if (withStage) {
      const bool sent = upload.contains("pipeline_stage") && upload["pipeline_stage"].is_string() &&
                        upload["pipeline_stage"].get<std::string>() == "sent";
      if (!sent) {
        upload["pipeline_stage"] = "sent";
        changed = true;
      }
    }
    if (upload.contains("upload_error")) {
      upload.erase("upload_error");
      changed = true;
    }
  };
  if (metadata.contains("file") && metadata["file"].is_object()) close(metadata["file"], true);
  // Audio is closed without the stage, so a `pipeline_stage` found there is left as it is.
  if (metadata.contains("audio") && metadata["audio"].is_object()) close(metadata["audio"], false);
  if (!changed) return message;
  Message copy = message;
  copy.setMetadata(std::make_shared<const Json>(std::move(metadata)));
  return copy;
}

// A blank id changes nothing, and an equal one saves the copy; a different id already in the
// metadata is overwritten by the given one.
Message ChatOutgoingReconcile::attachClientMessageId(const Message& message, const QString& clientMessageId) {
  if (clientMessageId.trimmed().isEmpty()) return message;
  if (message.meta().clientMessageId == clientMessageId) return message;
  Json metadata = message.metadata && message.metadata->is_object() ? *message.metadata : Json::object();
  metadata["client_message_id"] = toStd(clientMessageId);
  Message copy = message;
  copy.setMetadata(std::make_shared<const Json>(std::move(metadata)));
  return copy;
}

Message ChatOutgoingReconcile::clearPendingSendReconcileFlags(const Message& message) {
  if (!message.metadata || !message.metadata->is_object()) return message;
  if (!message.meta().awaitsServerReconcile) return message;
  Json metadata = *message.metadata;
  metadata.erase("pending_server_reconcile");
  metadata.erase("pending_server_reconcile_error");
  Message copy = message;
  // When the two flags were all there was, the metadata goes back to null instead of staying an
  // empty object.
  copy.setMetadata(metadata.empty() ? nullptr : std::make_shared<const Json>(std::move(metadata)));
  return copy;
}

// Client ids settle the question when both sides have one. Otherwise the content is compared,
// then, for media of the same type, the file id, which must be present on both sides.
bool ChatOutgoingReconcile::contentMatches(const Message& temp, const Message& server) {
  const auto tempId = ChatMessageMerge::normalizedClientMessageId(temp);
  const auto serverId = ChatMessageMerge::normalizedClientMessageId(server);
  if (tempId && serverId && *tempId == *serverId) return true;
  // Two sends with the same text are still two sends.
  if (tempId && serverId) return false;
  if (temp.content == server.content) return true;
  if (temp.type != server.type) return false;
  if (temp.type == MessageType::voice) {
    const auto a = voiceFileId(temp);
    const auto b = voiceFileId(server);
    return a && b && *a == *b;
  }
  if (temp.type == MessageType::image || temp.type == MessageType::file || temp.type == MessageType::video) {
    const auto a = ChatMessageMerge::extractMessageFileId(temp);
    const auto b = ChatMessageMerge::extractMessageFileId(server);
    return a && b && *a == *b;
  }
  return false;
}

// --- A realtime new message ---------------------------------------------------------------------

void ChatOutgoingReconcile::acceptRealtimeMessage(const Message& message) {
  // Checked before any matching, so the event of a message held as deleted neither replaces a
  // temporary row nor inserts a new one.
  if (message.uuid && _timeline.isHeldDeleted(*message.uuid)) return;
  if (_ports.isOwn(message)) {
    const std::optional<QString> clientId = ChatMessageMerge::normalizedClientMessageId(message);
    int index = -1;
    if (clientId) {
      for (size_t i = 0; i < _timeline.rows().size(); ++i) {
        const Message& row = *_timeline.rows()[i].message;
        // The send status is not looked at here: a row already marked as failed is still settled
        // when the event carries its client id. The search by content below takes rows that are
        // still sending.
        if (startsTemp(row) && ChatMessageMerge::normalizedClientMessageId(row) == clientId) {
          index = static_cast<int>(i);
          break;
        }
      }
    }
    if (index < 0) {
      for (size_t i = 0; i < _timeline.rows().size(); ++i) {
        const Message& row = *_timeline.rows()[i].message;
        if (startsTemp(row) && row.sendStatus == MessageSendStatus::sending && contentMatches(row, message)) {
          index = static_cast<int>(i);
          break;
        }
      }
    }
    if (index >= 0) {
      // A copy, not a reference: the old row is still needed for its id and for the SLA log after
      // `replaceAt` has put the new message in its place.
      const Message row = *_timeline.rows()[static_cast<size_t>(index)].message;
      Message next = _merge(row, message);
      next.sendStatus = MessageSendStatus::sent;
      next.isSent = true;
      next.isDelivered = message.isDelivered || row.isDelivered;
      next.timestamp = row.timestamp;
      // If the merge left no client id, it is put back, so that a later server copy of this
      // message can be recognised by it.
      if (!ChatMessageMerge::normalizedClientMessageId(next) && clientId) next = attachClientMessageId(next, *clientId);
      next = finalizeReconciledOutgoingMessage(clearPendingSendReconcileFlags(next));
      if (next.id != row.id) {
        _timeline.forgetId(row.id);
        _timeline.rememberId(next.id);
      }
      const Message placed = next;
      _timeline.replaceAt(index, std::move(next));
      _pruneDuplicateOutgoingTempsForReal(placed, row.id);
      _timeline.touchTimeline();
      _timeline.notifyListeners();
      _sla.mediaReconciled(placed, QStringLiteral("ws_event"), row);
      // Ids and sizes only: the text stays out of the log.
      _logger.info(QStringLiteral("📥 Замена temp на real (WebSocket): id=%1, uuid=%2, content=%3 chars")
                       .arg(placed.id)
                       .arg(placed.uuid.value_or(QStringLiteral("null")))
                       .arg(message.content.size()));
      return;
    }
  }
  // Reached by other people's messages and by own ones for which no temporary row was found.
  _timeline.upsert(message);
  if (_pruneDuplicateOutgoingTempsForReal(message, std::nullopt)) {
    _timeline.touchTimeline();
    _timeline.notifyListeners();
  }
}

// Works from the caller's copy of the temporary row, which need not still be in the timeline. The
// result is returned and the listeners are not told here, so the caller has to do it.
Message ChatOutgoingReconcile::placeConfirmedSend(const Message& tempRow, const Message& server,
                                                  const QString& clientMessageId, int64_t tempId) {
  const Message incoming = attachClientMessageId(server, clientMessageId);
  Message merged = _merge(tempRow, incoming);
  merged = merged.copyWith(MessageChanges{.isDelivered = incoming.isDelivered || tempRow.isDelivered,
                                          .isSent = true,
                                          .sendStatus = MessageSendStatus::sent});
  if (startsTemp(tempRow)) merged.timestamp = tempRow.timestamp;
  merged = finalizeReconciledOutgoingMessage(clearPendingSendReconcileFlags(merged));
  // Walks backwards so a removal does not shift rows still to be visited. The test `i-- > 0`
  // compares before it decrements, so the unsigned index ends at 0 without wrapping inside the
  // loop.
  for (size_t i = _timeline.rows().size(); i-- > 0;) {
    if (_timeline.rows()[i].id == tempId) _timeline.removeAt(static_cast<int>(i));
  }
  _timeline.forgetId(tempId);
  _pruneDuplicateOutgoingTempsForReal(merged, tempId);
  // Placed last, when the temporary row and its duplicates are gone, so the confirmed message does
  // not stand beside them.
  _timeline.upsert(merged);
  return merged;
}

// --- Replacing temporary file and voice rows ----------------------------------------------------

void ChatOutgoingReconcile::replaceWithServerResponse(const QString& clientMessageId, const Json& response,
                                                      int64_t tempId) {
  try {
    Message message = _ports.fromServerMap(response);
    message = attachClientMessageId(message, clientMessageId);
    int index = -1;
    for (size_t i = 0; i < _timeline.rows().size(); ++i) {
      const Message& row = *_timeline.rows()[i].message;
      // The temporary id is tried together with the client id, so the row is still found if it now
      // has another id but keeps its temporary uuid.
      if (row.id == tempId ||
          (startsTemp(row) && ChatMessageMerge::normalizedClientMessageId(row) == clientMessageId)) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) index = _findLikelyOutgoingTempIndex(message, clientMessageId);
    // With no temporary row to replace, the response is handled like a realtime event, which also
    // applies the check for held deletions.
    if (index < 0) {
      acceptRealtimeMessage(message);
      return;
    }
    const Message row = *_timeline.rows()[static_cast<size_t>(index)].message;
    Message merged = _merge(row, message);
    merged = merged.copyWith(MessageChanges{
        .isDelivered = message.isDelivered || row.isDelivered, .isSent = true, .sendStatus = MessageSendStatus::sent});
    if (startsTemp(row)) merged.timestamp = row.timestamp;
    merged = finalizeReconciledOutgoingMessage(clearPendingSendReconcileFlags(merged));
    // Here pruning runs before the replacement, so `index` must not be used after this line; the
    // row's own id is spared so it can be found again.
    const bool pruned = _pruneDuplicateOutgoingTempsForReal(merged, row.id);
    if (!ChatMessageMerge::isMessageChanged(row, merged) && merged.id == row.id && merged.uuid == row.uuid &&
        merged.timestamp == row.timestamp) {
      // The row itself needs no repaint, but a removed duplicate does, so the listeners are told
      // in that case alone.
      if (pruned) {
        _timeline.touchTimeline();
        _timeline.notifyListeners();
      }
      return;
    }
    Json metadata = outgoingReconcileMetadataOf(merged);
    // Stamped after the comparison above, so that the new time cannot by itself make an unchanged
    // row look changed.
    metadata["sla_reconciled_at_ms"] = _clock.nowMs();
    merged.setMetadata(outgoingReconcileMetadataPointer(std::move(metadata)));
    // The matched row may have moved when duplicates before it were pruned: find it again.
    int at = -1;
    for (size_t i = 0; i < _timeline.rows().size(); ++i) {
      // Both id and uuid must agree with the row as it was before the merge, because the timeline
      // still holds the old one at this point.
      if (_timeline.rows()[i].id == row.id && _timeline.rows()[i].message->uuid == row.uuid) {
        at = static_cast<int>(i);
        break;
      }
    }
    if (at < 0) return;
    if (merged.id != row.id) {
      _timeline.forgetId(row.id);
      _timeline.rememberId(merged.id);
    }
    const Message finalMessage = merged;
    _timeline.replaceAt(at, std::move(merged));
    _timeline.touchTimeline();
    _timeline.notifyListeners();
    _sla.mediaReconciled(finalMessage, QStringLiteral("http_response"), row);
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    _logger.warning(QStringLiteral("⚠️ Failed to replace temp message with server response: %1").arg(error));
    // A response that cannot be read ends here: the row is reported as failed under its temporary
    // id, with the error text, instead of the exception reaching the caller.
    _ports.failRow(tempId, QStringLiteral("Ошибка обработки сообщения: ") + error);
  }
}

}  // namespace tamrix
