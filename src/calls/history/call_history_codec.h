#pragma once

#include "calls/history/call_history_entry.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamrix::calls {

// The stored form of the call history: a one-byte tag and the value's bytes, a registered type
// taking the tag 32 plus its type id. Records written by earlier versions of the program use the
// same layout, so every byte here is fixed: doubles for integers, milliseconds for times.
class CallHistoryCodec {
public:
  static constexpr int kDirectionTypeId = 10;
  static constexpr int kResultTypeId = 11;
  static constexpr int kEntryTypeId = 12;
  static constexpr int kDurationTypeId = 13;

  // The whole record, tag 44 first.
  static QByteArray encode(const CallHistoryEntry& entry);
  // None (with `error`) when the record is cut short, is no entry, or lacks one of its required
  // fields or holds a value of another type there.
  static std::optional<CallHistoryEntry> decode(const QByteArray& bytes, QString* error = nullptr);

  // What ordering and syncing need of a record, read without building its values; none exactly
  // when `decode` would refuse it. Opening a box of thousands decodes only the records it lists.
  struct Key {
    int64_t startedMs = 0;
    bool synced = false;
  };
  static std::optional<Key> scan(const QByteArray& bytes);

  // The bodies of the small types, after their tag.
  static char writeDirection(CallDirection direction);
  static CallDirection readDirection(char byte);
  static char writeResult(CallResult result);
  static CallResult readResult(char byte);
  static QByteArray writeDuration(std::chrono::microseconds duration);
  static std::chrono::microseconds readDuration(const QByteArray& eightBytes);
};

}  // namespace tamrix::calls
