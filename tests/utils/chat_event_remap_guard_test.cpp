/*
 * Checks the rules that decide whether a message may move a chat to its sender's slot, feeding
 * small JSON texts to the guard and comparing its answers. The first test covers the whole
 * decision on a message, the second the recognition of a direct chat. The last one covers the
 * lenient readers for slot ids, flags and whole numbers, whose results explain several rows of the
 * first table.
 */
#include "utils/chat_event_remap_guard.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

Json parse(const char* text) { return Json::parse(text); }

// `currentUserId` is nullopt when the user is not known; a sender id then cannot mark the message
// as the user's own.
struct RemapCase {
  const char* name;
  const char* message;
  std::optional<int64_t> currentUserId;
  bool allowed;
};

TEST(ChatEventRemapGuard, AllowsOnlyAPlainDirectMessageFromSomeoneElse) {
  // Most refusals change one field of an otherwise acceptable direct message, so a failing row
  // points at one rule. Blank or unreadable values count as absent: a forwarded id of "x" passes
  // where 3 is refused. `type` stands in for the chat type only when `chat_type` is missing, so
  // "text" alone is refused.
  const RemapCase cases[] = {
      {"plain direct message", R"({"sender_slot_id":"AB12CD","chat_type":"direct","sender_id":5})", 9, true},
      {"nothing known passes", R"({"text":"hi"})", std::nullopt, true},
      {"own flag as a padded word", R"({"chat_type":"direct","is_mine":" YES "})", 9, false},
      {"sent-by-me in camelCase", R"({"chat_type":"direct","isSentByMe":true})", 9, false},
      {"sender id equal to the user, no flag", R"({"chat_type":"direct","sender_id":"9"})", 9, false},
      {"from_id equal to the user", R"({"from_id":9})", 9, false},
      {"sender id unknown user", R"({"chat_type":"direct","sender_id":9})", std::nullopt, true},
      {"source other than native", R"({"chat_type":"direct","source_type":"telegram"})", 9, false},
      {"native source", R"({"chat_type":"direct","source_type":" Native "})", 9, true},
      {"any subtype", R"({"chat_type":"direct","message_subtype":"call_summary"})", 9, false},
      {"blank subtype", R"({"chat_type":"direct","message_subtype":"  "})", 9, true},
      {"task entity", R"({"chat_type":"direct","entity_type":" Task "})", 9, false},
      {"imported by a connector", R"({"chat_type":"direct","importedByConnector":"1"})", 9, false},
      {"linked task", R"({"chat_type":"direct","linked_task_id":12})", 9, false},
      {"blank source reference", R"({"chat_type":"direct","source_message_ref":" "})", 9, true},
      {"forwarded from a chat", R"({"chat_type":"direct","forwarded_from_chat_id":3})", 9, false},
      {"forwarded id that is not whole", R"({"chat_type":"direct","forwarded_from_chat_id":"x"})", 9, true},
      {"group chat kind", R"({"chat_kind":"group","chat_type":"direct"})", 9, false},
      {"group chat type", R"({"chat_type":"group"})", 9, false},
      {"content type without a chat type", R"({"type":"text"})", 9, false},
      {"chat type wins over the content type", R"({"chat_type":"direct","type":"text"})", 9, true},
      {"is_group as the text 1", R"({"chat_type":"direct","is_group":"1"})", 9, false},
      {"is_group false", R"({"chat_type":"direct","is_group":false})", 9, true},
  };
  for (const RemapCase& c : cases) {
    EXPECT_EQ(ChatEventRemapGuard::shouldAllowSenderSlotChatRemap(parse(c.message), c.currentUserId), c.allowed)
        << c.name;
  }
}

TEST(ChatEventRemapGuard, TellsADirectChatByItsKindFirst) {
  // A filled `chat_kind` settles the matter even against a direct `type`; a blank one gives way to
  // the other keys. With no kind at all the chat is not taken as direct.
  const std::pair<const char*, bool> cases[] = {
      {R"({"chat_kind":"group","type":"direct"})", false},
      {R"({"chat_kind":"","base_type":"Direct"})", true},
      {R"({"chat_kind":" ","type":"group"})", false},
      {R"({"type":" DIRECT "})", true},
      {R"({"chatType":"direct"})", true},
      {R"({"title":"no kind"})", false},
  };
  for (const auto& [chat, direct] : cases) {
    EXPECT_EQ(ChatEventRemapGuard::isDirectChatCandidateForChatRemap(parse(chat)), direct) << chat;
  }
}

TEST(ChatEventRemapGuard, ReadsSlotIdsWordsAndWholeNumbersLeniently) {
  EXPECT_EQ(ChatEventRemapGuard::extractSenderSlotIdForChatRemap(parse(R"({"sender_slot_id":" ab12cd "})")),
            QStringLiteral("AB12CD"));
  // Neither the blank value nor the one-letter spare under the other key is taken as a slot id.
  EXPECT_EQ(ChatEventRemapGuard::extractSenderSlotIdForChatRemap(parse(R"({"sender_slot_id":" ","senderSlotId":"X"})")),
            std::nullopt);
  EXPECT_EQ(ChatEventRemapGuard::extractSenderSlotIdForChatRemap(parse(R"({"senderSlotId":"zz99zz"})")),
            QStringLiteral("ZZ99ZZ"));

  const Json words = parse(R"([" YES ", "No", "1", "0", "maybe", "", true, false])");
  // Pairs with `words` by position and needs an entry for each, since the loop runs to the JSON
  // array's size. Nullopt means the word was not understood, which is kept apart from a clear
  // false.
  const std::optional<bool> expected[] = {true, false, true, false, std::nullopt, std::nullopt, true, false};
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(ChatEventRemapGuard::_parseBoolValue(&words[i]), expected[i]) << words[i].dump();
  }
  // A null pointer is valid input and reads as unknown.
  EXPECT_EQ(ChatEventRemapGuard::_parseBoolValue(nullptr), std::nullopt);

  const Json numbers = parse(R"([" 42 ", "4.2", 5.0, 7, "", "-3", "x1"])");
  // Text is trimmed and may carry a sign, but must be a whole number throughout, so "4.2" and "x1"
  // fail. The JSON number 5.0 is refused as well, because it is stored as a floating-point value.
  const std::optional<int64_t> ints[] = {42, std::nullopt, std::nullopt, 7, std::nullopt, -3, std::nullopt};
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(ChatEventRemapGuard::_parseIntValue(&numbers[i]), ints[i]) << numbers[i].dump();
  }
}

}  // namespace
