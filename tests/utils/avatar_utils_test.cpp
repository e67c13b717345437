// Avatar paths made absolute against the REST base, and the initials of a name.
#include "utils/avatar_utils.h"

#include <gtest/gtest.h>

using tamrix::AvatarUtils;

namespace {

TEST(AvatarUtils, ResolvesPathsAgainstTheBase) {
  struct Case {
    std::optional<QString> path;
    QString base;
    std::optional<QString> expected;
  };
  // Exactly one slash joins base and path, however many either side brings. A full http or https
  // address is trimmed but otherwise kept, with its letter case and query order, and needs no
  // base. A blank or absent path gives nullopt, not the bare base.
  const Case cases[] = {
      {QString("avatars/1.png"), "https://h.example/", QString("https://h.example/avatars/1.png")},
      {QString("/avatars/1.png"), "https://h.example//", QString("https://h.example/avatars/1.png")},
      {QString("  https://x.example/A.png?b=1&a=2 "), "https://h.example", QString("https://x.example/A.png?b=1&a=2")},
      {QString("http://x.example/a"), "", QString("http://x.example/a")},
      {QString("   "), "https://h.example", std::nullopt},
      {std::nullopt, "https://h.example", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AvatarUtils::resolveUrl(c.path, c.base), c.expected) << c.path.value_or("<none>").toStdString();
}

TEST(AvatarUtils, InitialsTakeTheFirstTwoWords) {
  // Any run of whitespace, tabs included, parts the words, and a third word is ignored. Without a
  // word the result is "?"; capitals are made for Cyrillic as well.
  const std::pair<std::optional<QString>, QString> cases[] = {
      {QString("  anna   maria\tsmith "), "AM"},
      {QString("x"), "X"},
      {QString(""), "?"},
      {QString(" \n "), "?"},
      {std::nullopt, "?"},
      {QString::fromUtf8("ёлка ива"), QString::fromUtf8("ЁИ")},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(AvatarUtils::initials(name), expected) << name.value_or("<none>").toStdString();
}

}  // namespace
