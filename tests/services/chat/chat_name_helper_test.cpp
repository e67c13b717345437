/*
 * Checks how a display name is chosen for a participant, a message sender, the current user and a
 * chat title. Names come from a contacts map keyed by upper-case slot id or by user id, then from
 * names remembered in the local cache, then from the payload, with ids and default words as the
 * last resort. Resolving a name also writes to that cache, so the order of calls within a test can
 * matter. The fixture installs a cache for the tests that look into it; the plain tests do without
 * one.
 */
#include "services/chat/chat_name_helper.h"

#include "config/deployment_settings.h"
#include "services/storage/local_cache_fixture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The id doubles as the slot id. A name of nullopt and an empty name are different cases:
// buildContactsMap treats them differently below.
Contact contact(const char* id, std::optional<int64_t> userId, std::optional<QString> name) {
  Contact c;
  c.id = QString::fromUtf8(id);
  c.userId = userId;
  c.displayName = std::move(name);
  return c;
}

// The names cache lives in the active account's local store.
class ChatNameHelperTest : public ::testing::Test {
protected:
  void SetUp() override {
    fixture.markPerSlot();
    // The helper's static functions take no cache argument, so the fixture's cache has to be
    // installed as the shared instance before they run.
    LocalCacheService::setInstance(&fixture.start(QStringLiteral("ME0001")));
  }
  // Clears the shared pointer before the fixture, which owns the cache, is destroyed; otherwise it
  // would dangle into the next test.
  void TearDown() override { LocalCacheService::setInstance(nullptr); }
  LocalCacheService& cache() { return *fixture.cache; }

  LocalCacheFixture fixture;
};

// The rows share one cache and run in order, and the checks after the loop read what they left
// there. Moving a row can change those results.
TEST_F(ChatNameHelperTest, WeighsContactsThenRememberedNamesThenThePayloadThenIds) {
  // Slot keys are in upper case, which is why the row asking for `ab12cd` finds Анна under AB12CD.
  // User ids are plain strings in the same map.
  const ChatNameHelper::ContactsMap contacts{{"AB12CD", "Анна"}, {"77", "По номеру"}, {"ZZ99ZZ", "Зоя"}};
  // CD34EF is in the cache but not in the map, so its row can get this name only from the
  // remembered ones.
  cache().cacheDisplayName(QStringLiteral("CD34EF"), QStringLiteral("Запомненный"));
  // The domain is put in upper case to show that placeholder addresses are recognised whatever
  // their case.
  const QString domainName = QStringLiteral("x1@") + DeploymentSettings::current().placeholderAccountDomain.toUpper();

  struct Case {
    const char* name;
    std::optional<QString> candidate;
    const ChatNameHelper::ContactsMap* map;
    std::optional<QString> slot;
    std::optional<QString> user;
    QString expected;
  };
  // Input is trimmed before it is used: ` 77 ` finds the contact 77, and ` UNKNOWN ` counts as a
  // generic word. A slot id may be shown as a last resort, but a user id is not: the row with 501
  // ends at the default.
  const Case cases[] = {
      {"contact by slot beats the payload", QStringLiteral("Payload"), &contacts, QStringLiteral("ab12cd"),
       QStringLiteral("77"), QStringLiteral("Анна")},
      {"contact by user id when the slot is unknown", QStringLiteral("Payload"), &contacts, QStringLiteral("QQ11QQ"),
       QStringLiteral(" 77 "), QStringLiteral("По номеру")},
      {"remembered name beats the payload", QStringLiteral("Payload"), &contacts, QStringLiteral("CD34EF"),
       std::nullopt, QStringLiteral("Запомненный")},
      {"payload name, trimmed", QStringLiteral("  Борис "), nullptr, QStringLiteral("BB22BB"), std::nullopt,
       QStringLiteral("Борис")},
      {"generic name falls to the slot", QStringLiteral(" UNKNOWN "), nullptr, QStringLiteral("CC33CC"), std::nullopt,
       QStringLiteral("CC33CC")},
      {"caller placeholder falls to the default", QStringLiteral("входящий звонок"), nullptr, std::nullopt,
       std::nullopt, QStringLiteral("Пользователь")},
      {"placeholder address is never shown", domainName, nullptr, std::nullopt, QStringLiteral("501"),
       QStringLiteral("Пользователь")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ChatNameHelper::resolveParticipantName(c.candidate, c.map, QStringLiteral("Пользователь"), c.slot, c.user),
        c.expected)
        << c.name;
  }
  // Useful payload names were remembered; the useless ones were not.
  EXPECT_EQ(cache().getDisplayNameByAnyId(QStringLiteral("BB22BB"), std::nullopt), QStringLiteral("Борис"));
  // CC33CC was shown as its own name, but that fallback must not be stored, or it would later pass
  // for a remembered name and beat a real one from the payload.
  EXPECT_EQ(cache().getDisplayNameByAnyId(QStringLiteral("CC33CC"), std::nullopt), std::nullopt);
  // Neither the placeholder address nor the default word shown for 501 may be remembered.
  EXPECT_EQ(cache().getDisplayNameByAnyId(std::nullopt, QStringLiteral("501")), std::nullopt);
  // A contact entry is remembered too, under the slot and the user id (the later lookup's entry
  // is the one the user id keeps).
  EXPECT_EQ(cache().getDisplayNameByAnyId(QStringLiteral("AB12CD"), std::nullopt), QStringLiteral("Анна"));
  // The first row stored Анна under 77 and the second replaced it, so the last write wins.
  EXPECT_EQ(cache().getDisplayNameByAnyId(std::nullopt, QStringLiteral("77")), QStringLiteral("По номеру"));
}

