#pragma once

#include "services/search/recent_search_history.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

namespace tamrix {

namespace platform {
class Preferences;
}

// The last values a person submitted per input scope (search terms, titles, contact ids, links),
// newest first, at most 8 per scope, in the preference `recent_input_history_v1`. Values are kept
// with single spaces between words and none around them; remembering a value again in other
// letter case replaces the earlier one.
class RecentInputHistoryService : public QObject, public RecentSearchHistory {
  Q_OBJECT
public:
  static constexpr const char* kPreference = "recent_input_history_v1";
  static constexpr int kMaxEntries = 8;

  explicit RecentInputHistoryService(platform::Preferences& preferences, QObject* parent = nullptr);

  void remember(const QString& scope, const QString& value) override;
  QStringList getEntries(const QString& scope, int maxEntries = kMaxEntries);
  // RecentSearchHistory
  QStringList entries(const QString& key) override { return getEntries(key); }

  static QString normalizeValue(const QString& value);

Q_SIGNALS:
  void changed();

private:
  void _ensureLoaded();
  void _persist();

  platform::Preferences& _prefs;
  bool _loaded = false;
  std::map<QString, QStringList> _history;
};

}  // namespace tamrix
