#pragma once

#include "models/changelog_entry.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace tamrix {

// What the changelog sheet lists: the bundled change history with the running build's own entry
// in front when the history lacks it, or, when the history cannot be read, that entry and the
// fallback entry.
class ChangelogSheetModel {
public:
  ChangelogSheetModel() = delete;

  // "1.5.5+30" with this build's release notes, dated `now`.
  static ChangelogEntry builtInEntry(const QDateTime& now);
  // "1.5.5" with three lines, dated `now`: shown when the history cannot be read.
  static ChangelogEntry fallbackEntry(const QDateTime& now);
  // The built-in entry followed by `entries`, unless it has no changes or some entry already has
  // its version and the same changes (both trimmed).
  static std::vector<ChangelogEntry> merge(std::vector<ChangelogEntry> entries, const ChangelogEntry& builtIn);
  // The entries of the history at `path` (a JSON list of maps), merged; any unreadable part makes
  // the whole history unreadable.
  static std::vector<ChangelogEntry> load(const QString& path, const QDateTime& now);
  static std::vector<ChangelogEntry> parse(const QByteArray& text, const QDateTime& now);
  // "Tamrix macOS v1.5.5 • build 30".
  static QString subtitle();
};

}  // namespace tamrix