// The payload name is free text chosen by the sender, so matching it against slot keys would let
// someone take on a contact's name by calling themselves `qw12er`.
TEST_F(ChatNameHelperTest, ASenderIsLookedUpByItsServerSlotThenItsIdNeverByItsName) {
  const ChatNameHelper::ContactsMap contacts{{"QW12ER", "Контакт по слоту"}, {"42", "По id"}};
  // A display name equal to a contact's slot id does not borrow that contact's name.
  EXPECT_EQ(ChatNameHelper::resolveMessageSenderName(&contacts, Json::object(), 42, QStringLiteral("qw12er")),
            QStringLiteral("По id"));
  // User 7 is no contact and no slot was sent, so the payload name is shown as it stands, even
  // though it looks like a known slot.
  EXPECT_EQ(ChatNameHelper::resolveMessageSenderName(&contacts, Json::object(), 7, QStringLiteral("qw12er")),
            QStringLiteral("qw12er"));
  // With the slot in the message itself, the same text in any case does find the contact, and it
  // beats the payload name.
  EXPECT_EQ(ChatNameHelper::resolveMessageSenderName(&contacts, Json{{"sender_slot_id", "qw12er"}}, 7,
                                                     QStringLiteral("Анна")),
            QStringLiteral("Контакт по слоту"));
  // Both spellings of the slot key are read. NONE01 is not in the map, so the search goes on to
  // user id 42.
  EXPECT_EQ(ChatNameHelper::resolveMessageSenderName(&contacts, Json{{"senderSlotId", "NONE01"}}, 42,
                                                     QStringLiteral("qw12er")),
            QStringLiteral("По id"));
  // A null map is allowed, and a blank name counts as none, which leaves the default word.
  EXPECT_EQ(ChatNameHelper::resolveMessageSenderName(nullptr, Json::object(), 5, QStringLiteral("  ")),
            QStringLiteral("Пользователь"));
}

