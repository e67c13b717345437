#include "features/main_screen/controllers/desktop_split_view_controller.h"

#include "features/main_screen/controllers/settings_sections.h"

#include <gtest/gtest.h>

namespace {

using namespace tamrix;
using Split = DesktopSplitViewController;

struct Report {
  int64_t chatId;
  std::optional<QString> title;
};

class DesktopSplitViewTest : public ::testing::Test {
protected:
  void make(const Split::Inputs& in) {
    inputs = in;
    view = std::make_unique<Split>(in);
    QObject::connect(view.get(), &Split::selectedChatChanged, [this](int64_t id, const std::optional<QString>& title) {
      reports.push_back({id, title});
    });
  }
  Split::Inputs inputs;
  std::unique_ptr<Split> view;
  std::vector<Report> reports;
};

TEST(DesktopSplitViewRules, TitleSanitising) {
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"Чат", std::nullopt},
      {"  Личный чат ", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Групповой чат", std::nullopt},
      {"Пользователь", std::nullopt},
      {"  Anna ", QStringLiteral("  Anna ")},
      {"Чат команды", QStringLiteral("Чат команды")},
  };
  for (const auto& [title, reported] : cases)
    EXPECT_EQ(Split::sanitizeChatTitleForEmit(QString::fromUtf8(title)), reported) << title;
}

TEST(DesktopSplitViewRules, SectionFrames) {
  using F = SettingsSections::Frame;
  const std::tuple<const char*, F, const char*> cases[] = {
      {"account", F::ownHeader, "Настройки"},
      {"media_library", F::ownHeader, "Настройки"},
      {"interface", F::ownHeader, "Настройки"},
      {"about", F::titled, "О приложении"},
      {"updates", F::titled, "Проверить обновления"},
      {"storage", F::titled, "Хранилище"},
      {"bogus", F::hint, "Настройки"},
      {"", F::hint, "Настройки"},
  };
  for (const auto& [id, frame, title] : cases) {
    EXPECT_EQ(SettingsSections::frameOf(QString::fromLatin1(id)), frame) << id;
    EXPECT_EQ(SettingsSections::titleOf(QString::fromLatin1(id)), QString::fromUtf8(title)) << id;
    EXPECT_EQ(SettingsSections::fullWidth(QString::fromLatin1(id)),
              QLatin1String(id) == QLatin1String("media_library"));
  }
}

TEST_F(DesktopSplitViewTest, DetailFollowsTabSelectionAndInfo) {
  make({});
  EXPECT_EQ(view->detail(), Split::Detail::placeholder);
  ChatOpenRequest picked = ChatOpenRequest::of(5, QStringLiteral("Чат"), QStringLiteral("group"));
  picked.members = std::vector<Json>{Json{{"id", 1}}};
  picked.archived = true;
  picked.avatarUrl = QStringLiteral("https://a/1.png");
  view->open(picked);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].chatId, 5);
  EXPECT_EQ(reports[0].title, std::nullopt);
  EXPECT_EQ(view->detail(), Split::Detail::conversation);

  // The settings tab hides the conversation without losing it.
  inputs.activeTab = 3;
  view->takeInputs(inputs);
  EXPECT_EQ(view->detail(), Split::Detail::settings);
  inputs.activeTab = 2;
  view->takeInputs(inputs);
  EXPECT_EQ(view->detail(), Split::Detail::conversation);

  // The main screen handing back the pick changes nothing.
  inputs.initialChatId = 5;
  view->takeInputs(inputs);
  EXPECT_EQ(view->chatType(), QStringLiteral("group"));
  EXPECT_TRUE(view->archived());
  EXPECT_EQ(view->avatarUrl(), QStringLiteral("https://a/1.png"));

  // Info for a row, then the same chat picked again: stays open, no report.
  Split::ChatRow row;
  row.chatId = 5;
  row.title = QStringLiteral("Team");
  row.members = std::vector<Json>{Json{{"id", 2}}, Json{{"id", 3}}};
  view->onOpenChatInfo(row);
  EXPECT_EQ(view->detail(), Split::Detail::chatInfo);
  view->open(ChatOpenRequest::of(5, QStringLiteral("Team")));
  EXPECT_EQ(view->detail(), Split::Detail::chatInfo);
  EXPECT_EQ(reports.size(), 1u);
  ASSERT_TRUE(view->members());
  EXPECT_EQ(view->members()->size(), 2u);

  // A navigation to the selected chat with a new scroll target keeps the info panel.
  inputs.initialScrollTo = QStringLiteral("m-9");
  view->takeInputs(inputs);
  EXPECT_TRUE(view->chatInfoOpen());
  EXPECT_EQ(view->scrollTo(), QStringLiteral("m-9"));
  view->closeChatInfo();
  EXPECT_EQ(view->detail(), Split::Detail::conversation);
  EXPECT_EQ(view->selectedChatId(), 5);

  // A contact picked while info is open shows its conversation.
  view->onOpenChatInfo(row);
  view->open(ChatOpenRequest::of(8, QStringLiteral("  Anna ")));
  EXPECT_EQ(view->detail(), Split::Detail::conversation);
  EXPECT_EQ(reports.back().title, QStringLiteral("  Anna "));
  EXPECT_EQ(view->chatType(), std::nullopt);
}

