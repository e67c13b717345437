// The share target sheet without its widgets, against the loopback service's chat list.
#include "features/chat_creation/controllers/share_target_sheet_state.h"

#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "utils/avatar_utils.h"

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

// Checks what the share sheet says about the things being sent and which chats it offers. The
// first test calls static helpers that need no sheet. The second serves a chat list from the
// loopback service, loads it through the loadChats source, and then reads titles, search results,
// pictures and the chosen id from that one sheet.
TEST(ShareTargetSheet, CountsTheFilesOfWhatIsSent) {
  // The Russian plural depends on the last two digits: 22 ends in 2 and takes "файла", but 112
  // ends in 12 and takes "файлов", as 11 does.
  const std::pair<int, const char*> counts[] = {{1, "1 файл"},     {3, "3 файла"},   {5, "5 файлов"},
                                                {11, "11 файлов"}, {22, "22 файла"}, {112, "112 файлов"}};
  for (const auto& [count, text] : counts) EXPECT_EQ(ShareTargetSheetState::filesCount(count), QString::fromUtf8(text));
  SharePayload payload;
  EXPECT_EQ(ShareTargetSheetState::payloadSummary(payload), QString());
  payload.text = QStringLiteral("  привет ");
  payload.files.resize(2);
  EXPECT_EQ(ShareTargetSheetState::payloadSummary(payload), QStringLiteral("Текст • 2 файла"));
}

TEST(ShareTargetSheet, OffersTheServersChatsSearchesTitlesAndReturnsTheChosenId) {
  FakeService service;
  ASSERT_TRUE(service.start());
  // Three of the four items are kept, and the bare string is dropped. The direct chat has no
  // title, so its name must come from a member.
  service.onJson("GET", "/api/v1/chat", Json::parse(R"({"chats":[
      {"id":1,"type":"direct","members":[{"user_id":7,"display_name":"Я","avatar_url":"/me.png"},
                                         {"user_id":8,"display_name":"Анна","avatar_url":"/anna.png"}]},
      {"id":"2","type":"group","title":"Иван и друзья","members":[{"display_name":"Иван"}]},
      {"id":"x","type":"channel","title":"Новости"},
      "not a chat"]})"));
  ApiService api(ApiServiceOptions{service.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
  ShareTargetSheetState::Sources sources;
  sources.loadChats = [&api] { return ChatEndpoints(api).chats(); };
  sources.apiBase = api.baseUrl();
  // User id 7 marks the first member as the user, which leaves Анна as the other side of the
  // direct chat.
  sources.currentUserId = QStringLiteral("7");
  sources.currentSlotId = QStringLiteral("AB12CD");
  ShareTargetSheetState sheet(sources);
  sheet.start();
  ASSERT_TRUE(waitUntil([&] { return !sheet.isLoading(); }));
  ASSERT_EQ(sheet.chats().size(), 3u);

  EXPECT_TRUE(sheet.setQuery(QStringLiteral("ан")));
  // setQuery() tells whether the search changed. Blanks around the same words change nothing, so
  // it returns false.
  EXPECT_FALSE(sheet.setQuery(QStringLiteral("  ан ")));
  QStringList titles;
  for (const Json& chat : sheet.filteredChats()) titles << sheet.titleOf(chat);
  // The search ignores case and matches inside words: "ан" is in "Анна" and in "Иван", but not in
  // "Новости".
  EXPECT_EQ(titles, QStringList({"Анна", "Иван и друзья"}));

  const Json direct = sheet.chats()[0];
  EXPECT_EQ(sheet.avatarUrlOf(direct), AvatarUtils::resolveUrl(QStringLiteral("/anna.png"), api.baseUrl()))
      << "the other member's picture, not the user's own";
  EXPECT_TRUE(ShareTargetSheetState::showsGroupMedals(sheet.chats()[1]));
  EXPECT_EQ(sheet.groupMembersOf(sheet.chats()[1]).at(0)["name"], "Иван");
  EXPECT_EQ(ShareTargetSheetState::chosenId(sheet.chats()[1]), 2);
  // A chat whose id is no number is listed but gives no id when chosen, while the string "2" above
  // is read as 2.
  EXPECT_FALSE(ShareTargetSheetState::chosenId(sheet.chats()[2]));
  EXPECT_TRUE(sheet.setQuery(QString()));
  EXPECT_EQ(sheet.filteredChats().size(), 3u);
}

}  // namespace
}  // namespace tamrix::testing
