/*
 * Turns notes into timeline rows and answers the questions the screen asks about days, search and
 * layout. The usual path is filter, then build, which splits the notes into pinned and other,
 * sorts each part by creation time and puts a separator before each new local day. Days are
 * computed through LocalDays, set up once for the span of all the notes. The functions keep no
 * state between calls.
 */
#include "features/notes/controllers/notes_timeline_rules.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tamrix {
namespace {

// Local days of many instants: the zone's offset is read once for the span and at each of its
// transitions, not once per note (a local time conversion costs microseconds).
class LocalDays {
public:
  LocalDays(const QDateTime& first, const QDateTime& last) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Leaves the object unusable for an empty list or a zone without transitions; of then converts
    // each instant the ordinary way.
    if (!first.isValid() || !last.isValid() || !zone.isValid() || !zone.hasTransitions()) return;
    _usable = true;
    // The smallest possible start guarantees an entry at or before any instant, so stepping back
    // from the search result in of never leaves the vector.
    _offsets.push_back({std::numeric_limits<qint64>::min(), zone.offsetFromUtc(first)});
    for (const QTimeZone::OffsetData& t : zone.transitions(first, last))
      _offsets.push_back({t.atUtc.toMSecsSinceEpoch(), t.offsetFromUtc});
  }
  QDate of(const QDateTime& utc) const {
    if (!_usable) return utc.toLocalTime().date();
    const qint64 ms = utc.toMSecsSinceEpoch();
    // Finds the first offset that starts after the instant; the one before it applies. An instant
    // equal to a transition already gets the new offset.
    auto it = std::upper_bound(_offsets.begin(), _offsets.end(), ms,
                               [](qint64 v, const std::pair<qint64, int>& o) { return v < o.first; });
    const int offset = std::prev(it)->second;
    // Shifting by the offset and reading the result as UTC yields the local date: 22:30 UTC at
    // +10800 seconds becomes 01:30 of the next day.
    return QDateTime::fromMSecsSinceEpoch(ms + qint64(offset) * 1000, Qt::UTC).date();
  }

private:
  bool _usable = false;
  std::vector<std::pair<qint64, int>> _offsets;
};

// The notes at `section` in creation order, each moved once into its row: the order is found on
// their positions, so no note moves while it is sorted.
void appendSection(std::vector<NotesTimelineRules::Row>& rows, std::vector<NoteEntry>& notes,
                   std::vector<uint32_t> section, const LocalDays& days) {
  // Stable, so notes created at the same instant keep their incoming order.
  std::stable_sort(section.begin(), section.end(),
                   [&notes](uint32_t a, uint32_t b) { return notes[a].createdAt < notes[b].createdAt; });
  QDate last;
  for (const uint32_t at : section) {
    NoteEntry& note = notes[at];
    const QDate day = days.of(note.createdAt);
    if (!last.isValid() || day != last) {
      NotesTimelineRules::Row separator;
      separator.isDaySeparator = true;
      separator.day = day;
      rows.push_back(std::move(separator));
      last = day;
    }
    NotesTimelineRules::Row row;
    row.day = day;
    // The note is emptied by the move, so its day must be read first and each position may appear
    // in only one section.
    row.entry = std::move(note);
    rows.push_back(std::move(row));
  }
}

}  // namespace

QDate NotesTimelineRules::localDay(const NoteEntry& note) { return note.createdAt.toLocalTime().date(); }

std::vector<NotesTimelineRules::Row> NotesTimelineRules::build(const std::vector<NoteEntry>& notes) {
  // The other overload moves notes out of its argument, so it is given a copy here.
  return build(std::vector<NoteEntry>(notes));
}

std::vector<NotesTimelineRules::Row> NotesTimelineRules::build(std::vector<NoteEntry>&& notes) {
  std::vector<uint32_t> pinned, others;
  others.reserve(notes.size());
  QDateTime first, last;
  for (uint32_t i = 0; i < notes.size(); ++i) {
    const NoteEntry& note = notes[i];
    (note.isPinned ? pinned : others).push_back(i);
    // The span must cover both sections, because LocalDays knows the offsets only between these
    // two instants.
    if (!first.isValid() || note.createdAt < first) first = note.createdAt;
    if (!last.isValid() || note.createdAt > last) last = note.createdAt;
  }
  std::vector<Row> rows;
  // Each note adds its own row and at most one separator, so twice the count is enough.
  rows.reserve(notes.size() * 2);
  const LocalDays days(first, last);
  appendSection(rows, notes, std::move(pinned), days);
  // The second section opens with its own separator, even on the first one's last day.
  appendSection(rows, notes, std::move(others), days);
  const int count = int(rows.size());
  // Counted from the bottom: the last row always gets 0 and the indices grow upwards, wrapping at
  // kAccentCount.
  for (int i = 0; i < count; ++i) rows[i].accentIndex = (count - 1 - i) % kAccentCount;
  return rows;
}

bool NotesTimelineRules::matchesSearch(const NoteEntry& note, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  // The fields joined by single spaces: a query without a space can only match inside one of
  // them, so those are searched one by one without building the joined text.
  if (!q.contains(QLatin1Char(' '))) {
    auto has = [&q](const QString& field) { return field.toLower().contains(q); };
    if (has(note.text) || (note.sourceChatTitle && has(*note.sourceChatTitle)) ||
        (note.sourceSenderName && has(*note.sourceSenderName)) || (note.sourcePreview && has(*note.sourcePreview)))
      return true;
    for (const NoteEntryFile& file : note.files) {
      if (has(file.name)) return true;
    }
    return false;
  }
  // A query with a space may span neighbouring fields: title "Работа" and sender "Анна" match
  // "работа анна". An absent field still adds its separating space.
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
  // Needed because minmax_element on an empty range gives the end iterator, which must not be
  // dereferenced.
  if (notes.empty()) return std::nullopt;
  auto [oldest, newest] = std::minmax_element(
      notes.begin(), notes.end(), [](const NoteEntry& a, const NoteEntry& b) { return a.createdAt < b.createdAt; });
  return std::make_pair(localDay(*oldest), localDay(*newest));
}

QString NotesTimelineRules::formatSelectedDay(const QDate& day, const QDate& today) {
  static const char* const months[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                       "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  if (day == today) return QStringLiteral("Сегодня");
  // Tested before the year, so on 1 January the day before still reads "Вчера" and not a full
  // date.
  if (day == today.addDays(-1)) return QStringLiteral("Вчера");
  // Months count from 1 and the table from 0: month 3 reads months[2], giving "5 марта".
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
  // Five images give {0,1}, {2,3}, {4}; a count of zero or less gives no rows.
  for (int i = 0; i < count; i += 2) {
    if (i + 1 < count)
      rows.push_back({i, i + 1});
    else
      rows.push_back({i});
  }
  return rows;
}

}  // namespace tamrix
