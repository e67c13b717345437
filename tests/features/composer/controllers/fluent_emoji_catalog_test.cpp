// The panel's catalogue and the stored names of its sources.
#include "features/composer/controllers/fluent_emoji_catalog.h"

#include <QSet>

#include <gtest/gtest.h>

namespace fluent_emoji_catalog_test {

using namespace tamrix;

// Pins the built-in emoji catalogue and the text form of its sources. The first test walks the
// categories once, gathering sizes in a vector and emoji and names in sets, so that a repeated
// entry shows as a set smaller than itemCount(). The second takes each listed source through
// sourceName and back through sourceFromName, then tries names that match none.
TEST(FluentEmojiCatalog, SixCategoriesOf86DistinctEmoji) {
  const auto& categories = FluentEmojiCatalog::categories();
  // Stops the test here on a wrong count, since categories[4] is indexed below without a check.
  ASSERT_EQ(categories.size(), 6u);
  std::vector<size_t> sizes;
  QSet<QString> emoji;
  QSet<QString> names;
  for (const auto& category : categories) {
    sizes.push_back(category.items.size());
    for (const auto& item : category.items) {
      emoji.insert(item.emoji);
      names.insert(item.name);
    }
  }
  // The sizes add up to the total: 18 + 13 + 12 + 12 + 12 + 19 = 86.
  EXPECT_EQ(sizes, (std::vector<size_t>{18, 13, 12, 12, 12, 19}));
  EXPECT_EQ(FluentEmojiCatalog::itemCount(), 86);
  EXPECT_EQ(emoji.size(), 86);
  EXPECT_EQ(names.size(), 86);
  // The selector U+FE0F asks for the coloured form; without it these two characters may be drawn
  // as plain text symbols.
  EXPECT_EQ(categories[1].items[8].emoji, QString::fromUtf8("\u2763\uFE0F"));
  EXPECT_EQ(categories[4].items[0].emoji, QString::fromUtf8("\u2708\uFE0F"));
}

TEST(FluentEmojiCatalog, AStoredSourceNameMustMatchExactly) {
  for (FluentEmojiSource source :
       {FluentEmojiSource::microsoftColor, FluentEmojiSource::microsoftFlat, FluentEmojiSource::microsoft3D,
        FluentEmojiSource::microsoftHighContrast, FluentEmojiSource::systemUnicode, FluentEmojiSource::customFolder}) {
    EXPECT_EQ(FluentEmojiCatalog::sourceFromName(FluentEmojiCatalog::sourceName(source)), source);
  }
  // An absent name, a wrong case and a trailing space each fall back to microsoftColor instead of
  // failing.
  EXPECT_EQ(FluentEmojiCatalog::sourceFromName(std::nullopt), FluentEmojiSource::microsoftColor);
  EXPECT_EQ(FluentEmojiCatalog::sourceFromName(QStringLiteral("microsoft3d")), FluentEmojiSource::microsoftColor);
  EXPECT_EQ(FluentEmojiCatalog::sourceFromName(QStringLiteral("systemUnicode ")), FluentEmojiSource::microsoftColor);
  EXPECT_EQ(FluentEmojiCatalog::sourceLabel(FluentEmojiSource::systemUnicode), QStringLiteral("Системные Unicode"));
  EXPECT_EQ(FluentEmojiCatalog::sourceLabel(FluentEmojiSource::customFolder), QStringLiteral("Пользовательский набор"));
}

}  // namespace fluent_emoji_catalog_test
