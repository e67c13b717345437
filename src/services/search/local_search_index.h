#pragma once

#include "services/search/indexed_document.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

class Clock;
namespace platform {
class BoxStore;
class SqliteDb;
}  // namespace platform

// A small persistent full-text index: documents, their tokens in an SQLite FTS5 table and the
// sorted list of all tokens for prefix and typo lookup. It answers the messages of one chat that
// match a text, ranked by matching tokens and recency, from disk: nothing is held in memory per
// document, so opening it costs the same for ten documents as for a hundred thousand. One record
// per document. Writes apply in call order and are kept until `flush()` (or any read, or the
// end of the index), which writes them all in one transaction: a search sees every write made
// before it. Main loop only.
//
// Several indexes (one per account) share one database file next to the box store's, each under
// its name. An index of the older form, one box entry per document, is moved into the file step
// by step (`moveOlderRecords`), so that a large one does not hold the event loop.
class LocalSearchIndex {
public:
  static constexpr int kPerChatCap = 5000;
  static constexpr int kMaxHits = 200;
  static constexpr int kTypoCandidates = 32;
  static constexpr int kMaxRanges = 50;

  // `store` may be null: the index then lives in memory only.
  LocalSearchIndex(platform::BoxStore* store, QString name, Clock& clock);
  ~LocalSearchIndex();
  LocalSearchIndex(const LocalSearchIndex&) = delete;
  LocalSearchIndex& operator=(const LocalSearchIndex&) = delete;

  // Opens the index once (every other operation does so first); an index that cannot be opened
  // on disk works in memory only. Reads no document.
  void hydrate();
  bool isHydrated() const { return _db != nullptr; }
  bool isPersistent() const { return _persistent; }

  void upsert(const IndexedDocument& document);
  void remove(const QString& id, IndexType type);
  void removeByType(IndexType type);
  // Writes the changes made since the last flush to disk.
  void flush() const;
  // Moves up to `count` records of the older form (one box entry per document) into the index;
  // true while more remain. Searches meanwhile see the records moved so far.
  bool moveOlderRecords(int count);
  // At most 200 message documents of `chatId`, best first.
  std::vector<SearchHit> search(const QString& query, int64_t chatId) const;

  const QString& boxName() const { return _name; }
  int documentCount() const;
  std::optional<IndexedDocument> document(const QString& key) const;
  std::vector<QString> sortedTokens() const;

  // The file the indexes of `store` live in.
  static QString databasePath(const platform::BoxStore& store);
  // Whether the index `name` of `store` holds a document on disk, in either form.
  static bool existsOnDisk(platform::BoxStore& store, const QString& name);
  // Deletes the index `name` of `store` from disk, in either form.
  static bool deleteFromDisk(platform::BoxStore& store, const QString& name);

  // The rules on text, public for tests.
  static QStringList tokenize(const QString& text);
  static bool isFuzzyTokenMatch(const QString& query, const QString& candidate);
  static bool isEditDistanceAtMostOne(const QString& a, const QString& b);
  // Occurrences of the query's tokens in the lower-cased text, as UTF-16 (start, end), by start.
  static std::vector<std::pair<int, int>> findRanges(const QString& text, const QString& query);

private:
  struct Expansion;
  struct Pending {
    enum Kind { upsert, remove, removeType } kind;
    IndexedDocument document;  // the upserted one, or the key's type and id
    IndexType type;
  };
  bool _apply(const Pending& change);
  platform::SqliteDb& _open() const;
  bool _add(const IndexedDocument& document);
  bool _removeKey(const QString& key);
  bool _removeSeq(int64_t seq);
  bool _enforceCap(const IndexedDocument& added);
  Expansion _expand(const QString& token) const;
  QString _scopeToken(int64_t chatId) const;

  platform::BoxStore* _store;
  QString _name;
  Clock& _clock;
  mutable std::unique_ptr<platform::SqliteDb> _db;
  mutable bool _persistent = false;
  mutable std::vector<Pending> _pending;
};

}  // namespace tamrix
