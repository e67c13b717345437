// Drafts in the preference `chat_drafts`, read back through a new instance each time.
#include "services/chat/drafts_service.h"

#include "core/clock.h"
#include "core/json.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

class Drafts : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  Json stored() const { return *parseJson(prefs->getString("chat_drafts").value_or("null").toUtf8()); }

  tamrix::testing::TempDir dir;
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
};

TEST_F(Drafts, ADraftKeepsItsSpacesAndABlankOneRemovesIt) {
  DraftsService drafts(*prefs, clock);
  drafts.saveDraft(5, "  привет, мир  ");
  drafts.saveDraft(6, "второй");
  EXPECT_EQ(DraftsService(*prefs, clock).getDraft(5), "  привет, мир  ");
  const Json five = stored()["5"];
  EXPECT_EQ(five["text"], "  привет, мир  ");
  EXPECT_TRUE(QDateTime::fromString(toQString(five["timestamp"].get<std::string>()), Qt::ISODateWithMs).isValid());

  drafts.saveDraft(5, " \n\t ");
  EXPECT_EQ(drafts.getDraft(5), std::nullopt);
  EXPECT_FALSE(stored().contains("5"));
  drafts.clearDraft(6);
  EXPECT_EQ(stored(), Json::object());
  EXPECT_EQ(drafts.getDraft(404), std::nullopt);
}

TEST_F(Drafts, AStoredValueThatIsNoObjectGivesNoDraftAndBecomesOneOnSave) {
  for (const char* raw : {R"([{"text":"x"}])", "not json", R"({"5":"plain text"})"}) {
    SCOPED_TRACE(raw);
    prefs->setString("chat_drafts", raw);
    DraftsService drafts(*prefs, clock);
    EXPECT_EQ(drafts.getDraft(5), std::nullopt);
  }
  prefs->setString("chat_drafts", R"([{"text":"x"}])");
  DraftsService(*prefs, clock).saveDraft(7, "новый");
  ASSERT_TRUE(stored().is_object());
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()["7"]["text"], "новый");
}

}  // namespace