TEST_F(DesktopSplitViewTest, NavigationToAnotherChatReplacesTheSelection) {
  Split::Inputs in;
  in.initialChatId = 1;
  make(in);
  view->onConversationInfoRequested(QStringLiteral("https://a/old.png"));
  EXPECT_TRUE(view->chatInfoOpen());

  inputs.initialChatId = 2;
  inputs.initialChatTitle = QStringLiteral("Bob");
  inputs.initialScrollTo = QStringLiteral("m-1");
  inputs.initialChatExtra = Json{{"members", Json::array({Json{{"id", 7}}, 5})},
                                 {"source_type", "channel"},
                                 {"sync_status", 3},
                                 {"back_to_root_on_pop", "true"}};
  inputs.extraIdentity = 1;
  view->takeInputs(inputs);
  EXPECT_EQ(view->selectedChatId(), 2);
  EXPECT_FALSE(view->chatInfoOpen());
  EXPECT_EQ(view->avatarUrl(), std::nullopt);
  const ChatOpenRequest conversation = view->conversationRequest();
  EXPECT_EQ(conversation.scrollTo, QStringLiteral("m-1"));
  EXPECT_EQ(conversation.sourceType, QStringLiteral("channel"));
  EXPECT_EQ(conversation.syncStatus, QStringLiteral("3"));
  EXPECT_EQ(conversation.sourceRef, std::nullopt);
  // Only the truth value true asks to go back to the root.
  EXPECT_FALSE(conversation.backToRoot);
  ASSERT_TRUE(conversation.members);
  EXPECT_EQ(conversation.members->size(), 1u);
  // Outside navigations are not picks: no report.
  EXPECT_TRUE(reports.empty());

  // A chat the program opened by itself comes as its request, which the pane shows as it is:
  // nothing of it is read back from a location or a map.
  ChatOpenRequest typed = ChatOpenRequest::of(3, QStringLiteral("Команда"), QStringLiteral("group"));
  typed.members = std::vector<Json>{Json{{"slot_id", "AB12"}}, Json{{"slot_id", "CD34"}}};
  typed.avatarUrl = QStringLiteral("https://a/3.png");
  typed.scrollTo = QStringLiteral("m-9");
  inputs.initialChatId = 3;
  inputs.initialChatTitle = QStringLiteral("Команда");
  inputs.initialChatType = QStringLiteral("group");
  inputs.initialScrollTo = QStringLiteral("m-9");
  inputs.initialChatExtra = Json();
  inputs.initialChat = typed;
  inputs.extraIdentity = 2;
  view->takeInputs(inputs);
  EXPECT_EQ(view->selectedChatId(), 3);
  EXPECT_EQ(view->conversationRequest(), typed);
  // A request of another chat than the location's is not taken for it.
  inputs.initialChatId = 4;
  inputs.extraIdentity = 3;
  view->takeInputs(inputs);
  EXPECT_EQ(view->selectedChatId(), 4);
  EXPECT_EQ(view->conversationRequest().members, std::nullopt);
  inputs.initialChat.reset();
  EXPECT_TRUE(reports.empty());

  // The settings section follows the main screen over a pick in the list.
  view->onSettingsSectionSelected(QStringLiteral("about"));
  EXPECT_EQ(view->settingsSection(), QStringLiteral("about"));
  inputs.settingsSection = QStringLiteral("updates");
  view->takeInputs(inputs);
  EXPECT_EQ(view->settingsSection(), QStringLiteral("updates"));
}

}  // namespace
