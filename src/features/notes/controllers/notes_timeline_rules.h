#pragma once

#include "services/notes/note_entry.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// The local notes timeline as rows: the pinned section first, then the others, each oldest first
// with a day separator before the first note of each local day; the search and day filters; the
// day label; the bubble's compact form, its time and its image grid.
class NotesTimelineRules {
public:
  static constexpr int kAccentCount = 5;

  struct Row {
    bool isDaySeparator = false;
    QDate day;
    NoteEntry entry;
    // Counted from the bottom row (0), separators included, modulo 5.
    int accentIndex = 0;
    bool operator==(const Row&) const = default;
  };

  static std::vector<Row> build(const std::vector<NoteEntry>& notes);
  // The same, moving each note once into its row (a note is a few hundred bytes of fields).
  static std::vector<Row> build(std::vector<NoteEntry>&& notes);
  // The notes that pass the trimmed query and the day, in service order.
  static std::vector<NoteEntry> filter(const std::vector<NoteEntry>& notes, const QString& query,
                                       const std::optional<QDate>& day);
  static bool matchesSearch(const NoteEntry& note, const QString& query);
  static bool matchesDayFilter(const NoteEntry& note, const std::optional<QDate>& day);
  static QDate localDay(const NoteEntry& note);
  // The oldest and newest note days, for the day picker; none without notes.
  static std::optional<std::pair<QDate, QDate>> daySpan(const std::vector<NoteEntry>& notes);

  // "Сегодня", "Вчера", "5 марта" this year, "5.3.2023" otherwise.
  static QString formatSelectedDay(const QDate& day, const QDate& today);
  // HH:mm as the note holds its time.
  static QString formatTime(const NoteEntry& note);
  // A text and no files.
  static bool isCompact(const NoteEntry& note);
  // The images' rows: pairs, an odd last one alone.
  static std::vector<std::vector<int>> imageGrid(int count);
};

}  // namespace tamrix
