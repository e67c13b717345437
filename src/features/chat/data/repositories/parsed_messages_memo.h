#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QList>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tamrix {

// What mapping a page depends on besides the maps themselves.
struct MessageParseContext {
  int64_t chatId = 0;
  std::optional<int64_t> currentUserId;
  QString baseUrl;
  Json currentUser;  // the signed-in user's record, or null
  Json members = Json::array();
};

// A page mapped to messages, with the maps as they should be cached. Both are immutable and
// shared with the memo: a caller that wants to change them copies first.
struct ParsedMessages {
  QList<Message> messages;  // in input order; maps that could not be mapped are left out
  std::shared_ptr<const std::vector<Json>> normalizedMaps;  // same length and order as the input
  int normalizedCount = 0;
};

// The repository's memo of mapped pages: re-showing an unchanged page costs one key build instead
// of mapping every map again. Bounded; the entry stored first is forgotten first.
class ParsedMessagesMemo {
public:
  static constexpr size_t kCapacity = 64;

  ParsedMessages parse(const std::vector<Json>& maps, const MessageParseContext& context);
  // The same for a page the caller gives up: on a miss its maps become the result's maps, with no
  // copy made of them.
  ParsedMessages parse(std::vector<Json>&& maps, const MessageParseContext& context);

  // The page key: a 128-bit digest of the context (chat, user, base URL, user record, members) and
  // of every value of the maps that mapping depends on.
  static std::string buildKey(const std::vector<Json>& maps, const MessageParseContext& context);
  // Appends the digest of one value.
  static void appendFingerprint(std::string& buffer, const Json& value);

  bool contains(const std::string& key) const { return _entries.contains(key); }
  size_t size() const { return _entries.size(); }

  // Maps every map, skipping (with a log line) those that cannot be mapped.
  static ParsedMessages parseUncached(const std::vector<Json>& maps, const MessageParseContext& context);
  static ParsedMessages parseUncached(std::vector<Json>&& maps, const MessageParseContext& context);

private:
  void _store(const std::string& key, const ParsedMessages& result);

  std::unordered_map<std::string, ParsedMessages> _entries;
  std::list<std::string> _order;
};

}  // namespace tamrix
