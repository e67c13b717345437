/*
 * Checks how a bot's reply markup becomes rows of buttons, what a tap on a button does and where
 * each button lies in its row. Parsing drops malformed parts one by one and gives up on the whole
 * keyboard when there is no usable list. The same keyboard can be read from markup directly or
 * through a message's metadata.
 */
#include "features/conversation/message_rules/inline_keyboard.h"

#include <gtest/gtest.h>

#include <memory>

namespace inline_keyboard_test {

using namespace tamrix;

namespace {

using Tap = InlineKeyboardButton::Tap;

TEST(InlineKeyboard, MalformedMarkupIsDroppedElementByElement) {
  // A nullopt in rowSizes means no keyboard at all, while a size of 0 is a row that exists but
  // holds no buttons. So {1, 0} stands for two rows, the second empty. Markup given as a string is
  // not parsed, even when the string holds valid JSON.
  const struct {
    const char* name;
    Json markup;
    std::optional<std::vector<int>> rowSizes;
  } cases[] = {
      {"no keyboard", Json{{"other", 1}}, std::nullopt},
      {"empty list", Json{{"inline_keyboard", Json::array()}}, std::nullopt},
      {"not a list", Json{{"inline_keyboard", Json{{"a", 1}}}}, std::nullopt},
      {"markup as text", Json("{\"inline_keyboard\":[[{\"text\":\"a\"}]]}"), std::nullopt},
      {"a row as a map is dropped",
       Json{{"inline_keyboard", Json::array({Json{{"text", "x"}}, Json::array({Json{{"text", "a"}}})})}},
       std::vector<int>{1}},
      {"a text button is dropped, an empty row stays",
       Json{{"inline_keyboard", Json::array({Json::array({"b", Json{{"text", "a"}}}), Json::array()})}},
       std::vector<int>{1, 0}},
  };
  for (const auto& c : cases) {
    const auto keyboard = InlineKeyboard::fromMarkup(c.markup);
    // Presence is compared first because the lines below dereference both optionals.
    ASSERT_EQ(keyboard.has_value(), c.rowSizes.has_value()) << c.name;
    if (!keyboard) continue;
    std::vector<int> sizes;
    for (const auto& row : keyboard->rows) sizes.push_back(static_cast<int>(row.size()));
    EXPECT_EQ(sizes, *c.rowSizes) << c.name;
  }
}

TEST(InlineKeyboard, WhatATapDoes) {
  // A URL takes precedence over callback data, but an empty string counts as missing: with "url"
  // empty the tap sends the callback, and with "callback_data" empty and no URL it does nothing.
  const struct {
    Json button;
    Tap tap;
  } cases[] = {
      {Json{{"text", "a"}, {"url", "https://a.example"}, {"callback_data", "x"}}, Tap::openUrl},
      {Json{{"text", "a"}, {"url", ""}, {"callback_data", "x"}}, Tap::sendCallback},
      {Json{{"callback_data", "x"}}, Tap::sendCallback},  // no label, still works
      {Json{{"text", "a"}, {"switch_inline_query", "q"}}, Tap::nothing},
      {Json{{"text", "a"}, {"callback_data", ""}}, Tap::nothing},
  };
  for (const auto& c : cases) {
    // Wraps the single button in one row, which makes rows[0][0] the button under test.
    const auto keyboard = InlineKeyboard::fromMarkup(Json{{"inline_keyboard", Json::array({Json::array({c.button})})}});
    ASSERT_TRUE(keyboard) << c.button.dump();
    EXPECT_EQ(keyboard->rows[0][0].tap(), c.tap) << c.button.dump();
  }
}

TEST(InlineKeyboard, ReadFromTheMessageMetadata) {
  // The markup is looked up under "reply_markup"; a message with no metadata gives no keyboard.
  Message m;
  m.metadata = std::make_shared<const Json>(
      Json{{"reply_markup", Json{{"inline_keyboard", Json::array({Json::array({Json{{"text", "Да"}}})})}}}});
  const auto keyboard = InlineKeyboard::fromMessage(m);
  ASSERT_TRUE(keyboard);
  EXPECT_EQ(keyboard->rows[0][0].text, QStringLiteral("Да"));
  EXPECT_FALSE(InlineKeyboard::fromMessage(Message{}));
}

TEST(InlineKeyboard, ButtonsShareTheRowEqually) {
  // Each of the three buttons has a share of 100 and keeps a margin of 2 on both sides, so it is
  // 96 wide and they start at 2, 102 and 202.
  const double width = 300;
  double right = 0;
  for (int i = 0; i < 3; ++i) {
    const auto [x, w] = InlineKeyboard::buttonSpan(i, 3, width);
    EXPECT_DOUBLE_EQ(w, 100 - 4) << i;
    EXPECT_DOUBLE_EQ(x, right + 2) << i;
    right = x + w + 2;
  }
  // The shares must add up to the full width, leaving no strip at the end of the row.
  EXPECT_DOUBLE_EQ(right, width);
}

}  // namespace

}  // namespace inline_keyboard_test
