// The rules of group management: both rights, the actions sheet, the members' rows, the contacts
// that may be added, the rename decision and the photo's address.
#include "features/conversation/screen_state/conversation_group_rules.h"

#include "services/urls/file_url_resolver.h"

#include <gtest/gtest.h>

namespace conversation_group_rules_test {

using namespace tamrix;

namespace {

// Every element is itself an object, so even a single member gives an array with one entry, which
// is the shape the rules read.
Json members(std::initializer_list<Json> list) { return Json(list); }

// Rows are filled by position, so the field order is part of the table. The last two booleans are
// the expected answers of two different rules and may differ, as they do for an owner.
struct RightsCase {
  const char* name;
  // nullopt stands for a signed-in user who is not known yet. Neither right is given then, even
  // when the list holds an admin.
  std::optional<int64_t> me;
  Json members;
  std::optional<int64_t> createdBy;
  // Expected result of canManageGroup, the wider right: creator, admin or owner.
  bool photo;
  // Expected result of canManageMembers, the narrower right: creator or admin, but not an owner
  // who did not create the group.
  bool manage;
};

// The role is read from the entry whose id matches the signed-in user, never from a neighbour:
// with user 8 as admin and user 7 without a role, user 7 gets nothing. The id may be a number or
// text, under user_id or id, while the role must match exactly, so "Admin" gives no right.
TEST(ConversationGroupRules, BothRightsFollowCreatorAndRole) {
  const std::vector<RightsCase> cases = {
      {"creator without role", 7, members({{{"user_id", 7}}}), 7, true, true},
      {"admin", 7, members({{{"user_id", 7}, {"role", "admin"}}}), 1, true, true},
      {"owner who is not the creator", 7, members({{{"user_id", 7}, {"role", "owner"}}}), 1, true, false},
      {"plain member", 7, members({{{"user_id", 7}, {"role", "member"}}}), 1, false, false},
      {"no role, creator unknown", 7, members({{{"user_id", 7}}}), std::nullopt, false, false},
      {"user id as text", 7, members({{{"user_id", "7"}, {"role", "admin"}}}), std::nullopt, true, true},
      {"id in place of user_id", 7, members({{{"id", 7}, {"role", "owner"}}}), std::nullopt, true, false},
      {"role of another member", 7, members({{{"user_id", 8}, {"role", "admin"}}, {{"user_id", 7}}}), 1, false, false},
      {"signed-in user unknown", std::nullopt, members({{{"user_id", 7}, {"role", "admin"}}}), 7, false, false},
      {"role is case-exact", 7, members({{{"user_id", 7}, {"role", "Admin"}}}), 1, false, false},
  };
  // Both rules run on the same input, so a change that widens one of them by accident shows up
  // beside the other.
  for (const auto& c : cases) {
    EXPECT_EQ(ConversationGroupRules::canManageGroup(c.me, c.members, c.createdBy), c.photo) << c.name;
    EXPECT_EQ(ConversationGroupRules::canManageMembers(c.me, c.members, c.createdBy), c.manage) << c.name;
  }
}

// Folds text, order and the acts flag into one list, so a single comparison covers the whole
// sheet. A row that does not act gets the suffix " [closes]".
QStringList labels(const std::vector<GroupActionRow>& rows) {
  QStringList out;
  for (const auto& row : rows) out << row.label + (row.acts ? QString() : QStringLiteral(" [closes]"));
  return out;
}

// The first two flags must both be true for the task row. The third adds the chat properties row,
// the fourth is the right to change the photo, and the fifth tells whether a photo exists.
TEST(ConversationGroupRules, ActionsSheetRowsByRightPhotoAndKind) {
  EXPECT_EQ(labels(ConversationGroupRules::actionsSheet(false, true, true, true, true)),
            QStringList({"Свойства чата", "Участники", "Переименовать", "Фото группы", "Удалить фото"}));
  // Without the right the photo rows stay visible, but their label says so and they do not act.
  // Renaming is not bound to this flag.
  EXPECT_EQ(labels(ConversationGroupRules::actionsSheet(false, true, false, false, true)),
            QStringList({"Участники", "Переименовать", "Фото группы (только админ) [closes]",
                         "Удалить фото (только админ) [closes]"}));
  // Without a photo there is nothing to remove.
  EXPECT_EQ(labels(ConversationGroupRules::actionsSheet(false, false, false, true, false)),
            QStringList({"Участники", "Переименовать", "Фото группы"}));
  // The task row: a task chat with the task sheet at hand, first.
  EXPECT_EQ(ConversationGroupRules::actionsSheet(true, true, false, true, false).front().label,
            QStringLiteral("Добавить задачу"));
  // Either of the two task flags alone leaves the participants row first, here and in the next
  // check.
  EXPECT_EQ(ConversationGroupRules::actionsSheet(true, false, false, true, false).front().label,
            QStringLiteral("Участники"));
  EXPECT_EQ(ConversationGroupRules::actionsSheet(false, true, false, true, false).front().label,
            QStringLiteral("Участники"));
}

struct NameCase {
  const char* name;
  Json member;
  QString shown;
  QString subtitle;
};

// The name falls through contacts, display_name, name, slot id, "user-" with the user id, and at
// last a fixed word. The subtitle joins the slot id and the admin mark with a dot, and leaves the
// dot out when one of them is missing.
TEST(ConversationGroupRules, MemberRowsNameSubtitleAndOnline) {
  // Keyed by slot id. Only the row with KNOWN1 finds an entry, so the other rows show the names
  // from the member data.
  ChatNameHelper::ContactsMap contacts{{QStringLiteral("KNOWN1"), QStringLiteral("Из контактов")}};
  const std::vector<NameCase> cases = {
      {"display name", {{"user_id", 5}, {"slot_id", "AAA111"}, {"display_name", "Anna"}}, "Anna", "AAA111"},
      {"name when no display name", {{"user_id", 5}, {"slot_id", "AAA111"}, {"name", "Boris"}}, "Boris", "AAA111"},
      {"contacts win", {{"user_id", 5}, {"slot_id", "KNOWN1"}, {"display_name", "Server"}}, "Из контактов", "KNOWN1"},
      {"slot id when nameless", {{"user_id", 5}, {"slot_id", "AAA111"}}, "AAA111", "AAA111"},
      {"user id when no slot", {{"user_id", 5}}, "user-5", ""},
      {"nothing at all", {{"role", "member"}}, "Пользователь", ""},
      {"admin mark",
       {{"user_id", 5}, {"slot_id", "AAA111"}, {"display_name", "Anna"}, {"role", "admin"}},
       "Anna",
       "AAA111 • админ"},
      {"admin without slot", {{"user_id", 5}, {"display_name", "Anna"}, {"role", "admin"}}, "Anna", "админ"},
  };
  for (const auto& c : cases) {
    const auto rows = ConversationGroupRules::memberRows(Json::array({c.member}), 1, false, &contacts);
    // Has to stop the test on a wrong size, because rows[0] is read right after it.
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].name, c.shown) << c.name;
    EXPECT_EQ(rows[0].subtitle, c.subtitle) << c.name;
  }
  // Presence has three states: a boolean is taken as it is, a value of another type such as "yes"
  // counts as offline, and a missing key stays unknown instead of turning into offline.
  const auto rows = ConversationGroupRules::memberRows(
      Json::array({Json{{"user_id", 1}, {"is_online", true}}, Json{{"user_id", 2}, {"is_online", "yes"}},
                   Json{{"user_id", 3}}}),
      1, true, nullptr);
  EXPECT_EQ(rows[0].online, true);
  EXPECT_EQ(rows[1].online, false);
  EXPECT_EQ(rows[2].online, std::nullopt);
}

