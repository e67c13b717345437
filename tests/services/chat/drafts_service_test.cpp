// Drafts in the preference `chat_drafts_<slot>`, read back through a new instance each time: one
// account's drafts are never another's and go with its account.
#include "services/chat/drafts_service.h"

#include "core/clock.h"
#include "core/json.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/crypto/key_cache_scope.h"
#include "services/storage/secure_storage_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

const QString kSlot = QStringLiteral("ab12cd");

// Drafts are written through one service object and mostly read through another, so a passing read
// shows that the text reached the preferences and not just memory.
class Drafts : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  // A missing preference reads as JSON null, which keeps it distinct from an empty object. The
  // result is dereferenced unchecked, so call this only when the stored text is valid JSON.
  Json stored(const QString& slot = kSlot) const {
    return *parseJson(prefs->getString(DraftsService::preferenceKey(slot)).value_or("null").toUtf8());
  }
  // Returns a new instance on each call; nullopt stands for being signed out.
  DraftsService drafts(std::optional<QString> slot = kSlot) { return DraftsService(*prefs, clock, slot); }

  // Declared before `prefs` so that the directory outlives the preferences opened in it.
  tamrix::testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
};

TEST_F(Drafts, ADraftKeepsItsSpacesAndABlankOneRemovesIt) {
  DraftsService mine = drafts();
  mine.saveDraft(5, "  привет, мир  ");
  mine.saveDraft(6, "второй");
  EXPECT_EQ(drafts().getDraft(5), "  привет, мир  ");
  const Json five = stored()["5"];
  EXPECT_EQ(five["text"], "  привет, мир  ");
  EXPECT_TRUE(QDateTime::fromString(toQString(five["timestamp"].get<std::string>()), Qt::ISODateWithMs).isValid());

  // Text of spaces, newlines and tabs alone counts as blank: saving it deletes the entry rather
  // than storing an empty draft.
  mine.saveDraft(5, " \n\t ");
  EXPECT_EQ(mine.getDraft(5), std::nullopt);
  EXPECT_FALSE(stored().contains("5"));
  mine.clearDraft(6);
  // Clearing the last draft leaves an empty object behind; a removed key would read as null here.
  EXPECT_EQ(stored(), Json::object());
  EXPECT_EQ(mine.getDraft(404), std::nullopt);
}

TEST_F(Drafts, AStoredValueThatIsNoObjectGivesNoDraftAndBecomesOneOnSave) {
  const QString key = DraftsService::preferenceKey(kSlot);
  // An array, text that is no JSON, and an object whose entry is a string instead of a record:
  // each has to read as no draft, without throwing.
  for (const char* raw : {R"([{"text":"x"}])", "not json", R"({"5":"plain text"})"}) {
    SCOPED_TRACE(raw);
    prefs->setString(key, raw);
    EXPECT_EQ(drafts().getDraft(5), std::nullopt);
  }
  prefs->setString(key, R"([{"text":"x"}])");
  drafts().saveDraft(7, "новый");
  ASSERT_TRUE(stored().is_object());
  // The old array is replaced, not merged, so the new draft is the only entry.
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()["7"]["text"], "новый");
}

TEST_F(Drafts, EachAccountHasItsOwnAndARemovedAccountsDraftsGo) {
  // Drafts kept for every account together by an older version: nobody's, so none is shown.
  prefs->setString(DraftsService::kSharedPreference, R"({"5":{"text":"чей-то","timestamp":""}})");
  // Any account's save is enough to drop the shared preference, and its chat 5 must not be carried
  // over into that account.
  drafts(QStringLiteral("other1")).saveDraft(5, "план другого аккаунта");
  EXPECT_FALSE(prefs->containsKey(DraftsService::kSharedPreference));
  EXPECT_EQ(drafts().getDraft(5), std::nullopt) << "the same chat id in another account";
  drafts().saveDraft(5, "мой черновик");
  EXPECT_EQ(drafts(QStringLiteral("other1")).getDraft(5), "план другого аккаунта");
  EXPECT_EQ(drafts().getDraft(5), "мой черновик");

  // Signed out, nothing is kept or shown.
  drafts(std::nullopt).saveDraft(9, "ничей");
  EXPECT_EQ(drafts(std::nullopt).getDraft(5), std::nullopt);
  EXPECT_EQ(drafts(std::nullopt).getDraft(9), std::nullopt);
  // Looks through all the keys, so a signed-out draft written under an unexpected name would be
  // found too.
  for (const QString& key : prefs->keys()) EXPECT_FALSE(prefs->getString(key).value_or("").contains("ничей"));

  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  platform::HostChannel host;
  TokenManager tokens(storage, *prefs);
  ActiveSlot activeSlot(*prefs, storage, host);
  KeyCacheScope keyScope;
  AccountProfilesService profiles(*prefs, storage, tokens, activeSlot, keyScope, clock);
  DraftsService::followAccountRemovals(*prefs, profiles);
  // Emitted by hand, so what is tested is the reaction to the signal, without removing a real
  // account.
  Q_EMIT profiles.accountRemoved(QStringLiteral("other1"));
  EXPECT_FALSE(prefs->containsKey(DraftsService::preferenceKey(QStringLiteral("other1"))));
  EXPECT_EQ(drafts(QStringLiteral("other1")).getDraft(5), std::nullopt);
  // The removal takes only the named slot's preference; the same chat id in the other account
  // keeps its draft.
  EXPECT_EQ(drafts().getDraft(5), "мой черновик");
}

}  // namespace
