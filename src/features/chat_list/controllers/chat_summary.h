#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

// What a chat list row keeps of its chat's map besides what it shows: the fields the rows, the
// menus and the share and open rules read, parsed once when the row is built. Copies of a row
// (the search rows) share the member list instead of copying it.
class ChatSummary {
public:
  ChatSummary() = default;
  static ChatSummary fromMap(const Json& chat);

  // The map's own "title", when it has one (the row's title may be a name found elsewhere).
  std::optional<QString> title;
  // "avatar_url", else "avatarUrl", in its text form.
  std::optional<QString> avatarUrl;
  // "source_type" as written (empty without one) and "source_ref" of an external channel.
  QString sourceType;
  std::optional<QString> sourceRef;
  // The time of the last message, else of the last update.
  std::optional<QDateTime> activity;
  // "updated_at", else "last_message_at", as written: a change of it is a change of the row.
  QString changeStamp;

  // The "members" list as the map holds it; null without a list.
  const std::vector<Json>* members() const { return _members.get(); }
  void setMembers(std::optional<std::vector<Json>> members);
  // The members as a JSON list, null without one.
  Json membersJson() const;

  bool operator==(const ChatSummary& other) const;

private:
  std::shared_ptr<const std::vector<Json>> _members;
};

}  // namespace tamrix