TEST(ConversationGroupRules, RemoveButtonOnlyForOthersWithUserIdWithTheRight) {
  // Four entries in turn: the account itself, another member, one without a user id and one whose
  // id is not a number. Only the second can be removed.
  const Json list = Json::array({Json{{"user_id", 1}, {"slot_id", "ME0001"}}, Json{{"user_id", 2}, {"slot_id", "B"}},
                                 Json{{"slot_id", "NOID01"}}, Json{{"user_id", "x"}, {"slot_id", "BAD"}}});
  std::vector<bool> removable;
  for (const auto& row : ConversationGroupRules::memberRows(list, 1, true, nullptr)) removable.push_back(row.removable);
  EXPECT_EQ(removable, (std::vector<bool>{false, true, false, false}));
  // Without the right no row gets the button, not even the one that had it above.
  for (const auto& row : ConversationGroupRules::memberRows(list, 1, false, nullptr)) EXPECT_FALSE(row.removable);
  // Order as the controller holds them.
  EXPECT_EQ(ConversationGroupRules::memberRows(list, 1, true, nullptr)[1].userId, 2);
}

// Slot ids are trimmed and compared without regard to case on both sides, so the member " aaa111 "
// hides the contact "AAA111". The member list may spell the key slot_id or slotId.
TEST(ConversationGroupRules, AddCandidatesLeaveOutMembersAndEmptySlots) {
  const Json memberList = Json::array({Json{{"slot_id", " aaa111 "}}, Json{{"slotId", "BBB222"}}});
  // The last entry is a plain string and must be skipped without failing the rest of the list.
  const Json contacts = Json::array({Json{{"slot_id", "AAA111"}, {"display_name", "In group"}},
                                     Json{{"slot_id", "bbb222 "}, {"name", "Also in group"}},
                                     Json{{"slot_id", "  "}, {"name", "No slot"}}, Json{{"name", "Missing slot"}},
                                     Json{{"slot_id", "ccc333"}, {"display_name", ""}, {"name", "Carl"}},
                                     Json{{"slot_id", "ddd444"}}, "not a map"});
  const auto candidates = ConversationGroupRules::addCandidates(contacts, memberList);
  ASSERT_EQ(candidates.size(), 2u);
  // The first field is the normalised slot id, the last keeps the contact's own spelling. The
  // empty display_name does not count, so name is used.
  EXPECT_EQ(candidates[0], (GroupAddCandidate{"CCC333", "Carl", "ccc333"}));
  EXPECT_EQ(candidates[1], (GroupAddCandidate{"DDD444", "ddd444", "ddd444"}));
  // A null contact list gives no candidates and does not throw.
  EXPECT_TRUE(ConversationGroupRules::addCandidates(Json(), memberList).empty());
}

