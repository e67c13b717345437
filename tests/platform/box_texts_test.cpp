// The packed texts of a box's unread values against a plain sorted map of the same keys: every
// mix of writes, replacements and removals, keys of every width (Latin-1, other BMP text, beyond
// the BMP, the private-use range where UTF-8 and UTF-16 orders part), and enough churn that the
// buffers are written again many times on the way.
#include "platform/box_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using tamrix::platform::BoxTexts;

namespace {

using Model = std::map<QString, std::string>;

std::vector<std::pair<QString, std::string>> contentsOf(const BoxTexts& texts) {
  std::vector<std::pair<QString, std::string>> out;
  texts.forEach([&out](const QString& key, std::string_view text) { out.emplace_back(key, std::string(text)); });
  return out;
}

std::vector<std::pair<QString, std::string>> contentsOf(const Model& model) {
  return std::vector<std::pair<QString, std::string>>(model.begin(), model.end());
}

std::vector<QString> keyPool() {
  std::vector<QString> keys{QString(), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("ключ"),
                            QStringLiteral("é"), QString::fromUtf8("\xF0\x9F\x98\x80"),  // beyond the BMP
                            QString(QChar(0xE000)), QString(QChar(0xFFFD)), QStringLiteral("ÿz")};
  for (int i = 0; i < 120; ++i) keys.push_back(QStringLiteral("u:AB12CD:chat_%1_ts").arg(i));
  for (int i = 0; i < 20; ++i) keys.push_back(QStringLiteral("чат_%1").arg(i));
  return keys;
}

TEST(BoxTexts, AgreesWithASortedMapThroughEveryChange) {
  const std::vector<QString> keys = keyPool();
  for (const unsigned seed : {1u, 7u, 42u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    BoxTexts texts;
    Model model;
    for (int step = 0; step < 20000; ++step) {
      const QString& key = keys[random() % keys.size()];
      const unsigned op = random() % 10;
      if (op < 5) {
        // Mostly short values, now and then a long one, so that dead text outweighs live text.
        const size_t length = random() % 20 == 0 ? 3000 + random() % 3000 : random() % 16;
        const std::string text(length, char('a' + random() % 26));
        texts.put(key, text);
        model[key] = text;
      } else if (op < 8) {
        EXPECT_EQ(texts.erase(key), model.erase(key) == 1);
      } else {
        const auto found = texts.find(key);
        const auto expected = model.find(key);
        ASSERT_EQ(found.has_value(), expected != model.end()) << key.toStdString();
        if (found) {
          EXPECT_EQ(std::string(*found), expected->second);
        }
        EXPECT_EQ(texts.contains(key), expected != model.end());
      }
      ASSERT_EQ(texts.size(), model.size());
      if (step % 500 == 0) {
        ASSERT_EQ(contentsOf(texts), contentsOf(model)) << step;
      }
    }
    EXPECT_EQ(contentsOf(texts), contentsOf(model));
    std::vector<QString> expectedKeys;
    for (const auto& [key, text] : model) expectedKeys.push_back(key);
    EXPECT_EQ(texts.keys(), expectedKeys);
    texts.squeeze();
    EXPECT_EQ(contentsOf(texts), contentsOf(model));
    texts.clear();
    EXPECT_TRUE(texts.empty());
    EXPECT_FALSE(texts.find(keys[3]));
  }
}

TEST(BoxTexts, KeysReadInTheDatabasesOrderEndInTheOrderOfTheBoxsMap) {
  // SQLite orders keys by their UTF-8 bytes: U+FFFD before a character beyond the BMP, which
  // `QString`'s order (UTF-16 units) puts first.
  const QString beyond = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString replacement(QChar(0xFFFD));
  BoxTexts texts;
  for (const QString& key : {QStringLiteral("a"), QStringLiteral("z"), replacement, beyond}) texts.put(key, "1");
  EXPECT_EQ(texts.keys(), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("z"), beyond, replacement}));
  EXPECT_EQ(texts.find(beyond), std::optional<std::string_view>("1"));
  EXPECT_EQ(texts.find(replacement), std::optional<std::string_view>("1"));
}

}  // namespace
