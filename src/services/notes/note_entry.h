#pragma once

#include "core/json.h"
#include "services/notes/note_entry_file.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// One local note. Its JSON keys are written in the order of the fields; optional fields only when
// present, `is_pinned` only when true. A change builds a new entry that keeps the id, the creation
// time and whatever it does not touch.
struct NoteEntry {
  QString id;
  // The instant, held in UTC so that ordering thousands of notes converts no time zones. It is
  // written as local time unless it was read with a UTC designator (`createdAtUtc`), which it keeps.
  QDateTime createdAt;
  bool createdAtUtc = false;
  // The microseconds below the millisecond, kept so a stored time is written back as it was read.
  int createdAtMicros = 0;
  QString text;
  bool isPinned = false;
  std::optional<int64_t> sourceChatId;
  std::optional<QString> sourceChatTitle;
  std::optional<int64_t> sourceMessageId;
  std::optional<QString> sourceMessageUuid;
  std::optional<QString> sourceSenderName;
  std::optional<QString> sourcePreview;
  std::vector<NoteEntryFile> files;

  // Saved from a message of another chat that it can lead back to.
  bool hasSourceLink() const;

  Json toJson() const;
  // Lenient: missing texts are empty, an unreadable creation time is `now`, `is_pinned` is true
  // only as the boolean true, integers are integers or texts holding one.
  static NoteEntry fromJson(const Json& map, const QDateTime& now);

  // ISO-8601 with milliseconds (and microseconds when not zero): local time without a designator,
  // or UTC with "Z".
  static QString formatCreatedAt(const QDateTime& time, int micros, bool utc = false);
  // Lenient ISO-8601 read: the time and its sub-millisecond microseconds, or none.
  static std::optional<std::pair<QDateTime, int>> parseCreatedAt(const QString& text);
  // An integer unchanged, else the integer the value's text form spells, else none.
  static std::optional<int64_t> strictInt(const Json& value);

  bool operator==(const NoteEntry&) const = default;
};

}  // namespace tamrix
