/*
 * Keeps documents in SQLite and answers text searches within one chat. Writes only queue a change;
 * flush applies the queue in one transaction, and the methods that read documents or tokens call
 * it first, so they see earlier writes. The four tables describe the same documents and must
 * change together, which _add and _removeSeq take care of. A search cuts the query with the same
 * tokenize as the documents, widens each token through _expand, lets FTS5 pick candidate rows and
 * scores them in code.
 */
#include "services/search/local_search_index.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"
#include "platform/sqlite_db.h"

#include <QSet>

#include <algorithm>

namespace tamrix {
namespace {

// Code points of a text (a surrogate pair is one).
QList<uint> codePoints(const QString& text) { return text.toUcs4(); }

// An unpaired surrogate counts as one, and a valid pair as one.
int codePointCount(const QString& text) {
  int n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

// The first code point as a text of its own.
QString firstCodePoint(const QString& text) {
  if (text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate()) return text.left(2);
  return text.left(1);
}

void warn(const QString& line) { AppLogger::instance().w(line); }

}  // namespace

// Nothing is opened here; _open does that on first use. A null store means an in-memory index.
LocalSearchIndex::LocalSearchIndex(platform::BoxStore* store, QString name, Clock& clock)
    : _store(store), _name(std::move(name)), _clock(clock) {}

// Changes still queued would be lost without this.
LocalSearchIndex::~LocalSearchIndex() { flush(); }

// Cuts lower-cased text into runs of letters and digits, each kept once, in order of first
// appearance. "Hello, a é HELLO x1" gives hello, é and x1. Stored documents and queries both pass
// through here, so a changed rule no longer fits the rows already written.
QStringList LocalSearchIndex::tokenize(const QString& text) {
  QStringList tokens;
  if (text.isEmpty()) return tokens;
  const QString lower = text.toLower();
  QSet<QString> seen;
  QString piece;
  int pieceCodePoints = 0;
  uint lastCodePoint = 0;
  // This local lambda ends the current piece; it is not the member of the same name.
  auto flush = [&] {
    // A piece of one code point is kept only beyond ASCII, where a single character can be a whole
    // word. With one code point, the last is also the only one.
    if (!piece.isEmpty() && (pieceCodePoints >= 2 || lastCodePoint > 127) && !seen.contains(piece)) {
      seen.insert(piece);
      tokens.push_back(piece);
    }
    piece.clear();
    pieceCodePoints = 0;
  };
  for (qsizetype i = 0; i < lower.size(); ++i) {
    char32_t cp = lower[i].unicode();
    qsizetype width = 1;
    if (lower[i].isHighSurrogate() && i + 1 < lower.size() && lower[i + 1].isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(lower[i], lower[i + 1]);
      width = 2;
    }
    if (QChar::isLetterOrNumber(cp)) {
      piece += lower.mid(i, width);
      ++pieceCodePoints;
      lastCodePoint = cp;
    } else {
      flush();
    }
    i += width - 1;
  }
  // Text that ends in a letter or digit has no separator to close its last piece.
  flush();
  return tokens;
}

// Walks both texts together and allows one insertion, deletion or replacement. For "cat" and
// "cart" the t meets the r, only the longer side advances, and the rest agrees, so the answer is
// true. Two swapped letters count as two edits.
bool LocalSearchIndex::isEditDistanceAtMostOne(const QString& a, const QString& b) {
  const QList<uint> x = codePoints(a);
  const QList<uint> y = codePoints(b);
  const qsizetype m = x.size();
  const qsizetype n = y.size();
  if (std::abs(m - n) > 1) return false;
  qsizetype i = 0;
  qsizetype j = 0;
  int edits = 0;
  while (i < m && j < n) {
    if (x[i] == y[j]) {
      ++i;
      ++j;
      continue;
    }
    if (++edits > 1) return false;
    if (m > n) {
      ++i;
    } else if (n > m) {
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  // One side may have a last character left over, as in "cat" and "cats". That is an edit too, and
  // one too many if another was already used.
  if (i < m || j < n) ++edits;
  return edits <= 1;
}

// The order of arguments matters: a candidate may extend the query freely, but a query may extend
// a candidate only if that has at least three code points, as "running" does "run".
bool LocalSearchIndex::isFuzzyTokenMatch(const QString& query, const QString& candidate) {
  if (query == candidate || candidate.startsWith(query)) return true;
  if (query.startsWith(candidate) && codePointCount(candidate) > 2) return true;
  return isEditDistanceAtMostOne(query, candidate);
}

// Gives half-open ranges in UTF-16 units of the lower-cased text. "Ann and an" searched for "an"
// gives 0-2, 4-6 and 8-10. Matches may start inside a word, and ranges of different tokens may
// overlap.
std::vector<std::pair<int, int>> LocalSearchIndex::findRanges(const QString& text, const QString& query) {
  std::vector<std::pair<int, int>> ranges;
  if (text.isEmpty() || query.isEmpty()) return ranges;
  const QString lower = text.toLower();
  for (const QString& token : tokenize(query)) {
    qsizetype from = 0;
    while (true) {
      const qsizetype at = lower.indexOf(token, from);
      if (at < 0) break;
      ranges.emplace_back(static_cast<int>(at), static_cast<int>(at + token.size()));
      if (static_cast<int>(ranges.size()) > kMaxRanges) break;
      from = at + token.size();
    }
    // The break above leaves only the loop of one token; this one stops the remaining tokens.
    if (static_cast<int>(ranges.size()) > kMaxRanges) break;
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return ranges;
}

// ---- storage --------------------------------------------------------------------------------
//
// `docs` holds one record per document (its stored map, as before, and what a search reads of
// it); `docs_fts` its tokens, already cut by `tokenize` and joined by spaces: the ascii tokenizer
// then splits at exactly those spaces and keeps every token whole (they hold letters and digits
// only, the ASCII ones already lower-cased). A message of a chat also carries one scope token, so
// that a search touches only that chat's postings. `tokens` is the sorted token list with the
// number of documents holding each, and `chat_messages` the number of message documents per chat
// (what the cap reads on every write).

namespace {

// UNIQUE (idx, key) allows one row per document and index name, so a replacement must delete the
// old row first. docs_fts has no index name: its rowid equals docs.seq, and that is the only link
// between the two.
bool createTables(platform::SqliteDb& db) {
  return db.exec(
             "CREATE TABLE docs (seq INTEGER PRIMARY KEY, idx TEXT NOT NULL, key TEXT NOT NULL, type TEXT NOT NULL, "
             "chat INTEGER, time INTEGER, searchable TEXT NOT NULL, value TEXT NOT NULL, UNIQUE (idx, key))") &&
         db.exec("CREATE INDEX docs_chat ON docs (idx, type, chat, time)") &&
         db.exec(
             "CREATE TABLE tokens (idx TEXT NOT NULL, token TEXT NOT NULL, docs INTEGER NOT NULL, "
             "PRIMARY KEY (idx, token)) WITHOUT ROWID") &&
         db.exec(
             "CREATE TABLE chat_messages (idx TEXT NOT NULL, chat INTEGER NOT NULL, docs INTEGER NOT NULL, "
             "PRIMARY KEY (idx, chat)) WITHOUT ROWID") &&
         db.exec("CREATE VIRTUAL TABLE docs_fts USING fts5(scope, tokens, tokenize='ascii')");
}

std::unique_ptr<platform::SqliteDb> openDatabase(const QString& path, QString* error) {
  auto db = platform::SqliteDb::open(path, error);
  if (!db) return nullptr;
  if (!db->migrate({createTables})) {
    if (error) *error = db->lastError();
    return nullptr;
  }
  return db;
}

// A quoted FTS5 string; tokens hold letters and digits only, so nothing inside needs escaping.
QString quoted(const QString& token) { return QLatin1Char('"') + token + QLatin1Char('"'); }

}  // namespace

// What one query token stands for among the indexed tokens: a prefix or a set of near spellings,
// not both. If neither is there, nothing indexed resembles the token.
struct LocalSearchIndex::Expansion {
  bool prefix = false;  // every token that starts with `token`
  QString token;
  QSet<QString> typos;  // or these, found by the typo rule
  bool isEmpty() const { return !prefix && typos.isEmpty(); }
  // Document tokens are distinct, so this counts different words, not occurrences: the prefix "me"
  // counts 3 for "meet me menu".
  int countIn(const QStringList& documentTokens) const {
    int n = 0;
    for (const QString& t : documentTokens) n += prefix ? t.startsWith(token) : typos.contains(t);
    return n;
  }
};

// Every index name in a store shares this file, which is why the statements filter by idx.
QString LocalSearchIndex::databasePath(const platform::BoxStore& store) {
  return store.directory() + QStringLiteral("/search_index.sqlite");
}

platform::SqliteDb& LocalSearchIndex::_open() const {
  if (_db) return *_db;
  if (_store) {
    QString error;
    _db = openDatabase(databasePath(*_store), &error);
    if (_db) {
      _persistent = true;
      return *_db;
    }
    warn(QStringLiteral("LocalSearchIndex hydrate failed: ") + error);
  }
  // The fallback stays in _db, so the file is not tried again by this object, and what is indexed
  // now ends with it. As _persistent is not set on this path, moveOlderRecords leaves the older
  // box alone.
  _db = openDatabase(QStringLiteral(":memory:"), nullptr);
  if (!_db) qFatal("LocalSearchIndex: no in-memory database");
  return *_db;
}

void LocalSearchIndex::hydrate() { _open(); }

// Moves up to count records from the older box into the database. True means another step remains;
// false means finished, nothing to move or a failure. With 250 records and a count of 100, the
// calls move 100, 100 and 50 and return true, true and false.
bool LocalSearchIndex::moveOlderRecords(int count) {
  _open();
  if (!_persistent || !_store->boxExists(_name)) return false;
  platform::Box* box = _store->openBox(_name);
  if (!box) {
    warn(QStringLiteral("LocalSearchIndex hydrate failed: ") + _store->lastError());
    return false;
  }
  // This must come before the transaction below, because flush opens one of its own.
  flush();
  // A value is parsed only when read: each step costs its own records.
  const QStringList keys = box->keys().mid(0, count);
  const bool moved = _db->transaction([&] {
    for (const QString& key : keys) {
      const std::optional<Json> value = box->get(key);
      // Skipped records are still in keys, so they leave the box with the moved ones.
      if (!value || !value->is_object()) continue;
      IndexedDocument document;
      try {
        document = IndexedDocument::fromMap(*value);
      } catch (const std::exception& error) {
        warn(QStringLiteral("LocalSearchIndex hydrate skipped invalid doc %1: %2")
                 .arg(key, QString::fromUtf8(error.what())));
        continue;
      }
      // Removing first lets a repeated step replace rows it wrote before instead of breaking the
      // unique key. The cap is not applied here; the next upsert of a message in the same chat
      // trims the whole excess.
      if (!_removeKey(document.key()) || !_add(document)) return false;
    }
    return true;
  });
  if (!moved) {
    warn(QStringLiteral("LocalSearchIndex hydrate failed: ") + _db->lastError());
    return false;
  }
  // Written before the records leave the box: a step cut short is moved again, not lost.
  if (keys.size() >= box->length()) {
    // The keys of this step were all that remained, so the whole box can go.
    _store->deleteBoxFromDisk(_name);
    return false;
  }
  if (!box->removeAll(keys)) {
    warn(QStringLiteral("LocalSearchIndex hydrate failed: ") + _store->lastError());
    return false;
  }
  return true;
}

// Builds one token for index name and chat out of ASCII letters and digits only, since the
// tokenizer would split at anything else. Hence the hex name and the m in place of a minus: name
// "ab" and chat -5 give s6162cm5. The chat part never holds a c, so the last c marks where it
// begins.
QString LocalSearchIndex::_scopeToken(int64_t chatId) const {
  const QString chat = chatId < 0 ? QStringLiteral("m%1").arg(-chatId) : QString::number(chatId);
  return QStringLiteral("s") + QString::fromLatin1(_name.toUtf8().toHex()) + QStringLiteral("c") + chat;
}

// Expects that no row has this key yet and that a transaction is open. On false some rows may
// already be written, and the caller has to roll them back.
bool LocalSearchIndex::_add(const IndexedDocument& document) {
  platform::SqliteDb& db = *_db;
  const QString searchable = document.searchableText();
  const QStringList tokens = tokenize(searchable);
  // Anything else gets an empty scope and so cannot be matched by search.
  const bool scoped = document.type == IndexType::message && document.chatId;
  auto insert = db.prepare(
      "INSERT INTO docs (idx, key, type, chat, time, searchable, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "RETURNING seq");
  insert.bind(1, _name).bind(2, document.key()).bind(3, std::string(indexTypeName(document.type)));
  if (document.chatId) {
    insert.bind(4, *document.chatId);
  } else {
    insert.bindNull(4);
  }
  if (document.timestampMs) {
    insert.bind(5, *document.timestampMs);
  } else {
    insert.bindNull(5);
  }
  const QByteArray value = dumpJson(document.toMap());
  insert.bind(6, searchable).bind(7, value.toStdString());
  if (!insert.step()) return false;
  const int64_t seq = insert.intColumn(0);
  // Runs the RETURNING statement to its end, so the failure check covers all of it.
  insert.step();
  if (insert.failed()) return false;

  auto fts = db.prepare("INSERT INTO docs_fts (rowid, scope, tokens) VALUES (?1, ?2, ?3)");
  // The joined tokens are also read back by _removeSeq, which can then lower exactly the counts
  // raised here.
  fts.bind(1, seq).bind(2, scoped ? _scopeToken(*document.chatId) : QString()).bind(3, tokens.join(QLatin1Char(' ')));
  fts.step();
  if (fts.failed()) return false;
  if (scoped) {
    auto messages = db.prepare(
        "INSERT INTO chat_messages (idx, chat, docs) VALUES (?1, ?2, 1) "
        "ON CONFLICT (idx, chat) DO UPDATE SET docs = docs + 1");
    messages.bind(1, _name).bind(2, *document.chatId);
    messages.step();
    if (messages.failed()) return false;
  }
  auto count = db.prepare(
      "INSERT INTO tokens (idx, token, docs) VALUES (?1, ?2, 1) ON CONFLICT (idx, token) DO UPDATE SET docs = docs + "
      "1");
  for (const QString& token : tokens) {
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset.
    count.reset();
    count.bind(1, _name).bind(2, token);
    count.step();
    if (count.failed()) return false;
  }
  return true;
}

// Undoes _add for one row. The order matters: the tokens are read before their row goes, and the
// chat count finds its chat through the docs row, so both deletes come last.
bool LocalSearchIndex::_removeSeq(int64_t seq) {
  platform::SqliteDb& db = *_db;
  auto read = db.prepare("SELECT tokens FROM docs_fts WHERE rowid = ?1");
  read.bind(1, seq);
  QStringList tokens;
  if (read.step()) tokens = read.textColumn(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (read.failed()) return false;
  auto less = db.prepare("UPDATE tokens SET docs = docs - 1 WHERE idx = ?1 AND token = ?2 RETURNING docs");
  auto gone = db.prepare("DELETE FROM tokens WHERE idx = ?1 AND token = ?2");
  for (const QString& token : tokens) {
    less.reset();
    less.bind(1, _name).bind(2, token);
    const bool last = less.step() && less.intColumn(0) <= 0;
    while (less.step()) {
    }
    if (less.failed()) return false;
    // A token that no document holds any more must leave the table, or _expand would still offer
    // it as a match.
    if (!last) continue;
    gone.reset();
    gone.bind(1, _name).bind(2, token);
    gone.step();
    if (gone.failed()) return false;
  }
  auto messages = db.prepare(
      "UPDATE chat_messages SET docs = docs - 1 WHERE (idx, chat) = "
      "(SELECT idx, chat FROM docs WHERE seq = ?1 AND type = 'message' AND chat IS NOT NULL)");
  messages.bind(1, seq);
  messages.step();
  if (messages.failed()) return false;
  for (const char* sql : {"DELETE FROM docs_fts WHERE rowid = ?1", "DELETE FROM docs WHERE seq = ?1"}) {
    auto del = db.prepare(sql);
    del.bind(1, seq);
    del.step();
    if (del.failed()) return false;
  }
  return true;
}

bool LocalSearchIndex::_removeKey(const QString& key) {
  auto find = _db->prepare("SELECT seq FROM docs WHERE idx = ?1 AND key = ?2");
  find.bind(1, _name).bind(2, key);
  // A key that is not there counts as success; only a failed statement returns false.
  if (!find.step()) return !find.failed();
  const int64_t seq = find.intColumn(0);
  // Ends the read before the row it found is deleted.
  find = {};
  return _removeSeq(seq);
}

// Trims only the chat of the added message. The excess is usually 1, but if a chat is 3 over the
// cap, its 3 oldest messages go at once. The new message can itself be dropped if its time is the
// oldest.
bool LocalSearchIndex::_enforceCap(const IndexedDocument& added) {
  if (added.type != IndexType::message || !added.chatId) return true;
  auto count = _db->prepare("SELECT docs FROM chat_messages WHERE idx = ?1 AND chat = ?2");
  count.bind(1, _name).bind(2, *added.chatId);
  if (!count.step()) return !count.failed();
  const int64_t excess = count.intColumn(0) - kPerChatCap;
  count = {};
  if (excess <= 0) return true;
  // The oldest by time (none counts as 0), the earliest written first among equal times.
  auto oldest = _db->prepare(
      "SELECT seq FROM docs WHERE idx = ?1 AND type = 'message' AND chat = ?2 ORDER BY COALESCE(time, 0), seq "
      "LIMIT ?3");
  oldest.bind(1, _name).bind(2, *added.chatId).bind(3, excess);
  // Collected first, because _removeSeq deletes from the table this query reads.
  std::vector<int64_t> dropped;
  while (oldest.step()) dropped.push_back(oldest.intColumn(0));
  if (oldest.failed()) return false;
  oldest = {};
  for (int64_t seq : dropped) {
    if (!_removeSeq(seq)) return false;
  }
  return true;
}

// Only queues the change. The database must be open by then, since flush does nothing without one.
void LocalSearchIndex::upsert(const IndexedDocument& document) {
  _open();
  _pending.push_back({Pending::upsert, document, IndexType::message});
}

void LocalSearchIndex::remove(const QString& id, IndexType type) {
  _open();
  IndexedDocument probe;
  // Id and type are enough, as the key is built from these two.
  probe.id = id;
  probe.type = type;
  _pending.push_back({Pending::remove, std::move(probe), type});
}

// The rows are looked up when the queue is applied, so this also removes documents upserted
// earlier in the queue, but not those queued after it.
void LocalSearchIndex::removeByType(IndexType type) {
  _open();
  _pending.push_back({Pending::removeType, {}, type});
}

bool LocalSearchIndex::_apply(const Pending& change) {
  switch (change.kind) {
    case Pending::upsert:
      // The cap comes last because its count must include the new row.
      return _removeKey(change.document.key()) && _add(change.document) && _enforceCap(change.document);
    case Pending::remove:
      return _removeKey(change.document.key());
    case Pending::removeType: {
      auto find = _db->prepare("SELECT seq FROM docs WHERE idx = ?1 AND type = ?2");
      find.bind(1, _name).bind(2, std::string(indexTypeName(change.type)));
      std::vector<int64_t> seqs;
      while (find.step()) seqs.push_back(find.intColumn(0));
      if (find.failed()) return false;
      find = {};
      for (int64_t seq : seqs) {
        if (!_removeSeq(seq)) return false;
      }
      return true;
    }
  }
  return false;
}

// One transaction for every change since the last flush: FTS5 writes a segment per commit, so a
// page of messages indexed one by one would otherwise cost a commit each. Each change is a
// savepoint of its own, so a failed one is undone alone and the others still land.
void LocalSearchIndex::flush() const {
  if (_pending.empty() || !_db) return;
  std::vector<Pending> changes;
  // The queue is emptied before the work starts, so a change that fails is not tried again by the
  // next flush.
  changes.swap(_pending);
  // Const readers must be able to settle the queue, while _apply is not const.
  auto* self = const_cast<LocalSearchIndex*>(this);
  platform::SqliteDb& db = *_db;
  const bool committed = db.transaction([&] {
    for (const Pending& change : changes) {
      if (!db.exec("SAVEPOINT change")) return false;
      if (self->_apply(change)) {
        if (!db.exec("RELEASE change")) return false;
        continue;
      }
      // Taken before the rollback, whose own statements could replace the error text.
      const QString error = db.lastError();
      // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE then closes it.
      if (!db.exec("ROLLBACK TO change") || !db.exec("RELEASE change")) return false;
      if (change.kind == Pending::upsert) warn(QStringLiteral("LocalSearchIndex upsert persist failed: ") + error);
      if (change.kind == Pending::remove) warn(QStringLiteral("LocalSearchIndex remove persist failed: ") + error);
    }
    return true;
  });
  if (!committed) warn(QStringLiteral("LocalSearchIndex upsert persist failed: ") + db.lastError());
}

int LocalSearchIndex::documentCount() const {
  _open();
  flush();
  auto count = _db->prepare("SELECT COUNT(*) FROM docs WHERE idx = ?1");
  count.bind(1, _name);
  // A failed read also gives 0.
  return count.step() ? static_cast<int>(count.intColumn(0)) : 0;
}

std::optional<IndexedDocument> LocalSearchIndex::document(const QString& key) const {
  _open();
  flush();
  auto read = _db->prepare("SELECT value FROM docs WHERE idx = ?1 AND key = ?2");
  read.bind(1, _name).bind(2, key);
  if (!read.step()) return std::nullopt;
  const std::optional<Json> value = parseJson(read.utf8Column(0));
  if (!value) return std::nullopt;
  return IndexedDocument::fromMap(*value);
}

std::vector<QString> LocalSearchIndex::sortedTokens() const {
  _open();
  flush();
  auto read = _db->prepare("SELECT token FROM tokens WHERE idx = ?1 ORDER BY token");
  read.bind(1, _name);
  std::vector<QString> tokens;
  while (read.step()) tokens.push_back(read.textColumn(0));
  return tokens;
}

// Looks for an older box first, then for rows in the shared file. Changes still queued in a live
// index are not seen.
bool LocalSearchIndex::existsOnDisk(platform::BoxStore& store, const QString& name) {
  if (store.boxExists(name)) return true;
  auto db = openDatabase(databasePath(store), nullptr);
  if (!db) return false;
  auto find = db->prepare("SELECT 1 FROM docs WHERE idx = ?1 LIMIT 1");
  find.bind(1, name);
  return find.step();
}

bool LocalSearchIndex::deleteFromDisk(platform::BoxStore& store, const QString& name) {
  store.closeBox(name);
  const bool boxGone = store.deleteBoxFromDisk(name);
  auto db = openDatabase(databasePath(store), nullptr);
  if (!db) return false;
  const bool rowsGone = db->transaction([&] {
    // These rows can be found only through docs, so they must go before the docs rows do.
    auto seqs = db->prepare("DELETE FROM docs_fts WHERE rowid IN (SELECT seq FROM docs WHERE idx = ?1)");
    seqs.bind(1, name);
    seqs.step();
    if (seqs.failed()) return false;
    for (const char* sql : {"DELETE FROM docs WHERE idx = ?1", "DELETE FROM tokens WHERE idx = ?1",
                            "DELETE FROM chat_messages WHERE idx = ?1"}) {
      auto del = db->prepare(sql);
      del.bind(1, name);
      del.step();
      if (del.failed()) return false;
    }
    return true;
  });
  // A box that could not be deleted does not keep the rows from being deleted, but the result is
  // then false.
  return boxGone && rowsGone;
}

// ---- search ---------------------------------------------------------------------------------

LocalSearchIndex::Expansion LocalSearchIndex::_expand(const QString& token) const {
  Expansion expansion;
  expansion.token = token;
  // In sorted order the tokens starting with a text directly follow it, so looking at the first
  // one is enough. Among meat, meet and meeting, "mee" lands on meet and becomes a prefix.
  auto walk = _open().prepare("SELECT token FROM tokens WHERE idx = ?1 AND token >= ?2 ORDER BY token");
  walk.bind(1, _name).bind(2, token);
  if (walk.step() && walk.textColumn(0).startsWith(token)) {
    expansion.prefix = true;
    return expansion;
  }
  const int length = codePointCount(token);
  // Tokens of up to three code points get no typo search, as one edit would change too much of
  // them.
  if (length <= 3) return expansion;
  // Candidates must share the first character, which keeps the walk to one stretch of the list.
  // For "meez" among meat, meet and meeting, only meet is one edit away.
  const QString first = firstCodePoint(token);
  walk.reset();
  walk.bind(1, _name).bind(2, first);
  while (walk.step()) {
    const QString candidate = walk.textColumn(0);
    // The list is sorted, so no later token can start with this character.
    if (!candidate.startsWith(first)) break;
    if (std::abs(codePointCount(candidate) - length) > 1 || !isFuzzyTokenMatch(token, candidate)) continue;
    expansion.typos.insert(candidate);
    if (expansion.typos.size() >= kTypoCandidates) break;
  }
  return expansion;
}

std::vector<SearchHit> LocalSearchIndex::search(const QString& query, int64_t chatId) const {
  std::vector<SearchHit> hits;
  const QStringList tokens = tokenize(query);
  if (tokens.isEmpty()) return hits;
  _open();
  flush();
  std::vector<Expansion> expansions;
  QStringList terms;
  for (const QString& token : tokens) {
    Expansion expansion = _expand(token);
    // A token that resembles nothing indexed is ignored, and the others can still find documents.
    if (expansion.isEmpty()) continue;
    if (expansion.prefix) terms.push_back(quoted(token) + QLatin1Char('*'));
    for (const QString& typo : expansion.typos) terms.push_back(quoted(typo));
    expansions.push_back(std::move(expansion));
  }
  // An empty group in the MATCH expression would be a syntax error.
  if (terms.isEmpty()) return hits;

  // Only this chat's messages can be hits: its scope token keeps the others out of the lookup.
  auto match = _open().prepare(
      "SELECT d.time, d.searchable, d.value, f.tokens FROM docs_fts f JOIN docs d ON d.seq = f.rowid "
      "WHERE docs_fts MATCH ?1 ORDER BY d.seq");
  // Gives, for example, scope:"s6162c7" AND tokens:("meet"* OR "menu"). One matching term is
  // enough for a row to be read.
  match.bind(1, QStringLiteral("scope:") + quoted(_scopeToken(chatId)) + QStringLiteral(" AND tokens:(") +
                    terms.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
  struct Candidate {
    double score;
    std::string value;
  };
  std::vector<Candidate> kept;
  // Read once, so that all rows are aged against the same moment.
  const int64_t now = _clock.nowUtc().toMSecsSinceEpoch();
  while (match.step()) {
    const QStringList documentTokens = match.textColumn(3).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int count = 0;
    for (const Expansion& expansion : expansions) count += expansion.countIn(documentTokens);
    // At least one query token must also stand literally in the searchable text. Near spellings
    // add to the count but do not keep a row by themselves.
    if (count == 0 || findRanges(match.textColumn(1), query).empty()) continue;
    // A message without a time is treated as new.
    const int64_t time = match.isNull(0) ? now : match.intColumn(0);
    const int64_t age = now - time;
    // Halves after one day and is 0.25 after three; a time in the future gives 1.0. As it never
    // exceeds 1, it mostly orders rows with equal counts: 2 matches from three days ago score
    // 2.25, 1 match from now 2.0.
    const double recency = age > 0 ? 1.0 / (static_cast<double>(age) / 86'400'000.0 + 1.0) : 1.0;
    kept.push_back({count + recency, match.utf8Column(2)});
  }
  if (match.failed()) warn(QStringLiteral("LocalSearchIndex search failed: ") + _db->lastError());
  // Rows arrive by seq, and the stable sort keeps equal scores in that order.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // Cut before parsing, so only the values that are returned cost a parse.
  if (kept.size() > static_cast<size_t>(kMaxHits)) kept.resize(kMaxHits);
  hits.reserve(kept.size());
  for (const Candidate& candidate : kept) {
    const std::optional<Json> value = parseJson(candidate.value);
    if (value) hits.push_back({IndexedDocument::fromMap(*value), candidate.score});
  }
  return hits;
}

}  // namespace tamrix
