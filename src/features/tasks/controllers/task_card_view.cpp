/*
 * Turns a task payload and the text of its chat message into the ready strings of a card. `of`
 * reads the fields through the mapread helpers, gives absent ones a default and passes dates and
 * status to the small static helpers. No state is kept between calls; besides the arguments, only
 * the local time zone affects the result.
 */
#include "features/tasks/controllers/task_card_view.h"

#include "utils/map_readers.h"

#include <QStringList>

namespace tamrix {

// Accepts the pointer from `mapread::present` as it is: null, a non-string, blank text and an
// unreadable date give none, so callers never see an invalid QDateTime.
std::optional<QDateTime> TaskCardView::parseDate(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = toQString(value->get<std::string>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return at;
}

// Every other status, "pending" and unknown ones included, gets the waiting label.
QString TaskCardView::statusLabel(const QString& status) {
  if (status == QLatin1String("done")) return QStringLiteral("Выполнена");
  if (status == QLatin1String("in_progress")) return QStringLiteral("В работе");
  if (status == QLatin1String("cancelled")) return QStringLiteral("Отменена");
  return QStringLiteral("В ожидании");
}

QString TaskCardView::formatLocal(const QDateTime& at) {
  return at.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

TaskCardView TaskCardView::of(const Json& payload, const QString& messageText) {
  TaskCardView view;
  // A payload that is not an object, null included, is read as an empty one, so the title falls
  // back to `messageText` and the status to "pending".
  const Json& task = payload.is_object() ? payload : Json::object();
  view.title = mapread::textOr(mapread::present(task, "title"), messageText);
  view.description = mapread::textOr(mapread::present(task, "description")).trimmed();
  view.status = mapread::textOr(mapread::present(task, "status"), QStringLiteral("pending"));
  view.done = view.status == QLatin1String("done");
  view.statusLine = QStringLiteral("Статус: ") + statusLabel(view.status);
  view.due = parseDate(mapread::present(task, "due_at"));
  // `due_date` counts only when `due_at` is absent or unreadable.
  if (!view.due) view.due = parseDate(mapread::present(task, "due_date"));
  if (view.due) view.dueLine = QStringLiteral("Срок: ") + formatLocal(*view.due);

  QStringList names;
  if (const Json* list = mapread::present(task, "assignee_names"); list && list->is_array()) {
    for (const Json& item : *list) {
      const QString name = mapread::textOr(&item).trimmed();
      if (!name.isEmpty()) names << name;
    }
  }
  // Counted after blank names were dropped: "Анна", " ", "Борис" leaves two and takes the plural
  // label. `assigned_to_name` is read only when the list left no name.
  if (names.size() > 1) {
    view.assigneesLine = QStringLiteral("Исполнители: ") + names.join(QStringLiteral(", "));
  } else {
    const QString one =
        names.isEmpty() ? mapread::textOr(mapread::present(task, "assigned_to_name")).trimmed() : names.first();
    if (!one.isEmpty()) view.assigneesLine = QStringLiteral("Исполнитель: ") + one;
  }

  if (const Json* members = mapread::present(task, "assignee_avatar_members"); members && members->is_array()) {
    for (const Json& member : *members) {
      if (!member.is_object()) continue;
      // Tested after the object check, so entries that are not objects use up none of the four
      // places.
      if (view.avatars.size() == size_t(kMaxAvatars)) break;
      const Json* url = mapread::firstPresent(member, {"avatar_url", "avatarUrl", "avatar"});
      view.avatars.push_back({mapread::textOr(url).trimmed(), mapread::textOr(mapread::present(member, "name"))});
    }
  }
  return view;
}

}  // namespace tamrix
