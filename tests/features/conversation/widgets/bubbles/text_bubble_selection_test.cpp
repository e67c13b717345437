// What a selection of a bot text copies: the text the user sees, so a spoiler still hidden is left
// out until it is revealed.
#include "features/conversation/widgets/bubbles/text_bubble_selection.h"

#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"

#include <QTextLayout>

#include <gtest/gtest.h>

namespace text_bubble_selection_test {

using namespace tamrix;

namespace {

constexpr double kWidth = 480;
const QDateTime kNow(QDate(2026, 7, 4), QTime(12, 0), Qt::LocalTime);
// "пароль" [7, 13) is one spoiler; "и код" [15, 20) lies under a second one that overlaps a bold
// run [14, 18).
const QString kText = QStringLiteral("Пароль пароль, и код 42");

// `revealed` holds indexes into the entity list below, where the bold run takes 1, so the spoilers
// are 0 and 2.
MessageBubbleGeometry measure(const QSet<int>& revealed) {
  MessageBubbleRow r;
  r.maxWidth = kWidth * 0.75;
  r.message.id = 7;
  r.message.senderId = 2;
  r.message.senderName = QStringLiteral("Бот");
  r.message.content = kText;
  r.message.timestamp = QDateTime(QDate(2026, 7, 4), QTime(9, 5), Qt::LocalTime).toUTC();
  r.message.entities = QList<MessageEntity>{{QStringLiteral("spoiler"), 7, 6, std::nullopt},
                                            {QStringLiteral("bold"), 14, 4, std::nullopt},
                                            {QStringLiteral("spoiler"), 15, 5, std::nullopt}};
  r.revealedSpoilers = revealed;
  return MessageBubbleLayout::measure(r, kWidth, GlassStyle::darkStyle(), {}, kNow);
}

// With both hidden, what remains is "Пароль " [0, 7), ", " [13, 15) and " 42" [20, 23). The spaces
// on either side of the second spoiler both survive, hence two in a row before 42.
TEST(TextBubbleSelection, AHiddenSpoilerIsLeftOutOfTheCopiedText) {
  const struct {
    const char* name;
    QSet<int> revealed;
    // Positions count in the full text, hidden parts included, and the end is exclusive. `from`
    // may be the larger one: 15 to 2 is read as [2, 15), which keeps "роль ", drops [7, 13) and
    // adds ", ".
    int from;
    int to;
    QString copied;
  } cases[] = {
      {"all, both hidden", {}, 0, 23, QStringLiteral("Пароль ,  42")},
      {"all, the first revealed", {0}, 0, 23, QStringLiteral("Пароль пароль,  42")},
      {"all, both revealed", {0, 2}, 0, 23, kText},
      {"inside a hidden spoiler", {}, 8, 11, QString()},
      {"from inside a hidden spoiler on", {}, 9, 16, QStringLiteral(", ")},
      {"across the bold run into the second spoiler", {0}, 12, 18, QStringLiteral("ь, ")},
      {"backwards, as a drag to the left selects", {}, 15, 2, QStringLiteral("роль , ")},
      {"plain text only", {}, 0, 6, QStringLiteral("Пароль")},
  };
  for (const auto& c : cases) {
    // What is revealed is part of the measured geometry, so each case measures anew.
    const MessageBubbleGeometry g = measure(c.revealed);
    ASSERT_TRUE(g.text && g.text->botText) << c.name;
    TextBubbleSelection s{QStringLiteral("7"), c.from, c.to, {}, true};
    EXPECT_EQ(s.selectedText(*g.text), c.copied) << c.name;
  }
  // "Выделить всё" copies what shows too.
  const MessageBubbleGeometry g = measure({});
  // all() has to span the same [0, 23) as the first case, hence the same result.
  EXPECT_EQ(TextBubbleSelection::all(QStringLiteral("7"), *g.text).selectedText(*g.text),
            QStringLiteral("Пароль ,  42"));
}

}  // namespace

}  // namespace text_bubble_selection_test
