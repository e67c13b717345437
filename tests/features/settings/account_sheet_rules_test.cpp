/*
 * Checks with two tables how the account sheet picks a name and a picture address from user data
 * whose keys may be missing, null or blank, and then the text it shows for a slot.
 */
#include "features/settings/account_sheet_rules.h"

#include <gtest/gtest.h>

namespace account_sheet_rules_test {

using tamrix::AccountSheetRules;
using tamrix::Json;

namespace {

TEST(AccountSheetRules, TheNameAndThePictureComeFromTheFirstKeyThatIsSet) {
  struct NameCase {
    std::optional<Json> user;
    const char* name;
  };
  // A null value counts as not set and falls through to the next key, but an empty string counts
  // as set: an empty display_name gives an empty name, not "Anna".
  const NameCase names[] = {
      {Json{{"name", "Anna"}}, "Anna"},
      {Json{{"display_name", nullptr}, {"name", "Anna"}}, "Anna"},
      {Json{{"display_name", "Анна К."}, {"name", "Anna"}}, "Анна К."},
      {Json{{"display_name", ""}, {"name", "Anna"}}, ""},
      {std::nullopt, ""},
  };
  for (const NameCase& c : names)
    EXPECT_EQ(AccountSheetRules::displayName(c.user), QString::fromUtf8(c.name)) << (c.user ? c.user->dump() : "none");

  const QString api = QStringLiteral("https://api.example.org/");
  const auto cached = [](const QString& slot) -> std::optional<QString> {
    return QStringLiteral("/uploads/cached_") + slot + QStringLiteral(".png");
  };
  struct AvatarCase {
    std::optional<Json> user;
    std::optional<QString> slot;
    std::optional<QString> url;
  };
  // The keys are tried in the order avatar_url, avatar, avatarUrl, then the cache. A relative path
  // joins the base with exactly one slash, whether or not it starts with one, and a blank address
  // counts as none.
  const AvatarCase avatars[] = {
      {Json{{"avatar_url", "https://cdn/a.png"}, {"avatar", "/b.png"}, {"avatarUrl", "/c.png"}}, {},
       QStringLiteral("https://cdn/a.png")},
      {Json{{"avatar", "/uploads/b.png"}, {"avatarUrl", "/c.png"}}, {},
       QStringLiteral("https://api.example.org/uploads/b.png")},
      {Json{{"avatarUrl", "uploads/c.png"}}, {}, QStringLiteral("https://api.example.org/uploads/c.png")},
      {Json::object(), QStringLiteral("SLOT01"), QStringLiteral("https://api.example.org/uploads/cached_SLOT01.png")},
      // Without a slot the cache is not asked.
      {Json::object(), std::nullopt, std::nullopt},
      {Json{{"avatar_url", "  "}}, std::nullopt, std::nullopt},
  };
  // Each row here needs a user, because the failure message dumps it without the check the name
  // loop makes.
  for (const AvatarCase& c : avatars)
    EXPECT_EQ(AccountSheetRules::avatarUrl(c.user, c.slot, cached, api), c.url) << c.user->dump();
  EXPECT_EQ(AccountSheetRules::slotText(std::nullopt), QStringLiteral("N/A"));
  EXPECT_EQ(AccountSheetRules::slotText(QStringLiteral("AB12CD")), QStringLiteral("AB12CD"));
}

}  // namespace

}  // namespace account_sheet_rules_test
