#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// What a task card shows, read from the task payload (none while loading or after a failed
// load: the card then shows the message alone). Pure.
struct TaskCardView {
  struct Avatar {
    QString url;  // trimmed, as the payload gives it; empty when it has none
    QString name;
    bool operator==(const Avatar&) const = default;
  };

  QString title;
  QString description;  // trimmed
  QString status;       // "pending" when the payload has none
  bool done = false;
  QString statusLine;            // "Статус: В ожидании"
  std::optional<QDateTime> due;  // as read, an instant
  QString dueLine;               // "Срок: 07.03.2025 14:30" in local time, empty without a due time
  QString assigneesLine;         // "Исполнители: Анна, Борис", empty without names
  std::vector<Avatar> avatars;   // at most four

  bool operator==(const TaskCardView&) const = default;

  static constexpr int kMaxAvatars = 4;

  static TaskCardView of(const Json& payload, const QString& messageText);
  // A date-time read from ISO 8601 text; a text without a zone is local time. None when unreadable.
  static std::optional<QDateTime> parseDate(const Json* value);
  static QString statusLabel(const QString& status);
  // "dd.MM.yyyy HH:mm" of the instant in local time.
  static QString formatLocal(const QDateTime& at);
};

}  // namespace tamrix
