#pragma once

#include "core/json.h"
#include "core/result.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix::calls {

enum class CallDirection { incoming, outgoing };

enum class CallResult { completed, missed, cancelled, failed, declined };

// The word of a value: its JSON form and the form in log lines.
QString callDirectionWord(CallDirection direction);
QString callResultWord(CallResult result);
// Any text but the five words, none included, is a cancelled call.
CallResult parseCallResult(const std::optional<QString>& text);

// One finished call in one account's history. Stored under `callId` in the account's box (as the
// exact bytes `CallHistoryCodec` writes) and exchanged with the server as JSON.
struct CallHistoryEntry {
  QString id;      // the server's id; for a call recorded here its call id (or local_<ms>)
  QString callId;  // the box key and the identity of a call across devices
  QString title;
  QDateTime startedAt;  // an instant; recorded here in UTC
  CallDirection direction = CallDirection::outgoing;
  CallResult result = CallResult::cancelled;
  bool withVideo = false;
  std::chrono::microseconds duration{0};
  bool encrypted = false;
  std::optional<int64_t> peerUserId;
  std::optional<QString> peerName;
  std::optional<QString> peerAvatarUrl;
  std::optional<int64_t> chatId;
  std::optional<QString> chatTitle;
  bool synced = false;
  std::optional<QString> resultDetail;

  // The upload body: every key, null where a field is empty.
  Json toJson() const;
  // One item of the server's list. `now` stands in for a missing start; a `started_at` that is no
  // ISO-8601 text fails, every other odd value falls back.
  static Result<CallHistoryEntry> fromJson(const Json& map, const QDateTime& now);

  bool operator==(const CallHistoryEntry& other) const;
};

// ISO-8601 text of an instant: milliseconds always, microseconds only when not zero, "Z" for UTC
// and no zone for a local time.
QString callHistoryIsoText(const QDateTime& time);
// Reads ISO-8601 text with or without a zone; a zone-less time is local time. Invalid on anything
// else.
QDateTime parseCallHistoryIsoText(const QString& text);

}  // namespace tamrix::calls
