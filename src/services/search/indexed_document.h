#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace tamrix {

// The kinds of indexed things, in their stored order; the stored form is the name.
enum class IndexType { message, chat, contact, note, file, call };

const char* indexTypeName(IndexType type);

// One document of the local search index: a message text, a message's file, a call row or a note.
struct IndexedDocument {
  QString id;
  IndexType type = IndexType::message;
  QString text;
  std::optional<int64_t> chatId;
  std::optional<QString> senderId;
  std::optional<QString> title;
  std::optional<QString> subtitle;
  std::optional<int64_t> timestampMs;
  std::optional<std::map<QString, QString>> extra;

  // "<type>:<id>", e.g. "message:123" or "file:msg_file:123".
  QString key() const;
  // Title, text, subtitle and the extra values, blank parts left out, joined by single spaces.
  QString searchableText() const;

  static IndexedDocument fromMap(const Json& map);
  Json toMap() const;

  bool operator==(const IndexedDocument&) const = default;
};

// A document that matched a query and how well.
struct SearchHit {
  IndexedDocument document;
  double score = 0;
};

}  // namespace tamrix