TEST(ChatNameHelper, CurrentUserNameAndUsefulNames) {
  // A blank display_name doesn't stop the search: the username is taken next, trimmed.
  EXPECT_EQ(ChatNameHelper::resolveCurrentUserName(Json{{"display_name", "  "}, {"username", " anna "}}),
            QStringLiteral("anna"));
  EXPECT_EQ(ChatNameHelper::resolveCurrentUserName(nullptr), QStringLiteral("Я"));
  // Generic words are matched after trimming and without regard to case, against the whole name:
  // `я` is useless, while `Яна` below is a real name.
  for (const char* useless : {"", "  ", " пользователь ", "Групповой чат", "ЗВОНОК", "я", "Неизвестный",
                              "Входящий вызов", "новое сообщение"}) {
    EXPECT_FALSE(ChatNameHelper::_isUsefulDisplayName(QString::fromUtf8(useless))) << useless;
  }
  EXPECT_TRUE(ChatNameHelper::_isUsefulDisplayName(QStringLiteral("Яна")));
  // An address is a useful name in itself; the ones rejected earlier are those at the placeholder
  // domain.
  EXPECT_TRUE(ChatNameHelper::_isUsefulDisplayName(QStringLiteral("anna@example.org")));
}

TEST(ChatNameHelper, ChatTitles) {
  const ChatNameHelper::ContactsMap contacts{{"AA11AA", "Контакт А"}, {"12", "Контакт 12"}};
  struct Case {
    const char* name;
    const char* chat;
    QString expected;
  };
  // The viewer is user 1 with slot me0001 and is left out of the title unless a direct chat holds
  // nobody else. Members name their ids in several ways (user_id or id, slot_id or slotId), and
  // ids may be numbers or strings. In the group of five others the viewer is dropped first, then
  // three names are taken, so Г and Д don't appear.
  const Case cases[] = {
      {"direct ignores its title", R"({"type":"direct","title":"T","members":[
         {"user_id":1,"slot_id":"ME0001","display_name":"Я сам"},{"user_id":5,"display_name":"Ева"}]})",
       QStringLiteral("Ева")},
      {"direct: contact by slot", R"({"type":"direct","members":[{"user_id":1},{"user_id":2,"slotId":"aa11aa"}]})",
       QStringLiteral("Контакт А")},
      {"direct: contact by user id", R"({"type":"direct","members":[{"id":12,"display_name":"X"}]})",
       QStringLiteral("Контакт 12")},
      {"direct: only the user", R"({"type":"direct","members":[{"user_id":1,"display_name":"Я сам"}]})",
       QStringLiteral("Я сам")},
      {"direct: slot trimmed", R"({"type":"direct","members":[{"user_id":9,"slot_id":" SL0T01 "}]})",
       QStringLiteral("SL0T01")},
      {"direct without members", R"({"type":"direct"})", QStringLiteral("Личный чат")},
      {"direct nameless", R"({"type":"direct","members":[{"user_id":9}]})", QStringLiteral("Пользователь")},
      {"group keeps its title as it stands", R"({"type":"group","title":" Команда "})", QStringLiteral(" Команда ")},
      {"untyped group without members", R"({"title":"  "})", QStringLiteral("Групповой чат")},
      {"group of five others: the first three", R"({"type":"group","members":[
         {"user_id":1},{"user_id":2,"name":"Б"},{"user_id":3,"display_name":"В"},{"user_id":12},
         {"user_id":4,"name":"Г"},{"user_id":5,"name":"Д"}]})",
       QStringLiteral("Б, В, Контакт 12")},
      {"group member by slot, then the user id", R"({"type":"group","members":[{"slot_id":"x"},{"user_id":"ab"}]})",
       QStringLiteral("x, AB")},
      {"group of only the user", R"({"type":"group","members":[{"user_id":1}]})", QStringLiteral("Групповой чат")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ChatNameHelper::getChatTitle(Json::parse(c.chat), QStringLiteral("1"), QStringLiteral("me0001"), &contacts),
        c.expected)
        << c.name;
  }
}

