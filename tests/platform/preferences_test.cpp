#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using tamrix::platform::Preferences;

namespace {

TEST(Preferences, EachValueKeepsItsTypeAcrossARestart) {
  tamrix::testing::TempDir dir;
  {
    auto prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->setInt("count", 5));
    EXPECT_TRUE(prefs->setString("five", "5"));
    EXPECT_TRUE(prefs->setBool("flag", false));
    EXPECT_TRUE(prefs->setDouble("scale", 1.0));
    EXPECT_TRUE(prefs->setDouble("tiny", 0.1));
    EXPECT_TRUE(prefs->setInt("big", std::numeric_limits<int64_t>::min()));
    EXPECT_TRUE(prefs->setStringList("hosts", {"a", "", "Привет"}));
    EXPECT_TRUE(prefs->setStringList("none", {}));
    EXPECT_TRUE(prefs->setString("empty", ""));
  }
  auto prefs = Preferences::open(dir.path());
  EXPECT_EQ(prefs->typeOf("count"), Preferences::Type::integer);
  EXPECT_EQ(prefs->getInt("count"), 5);
  EXPECT_EQ(prefs->typeOf("five"), Preferences::Type::string);
  EXPECT_EQ(prefs->getString("five"), QString("5"));
  EXPECT_EQ(prefs->getBool("flag"), false);
  EXPECT_EQ(prefs->typeOf("scale"), Preferences::Type::real);
  EXPECT_EQ(prefs->getDouble("scale"), 1.0);
  EXPECT_EQ(prefs->getDouble("tiny"), 0.1);
  EXPECT_EQ(prefs->getInt("big"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(prefs->getStringList("hosts"), (QStringList{"a", "", "Привет"}));
  EXPECT_EQ(prefs->getStringList("none"), QStringList{});
  EXPECT_EQ(prefs->getString("empty"), QString(""));
  EXPECT_EQ(prefs->typeOf("never"), Preferences::Type::absent);
}

TEST(Preferences, ReadingAsAnotherTypeIsNotAValue) {
  tamrix::testing::TempDir dir;
  auto prefs = Preferences::open(dir.path());
  prefs->setString("n", "5");
  prefs->setInt("i", 1);
  EXPECT_EQ(prefs->getInt("n"), std::nullopt);
  EXPECT_EQ(prefs->getBool("i"), std::nullopt);
  EXPECT_EQ(prefs->getDouble("i"), std::nullopt);
  EXPECT_TRUE(prefs->containsKey("n"));
  // Overwriting with another type replaces the type too.
  prefs->setBool("n", true);
  EXPECT_EQ(prefs->typeOf("n"), Preferences::Type::boolean);
  EXPECT_EQ(prefs->getString("n"), std::nullopt);
}

TEST(Preferences, RemoveClearReloadAndChangeSignals) {
  tamrix::testing::TempDir dir;
  auto prefs = Preferences::open(dir.path());
  QSignalSpy changed(prefs.get(), &Preferences::valueChanged);
  prefs->setInt("a", 1);
  prefs->setInt("b", 2);
  EXPECT_TRUE(prefs->remove("a"));
  EXPECT_TRUE(prefs->remove("absent"));
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(prefs->keys(), QStringList{"b"});

  auto other = Preferences::open(dir.path());
  other->setString("c", "from another instance");
  EXPECT_FALSE(prefs->containsKey("c"));
  ASSERT_TRUE(prefs->reload());
  EXPECT_EQ(prefs->getString("c"), QString("from another instance"));

  EXPECT_TRUE(prefs->clear());
  EXPECT_TRUE(prefs->keys().isEmpty());
  EXPECT_TRUE(Preferences::open(dir.path())->keys().isEmpty());
}

}  // namespace

namespace {

// A long text (a mirror of a whole contact book) is not held in memory, before or after a restart,
// yet reads, lists, types, changes and goes like any other value.
TEST(Preferences, ALongTextStaysOnDiskAndReadsLikeAnyOther) {
  tamrix::testing::TempDir dir;
  const QString longText = QString("Контакт;").repeated(int(Preferences::kHeldTextBytes / 8));
  {
    auto prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    QSignalSpy changes(prefs.get(), &Preferences::valueChanged);
    ASSERT_TRUE(prefs->setString("mirror", longText));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(prefs->inMemory("mirror"));
    EXPECT_TRUE(prefs->containsKey("mirror"));
    EXPECT_EQ(prefs->getString("mirror"), longText);
    EXPECT_EQ(prefs->get("mirror"), Preferences::Value(longText));
    EXPECT_EQ(prefs->getStringList("mirror"), std::nullopt);
    ASSERT_TRUE(prefs->setString("short", "x"));
    EXPECT_TRUE(prefs->inMemory("short"));
  }
  auto prefs = Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  EXPECT_FALSE(prefs->inMemory("mirror"));
  EXPECT_EQ(prefs->typeOf("mirror"), Preferences::Type::string);
  EXPECT_EQ(prefs->keys(), (QStringList{"mirror", "short"}));
  EXPECT_EQ(prefs->getString("mirror"), longText);

  // Written short again it is held again; a long one replaces a held short one.
  ASSERT_TRUE(prefs->setString("mirror", "[]"));
  EXPECT_TRUE(prefs->inMemory("mirror"));
  EXPECT_EQ(prefs->getString("mirror"), QString("[]"));
  ASSERT_TRUE(prefs->setString("short", longText));
  EXPECT_FALSE(prefs->inMemory("short"));
  EXPECT_EQ(prefs->getString("short"), longText);

  QSignalSpy changes(prefs.get(), &Preferences::valueChanged);
  ASSERT_TRUE(prefs->remove("short"));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(prefs->containsKey("short"));
  EXPECT_EQ(prefs->getString("short"), std::nullopt);
  ASSERT_TRUE(prefs->setString("short", longText));
  ASSERT_TRUE(prefs->clear());
  EXPECT_TRUE(prefs->keys().isEmpty());
  EXPECT_EQ(prefs->getString("short"), std::nullopt);
}

}  // namespace
