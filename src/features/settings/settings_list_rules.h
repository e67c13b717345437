#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace tamrix {

// Which cards and gaps of the settings list a search shows, and the list's shared size text. Each
// row and each gap after it carries its own keyword list; a search looks at keywords only, never
// at titles or subtitles.
class SettingsListRules {
public:
  static constexpr int kRowCount = 11;
  static constexpr int kGapCount = 10;

  enum Row {
    account = 0,
    language,
    theme,
    interface,
    network,
    notificationsDiagnostics,
    permissions,
    miniApps,
    update,
    storage,
    about
  };

  // The query trimmed and lower-cased; an empty one matches everything, otherwise a keyword
  // must contain it.
  static bool matchesSearch(const QString& query, const QStringList& keywords);
  static const QStringList& rowKeywords(int row);
  // Keywords of the gap after `row` (0 … 9).
  static const QStringList& gapKeywords(int row);

  struct Visibility {
    std::array<bool, kRowCount> rows{};
    std::array<bool, kGapCount> gaps{};
    bool operator==(const Visibility&) const = default;
  };
  static Visibility visibility(const QString& query);

  // The section ids the split view shows, by row; empty for a row without a section.
  static QString sectionId(int row);

  // 1023 → "1023 B", 1536 → "1.5 KB", then MB and, from 1 GiB, GB, with one decimal.
  static QString formatSize(int64_t bytes);

  // The about row's fixed second line.
  static QString aboutVersionSubtitle();
};

}  // namespace tamrix
