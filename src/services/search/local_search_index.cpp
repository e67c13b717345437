#include "services/search/local_search_index.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "services/logging/logger.h"

#include <algorithm>

namespace tamrix {
namespace {

// Code points of a text (a surrogate pair is one).
QList<uint> codePoints(const QString& text) { return text.toUcs4(); }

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

LocalSearchIndex::LocalSearchIndex(platform::BoxStore* store, QString boxName, Clock& clock)
    : _store(store), _boxName(std::move(boxName)), _clock(clock) {}

QStringList LocalSearchIndex::tokenize(const QString& text) {
  QStringList tokens;
  if (text.isEmpty()) return tokens;
  const QString lower = text.toLower();
  QSet<QString> seen;
  QString piece;
  int pieceCodePoints = 0;
  uint lastCodePoint = 0;
  auto flush = [&] {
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
  flush();
  return tokens;
}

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
  if (i < m || j < n) ++edits;
  return edits <= 1;
}

bool LocalSearchIndex::isFuzzyTokenMatch(const QString& query, const QString& candidate) {
  if (query == candidate || candidate.startsWith(query)) return true;
  if (query.startsWith(candidate) && codePointCount(candidate) > 2) return true;
  return isEditDistanceAtMostOne(query, candidate);
}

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
    if (static_cast<int>(ranges.size()) > kMaxRanges) break;
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return ranges;
}

size_t LocalSearchIndex::_lowerBound(const QString& token) const {
  return static_cast<size_t>(std::lower_bound(_sortedTokens.begin(), _sortedTokens.end(), token) -
                             _sortedTokens.begin());
}

void LocalSearchIndex::_insertSortedToken(const QString& token) {
  const size_t at = _lowerBound(token);
  if (at < _sortedTokens.size() && _sortedTokens[at] == token) return;
  _sortedTokens.insert(_sortedTokens.begin() + static_cast<std::ptrdiff_t>(at), token);
}

void LocalSearchIndex::_removeSortedToken(const QString& token) {
  const size_t at = _lowerBound(token);
  if (at < _sortedTokens.size() && _sortedTokens[at] == token)
    _sortedTokens.erase(_sortedTokens.begin() + static_cast<std::ptrdiff_t>(at));
}

void LocalSearchIndex::_addToMemory(const IndexedDocument& document, bool keepSorted) {
  const QString key = document.key();
  _documents.insert(key, document);
  const QStringList tokens = tokenize(document.searchableText());
  _documentTokens.insert(key, tokens);
  for (const QString& token : tokens) {
    auto it = _postings.find(token);
    if (it == _postings.end()) {
      it = _postings.insert(token, {});
      if (keepSorted) {
        _insertSortedToken(token);
      } else {
        _sortedTokens.push_back(token);
      }
    }
    it->insert(key);
  }
  if (document.type == IndexType::message && document.chatId) {
    _chatMessageKeys[*document.chatId].push_back(key);
    _keyChats.insert(key, *document.chatId);
  }
}

void LocalSearchIndex::_removeFromMemory(const QString& key) {
  auto found = _documents.find(key);
  if (found == _documents.end()) return;
  const IndexedDocument document = found.value();
  _documents.erase(found);
  for (const QString& token : _documentTokens.take(key)) {
    auto it = _postings.find(token);
    if (it == _postings.end()) continue;
    it->remove(key);
    if (it->isEmpty()) {
      _postings.erase(it);
      _removeSortedToken(token);
    }
  }
  if (document.type == IndexType::message && document.chatId) {
    _keyChats.remove(key);
    auto list = _chatMessageKeys.find(*document.chatId);
    if (list != _chatMessageKeys.end()) {
      list->removeOne(key);
      if (list->isEmpty()) _chatMessageKeys.erase(list);
    }
  }
}

void LocalSearchIndex::hydrate() {
  if (_hydrated) return;
  if (_store) {
    _box = _store->openBox(_boxName);
    if (!_box) {
      warn(QStringLiteral("LocalSearchIndex hydrate failed: ") + _store->lastError());
    } else {
      for (const auto& [key, value] : _box->entries()) {
        if (!value.is_object()) continue;
        try {
          _addToMemory(IndexedDocument::fromMap(value), false);
        } catch (const std::exception& error) {
          warn(QStringLiteral("LocalSearchIndex hydrate skipped invalid doc %1: %2")
                   .arg(key, QString::fromUtf8(error.what())));
        }
      }
      // Sorted once for the whole load instead of one insertion per new token.
      std::sort(_sortedTokens.begin(), _sortedTokens.end());
    }
  }
  _hydrated = true;
}

void LocalSearchIndex::_deleteRecord(const QString& key, const char* failureLine) {
  if (!_box || !_box->containsKey(key)) return;
  if (!_box->remove(key) && failureLine) warn(QString::fromUtf8(failureLine) + _store->lastError());
}

void LocalSearchIndex::_enforceCap(const IndexedDocument& added) {
  if (added.type != IndexType::message || !added.chatId) return;
  while (true) {
    auto list = _chatMessageKeys.find(*added.chatId);
    if (list == _chatMessageKeys.end() || list->size() <= kPerChatCap) return;
    QString oldest;
    int64_t oldestTime = 0;
    for (const QString& key : *list) {
      const int64_t time = _documents.value(key).timestampMs.value_or(0);
      if (oldest.isEmpty() || time < oldestTime) {
        oldest = key;
        oldestTime = time;
      }
    }
    _removeFromMemory(oldest);
    _deleteRecord(oldest, nullptr);
  }
}

void LocalSearchIndex::upsert(const IndexedDocument& document) {
  hydrate();
  const QString key = document.key();
  _removeFromMemory(key);
  _addToMemory(document, true);
  _enforceCap(document);
  if (_box && _documents.contains(key) && !_box->put(key, document.toMap()))
    warn(QStringLiteral("LocalSearchIndex upsert persist failed: ") + _store->lastError());
}

void LocalSearchIndex::remove(const QString& id, IndexType type) {
  hydrate();
  IndexedDocument probe;
  probe.id = id;
  probe.type = type;
  const QString key = probe.key();
  if (!_documents.contains(key)) return;
  _removeFromMemory(key);
  _deleteRecord(key, "LocalSearchIndex remove persist failed: ");
}

void LocalSearchIndex::removeByType(IndexType type) {
  hydrate();
  const QString prefix = QString::fromLatin1(indexTypeName(type)) + QLatin1Char(':');
  QStringList keys;
  for (auto it = _documents.cbegin(); it != _documents.cend(); ++it) {
    if (it.key().startsWith(prefix)) keys.push_back(it.key());
  }
  for (const QString& key : keys) {
    _removeFromMemory(key);
    _deleteRecord(key, nullptr);
  }
}

const IndexedDocument* LocalSearchIndex::document(const QString& key) const {
  auto it = _documents.constFind(key);
  return it == _documents.cend() ? nullptr : &it.value();
}

QStringList LocalSearchIndex::_expandMatchingTokens(const QString& token) const {
  QStringList expansion;
  for (size_t i = _lowerBound(token); i < _sortedTokens.size() && _sortedTokens[i].startsWith(token); ++i)
    expansion.push_back(_sortedTokens[i]);
  if (!expansion.isEmpty()) return expansion;
  const int length = codePointCount(token);
  if (length <= 3) return expansion;
  const QString first = firstCodePoint(token);
  for (size_t i = _lowerBound(first); i < _sortedTokens.size() && _sortedTokens[i].startsWith(first); ++i) {
    const QString& candidate = _sortedTokens[i];
    if (std::abs(codePointCount(candidate) - length) > 1 || !isFuzzyTokenMatch(token, candidate)) continue;
    expansion.push_back(candidate);
    if (expansion.size() >= kTypoCandidates) break;
  }
  return expansion;
}

std::vector<SearchHit> LocalSearchIndex::search(const QString& query, int64_t chatId) const {
  std::vector<SearchHit> hits;
  const QStringList tokens = tokenize(query);
  if (tokens.isEmpty()) return hits;
  QHash<QString, int> counts;
  QStringList order;
  for (const QString& token : tokens) {
    for (const QString& expanded : _expandMatchingTokens(token)) {
      const auto posting = _postings.constFind(expanded);
      if (posting == _postings.cend()) continue;
      for (const QString& key : *posting) {
        // Only this chat's messages can be hits: the others are not counted at all.
        auto chat = _keyChats.constFind(key);
        if (chat == _keyChats.cend() || chat.value() != chatId) continue;
        auto it = counts.find(key);
        if (it == counts.end()) {
          counts.insert(key, 1);
          order.push_back(key);
        } else {
          ++it.value();
        }
      }
    }
  }
  const int64_t now = _clock.nowUtc().toMSecsSinceEpoch();
  for (const QString& key : order) {
    const auto found = _documents.constFind(key);
    if (found == _documents.cend()) continue;
    const IndexedDocument& document = found.value();
    if (document.type != IndexType::message || document.chatId != chatId) continue;
    if (findRanges(document.searchableText(), query).empty()) continue;
    const int64_t age = now - document.timestampMs.value_or(now);
    const double recency = age > 0 ? 1.0 / (static_cast<double>(age) / 86'400'000.0 + 1.0) : 1.0;
    hits.push_back({document, counts.value(key) + recency});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  if (hits.size() > static_cast<size_t>(kMaxHits)) hits.resize(kMaxHits);
  return hits;
}

}  // namespace tamrix
