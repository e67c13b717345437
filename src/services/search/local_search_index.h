#pragma once

#include "services/search/indexed_document.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <utility>
#include <vector>

namespace tamrix {

class Clock;
namespace platform {
class Box;
class BoxStore;
}  // namespace platform

// A small persistent full-text index: documents, an inverted index from tokens to document keys
// and the sorted list of all tokens for prefix and typo lookup. It answers the messages of one
// chat that match a text, ranked by matching tokens and recency. One record per document in its
// box. Every operation runs to its end on the calling turn of the main loop, so writes apply one
// at a time in call order and a search sees every write made before it.
class LocalSearchIndex {
public:
  static constexpr int kPerChatCap = 5000;
  static constexpr int kMaxHits = 200;
  static constexpr int kTypoCandidates = 32;
  static constexpr int kMaxRanges = 50;

  // `store` may be null: the index then lives in memory only.
  LocalSearchIndex(platform::BoxStore* store, QString boxName, Clock& clock);

  // Loads the stored records once; a box that cannot be opened leaves the index in memory only.
  void hydrate();
  bool isHydrated() const { return _hydrated; }
  bool isPersistent() const { return _box != nullptr; }

  void upsert(const IndexedDocument& document);
  void remove(const QString& id, IndexType type);
  void removeByType(IndexType type);
  // At most 200 message documents of `chatId`, best first.
  std::vector<SearchHit> search(const QString& query, int64_t chatId) const;

  const QString& boxName() const { return _boxName; }
  int documentCount() const { return static_cast<int>(_documents.size()); }
  const IndexedDocument* document(const QString& key) const;
  const std::vector<QString>& sortedTokens() const { return _sortedTokens; }

  // The rules on text, public for tests.
  static QStringList tokenize(const QString& text);
  static bool isFuzzyTokenMatch(const QString& query, const QString& candidate);
  static bool isEditDistanceAtMostOne(const QString& a, const QString& b);
  // Occurrences of the query's tokens in the lower-cased text, as UTF-16 (start, end), by start.
  static std::vector<std::pair<int, int>> findRanges(const QString& text, const QString& query);

private:
  void _addToMemory(const IndexedDocument& document, bool keepSorted);
  void _removeFromMemory(const QString& key);
  void _insertSortedToken(const QString& token);
  void _removeSortedToken(const QString& token);
  size_t _lowerBound(const QString& token) const;
  void _enforceCap(const IndexedDocument& added);
  void _deleteRecord(const QString& key, const char* failureLine);
  QStringList _expandMatchingTokens(const QString& token) const;

  platform::BoxStore* _store;
  QString _boxName;
  Clock& _clock;
  platform::Box* _box = nullptr;
  bool _hydrated = false;
  QHash<QString, IndexedDocument> _documents;
  QHash<QString, QStringList> _documentTokens;
  QHash<QString, QSet<QString>> _postings;
  std::vector<QString> _sortedTokens;
  QHash<int64_t, QStringList> _chatMessageKeys;
  QHash<QString, int64_t> _keyChats;  // message document key -> its chat
};

}  // namespace tamrix
