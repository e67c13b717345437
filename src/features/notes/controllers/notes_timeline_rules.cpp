#include "features/notes/controllers/notes_timeline_rules.h"

#include <algorithm>

namespace tamrix {
namespace {

void appendSection(std::vector<NotesTimelineRules::Row>& rows, std::vector<NoteEntry> notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const NoteEntry& a, const NoteEntry& b) { return a.createdAt < b.createdAt; });
  QDate last;
  for (NoteEntry& note : notes) {
    const QDate day = NotesTimelineRules::localDay(note);
    if (!last.isValid() || day != last) {
      NotesTimelineRules::Row separator;
      separator.isDaySeparator = true;
      separator.day = day;
      rows.push_back(std::move(separator));
      last = day;
    }
    NotesTimelineRules::Row row;
    row.day = day;
    row.entry = std::move(note);
    rows.push_back(std::move(row));
  }
}

}  // namespace

QDate NotesTimelineRules::localDay(const NoteEntry& note) { return note.createdAt.toLocalTime().date(); }

std::vector<NotesTimelineRules::Row> NotesTimelineRules::build(const std::vector<NoteEntry>& notes) {
  std::vector<NoteEntry> pinned, others;
  for (const NoteEntry& note : notes) (note.isPinned ? pinned : others).push_back(note);
  std::vector<Row> rows;
  rows.reserve(notes.size() * 2);
  appendSection(rows, std::move(pinned));
  // The second section opens with its own separator, even on the first one's last day.
  appendSection(rows, std::move(others));
  const int count = int(rows.size());
  for (int i = 0; i < count; ++i) rows[i].accentIndex = (count - 1 - i) % kAccentCount;
  return rows;
}

bool NotesTimelineRules::matchesSearch(const NoteEntry& note, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  QStringList parts{note.text, note.sourceChatTitle.value_or(QString()), note.sourceSenderName.value_or(QString()),
                    note.sourcePreview.value_or(QString())};
  for (const NoteEntryFile& file : note.files) parts << file.name;
  return parts.join(QLatin1Char(' ')).toLower().contains(q);
}

bool NotesTimelineRules::matchesDayFilter(const NoteEntry& note, const std::optional<QDate>& day) {
  return !day || localDay(note) == *day;
}

std::vector<NoteEntry> NotesTimelineRules::filter(const std::vector<NoteEntry>& notes, const QString& query,
                                                  const std::optional<QDate>& day) {
  std::vector<NoteEntry> out;
  const QString q = query.trimmed();
  for (const NoteEntry& note : notes) {
    if (matchesSearch(note, q) && matchesDayFilter(note, day)) out.push_back(note);
  }
  return out;
}

std::optional<std::pair<QDate, QDate>> NotesTimelineRules::daySpan(const std::vector<NoteEntry>& notes) {
  if (notes.empty()) return std::nullopt;
  auto [oldest, newest] = std::minmax_element(
      notes.begin(), notes.end(), [](const NoteEntry& a, const NoteEntry& b) { return a.createdAt < b.createdAt; });
  return std::make_pair(localDay(*oldest), localDay(*newest));
}

QString NotesTimelineRules::formatSelectedDay(const QDate& day, const QDate& today) {
  static const char* const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                       "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  if (day == today) return QStringLiteral("Сегодня");
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  if (day.year() == today.year()) return QString::number(day.day()) + ' ' + QString::fromUtf8(months[day.month() - 1]);
  return QStringLiteral("%1.%2.%3").arg(day.day()).arg(day.month()).arg(day.year());
}

QString NotesTimelineRules::formatTime(const NoteEntry& note) {
  const QDateTime held = note.createdAtUtc ? note.createdAt.toUTC() : note.createdAt.toLocalTime();
  return held.toString(QStringLiteral("HH:mm"));
}

bool NotesTimelineRules::isCompact(const NoteEntry& note) {
  return !note.text.trimmed().isEmpty() && note.files.empty();
}

std::vector<std::vector<int>> NotesTimelineRules::imageGrid(int count) {
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < count; i += 2) {
    if (i + 1 < count) rows.push_back({i, i + 1});
    else rows.push_back({i});
  }
  return rows;
}

}  // namespace tamrix
