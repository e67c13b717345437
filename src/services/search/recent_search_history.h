#pragma once

#include <QString>
#include <QStringList>

namespace tamrix {

// Recent queries per search scope, newest first, as the search bar needs them; the recent-input
// store of the chat data layer stands behind it. Best effort: a failing store never blocks a
// search from closing.
class RecentSearchHistory {
public:
  virtual ~RecentSearchHistory() = default;
  // At most 8 entries for `key`, newest first.
  virtual QStringList entries(const QString& key) = 0;
  virtual void remember(const QString& key, const QString& text) = 0;
};

}  // namespace tamrix