// AAA111 is ticked, unticked and ticked again. Unticking drops its place, so it comes back at the
// end: CCC333, BBB222, AAA111.
TEST(ConversationGroupRules, AddSelectionKeepsTickingOrder) {
  GroupAddSelection selection;
  EXPECT_FALSE(selection.canSubmit());
  selection.toggle("CCC333");
  selection.toggle("AAA111");
  selection.toggle("BBB222");
  selection.toggle("AAA111");
  selection.toggle("AAA111");
  EXPECT_EQ(selection.slotIds(), (std::vector<QString>{"CCC333", "BBB222", "AAA111"}));
  EXPECT_TRUE(selection.isSelected("BBB222"));
  EXPECT_EQ(selection.count(), 3);
}

// The input is trimmed before it is compared with the current title. nullopt means there is
// nothing to send, either because the title is blank or because it is unchanged.
TEST(ConversationGroupRules, RenameSendsOnlyANewTrimmedTitle) {
  EXPECT_EQ(ConversationGroupRules::renameTarget("  Новое  ", "Старое"), QStringLiteral("Новое"));
  EXPECT_EQ(ConversationGroupRules::renameTarget("  Старое ", "Старое"), std::nullopt);
  EXPECT_EQ(ConversationGroupRules::renameTarget("   ", "Старое"), std::nullopt);
  EXPECT_EQ(ConversationGroupRules::removeMemberQuestion("Anna"), QStringLiteral("Удалить \"Anna\" из группы?"));
}

// An explicit URL wins over the id, and the id serves only when no URL is given. A blank value
// counts as missing, and a reply without a usable file object gives an empty address.
TEST(ConversationGroupRules, UploadedPhotoAddress) {
  // The base carries the path /api/v1, yet "/uploads/a.jpg" resolves against the host alone, while
  // an address built from an id keeps the API path.
  const FileUrlResolver resolver(QStringLiteral("https://host.example/api/v1"));
  const std::vector<std::pair<Json, QString>> cases = {
      {Json{{"file", {{"id", "42"}}}}, "https://host.example/api/v1/files/42/download"},
      {Json{{"file", {{"_id", 43}}}}, "https://host.example/api/v1/files/43/download"},
      {Json{{"file", {{"public_url", "/uploads/a.jpg"}, {"id", "42"}}}}, "https://host.example/uploads/a.jpg"},
      {Json{{"file", {{"publicUrl", "https://cdn.example/b.jpg"}}}}, "https://cdn.example/b.jpg"},
      {Json{{"file", {{"url", " /api/v1/files/9/download "}}}}, "https://host.example/api/v1/files/9/download"},
      {Json{{"file", {{"url", ""}, {"id", " "}}}}, ""},
      {Json{{"ok", true}}, ""},
      {Json{{"file", "42"}}, ""},
  };
  for (const auto& [reply, url] : cases)
    EXPECT_EQ(ConversationGroupRules::uploadedAvatarUrl(reply, resolver), url) << reply.dump();
}

}  // namespace

}  // namespace conversation_group_rules_test