TEST_F(ChatNameHelperTest, ContactsMapAndMembersNeverReplaceContacts) {
  // Three kinds of contact: a name to trim, an empty name and no name at all.
  const std::vector<Contact> contacts{contact("ab12cd", 7, QStringLiteral(" Анна ")),
                                      contact("EMPTY1", 8, QStringLiteral("")), contact("NONAME", std::nullopt, {})};
  const ChatNameHelper::ContactsMap map = ChatNameHelper::buildContactsMap(contacts);
  // The first contact is entered twice, under its slot and its user id. The empty name drops its
  // contact entirely, so there is no key 8, while the missing name falls back to the contact's id.
  EXPECT_EQ(map, (ChatNameHelper::ContactsMap{{"AB12CD", "Анна"}, {"7", "Анна"}, {"NONAME", "NONAME"}}));
  // Building the map also fills the cache, under the user id as well.
  EXPECT_EQ(cache().getDisplayNameByAnyId(std::nullopt, QStringLiteral("7")), QStringLiteral("Анна"));

  // The first member clashes with a contact on both keys, the second has no name, the third has a
  // blank one, and the last is no object and has to be skipped.
  const Json members = Json::parse(R"([{"slot_id":"AB12CD","user_id":7,"display_name":"Чужое имя"},
    {"slotId":" cd34ef ","id":9},{"user_id":10,"name":"  "},"not a map"])");
  const ChatNameHelper::ContactsMap augmented = ChatNameHelper::augmentContactsMapWithMembers(map, members);
  EXPECT_EQ(augmented.value("AB12CD"), QStringLiteral("Анна"));
  // The key is trimmed and put in upper case, while the name shown is the slot as sent, only
  // trimmed.
  EXPECT_EQ(augmented.value("CD34EF"), QStringLiteral("cd34ef"));
  EXPECT_EQ(augmented.value("9"), QStringLiteral("cd34ef"));
  // With neither a slot nor a usable name, the user id becomes the name.
  EXPECT_EQ(augmented.value("10"), QStringLiteral("10"));
  EXPECT_EQ(ChatNameHelper::augmentContactsMapWithMembers(map, Json::array()), map);
  // One chat's own map says what the augmented one says under the members' keys, and holds no other.
  EXPECT_EQ(ChatNameHelper::contactsMapForMembers(map, members),
            (ChatNameHelper::ContactsMap{
                {"AB12CD", "Анна"}, {"7", "Анна"}, {"CD34EF", "cd34ef"}, {"9", "cd34ef"}, {"10", "10"}}));
  // No members means an empty map, unlike augmenting, which hands back all the contacts.
  EXPECT_TRUE(ChatNameHelper::contactsMapForMembers(map, Json::array()).isEmpty());
}

TEST_F(ChatNameHelperTest, AsyncResolutionAnswersWithoutContactsWhenLoadingFails) {
  // Starts the coroutine and returns `out` without waiting. That works because a QCoro task starts
  // at once and these loaders finish without suspending; a loader that really waited would resume
  // after `out` is gone.
  auto run = [](ChatNameHelper::ContactsLoader loader) {
    QString out;
    // The loader comes in as a parameter rather than a capture, so it lives in the coroutine's own
    // frame and not in the temporary lambda.
    [](ChatNameHelper::ContactsLoader l, QString& into) -> QCoro::Task<void> {
      into = co_await ChatNameHelper::resolveParticipantNameAsync(QStringLiteral("Запасное"), std::move(l),
                                                                  QStringLiteral("unknown"), QStringLiteral("3"),
                                                                  QStringLiteral("SL0T03"));
    }(std::move(loader), out);
    return out;
  };
  EXPECT_EQ(run([]() -> QCoro::Task<std::vector<Contact>> {
              throw std::runtime_error("offline");
              // Not reached, but the co_return makes this lambda a coroutine, so the exception is
              // kept in the task and comes out when it is awaited, not when the loader is called.
              co_return std::vector<Contact>{};
            }),
            QStringLiteral("SL0T03"));
  // With the contact loaded, its name wins; above, `unknown` was a generic name, so the slot was
  // all that remained.
  EXPECT_EQ(run([]() -> QCoro::Task<std::vector<Contact>> {
              co_return std::vector<Contact>{contact("SL0T03", 3, QStringLiteral("Из книги"))};
            }),
            QStringLiteral("Из книги"));
}

}  // namespace
