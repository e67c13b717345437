/*
 * Checks the geometry that MessageBubbleLayout::measure gives a text message, without drawing
 * anything. The helpers build a row, a test changes its message or view state, and the row is
 * measured at a fixed width, style and time. A geometry is the result of one call, so a test that
 * changes the row measures again. Rectangles inside g.text are in the content's own coordinates;
 * adding g.content.topLeft() turns them into the row coordinates that hitTest takes.
 */
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"

#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include <QTextLayout>

#include <gtest/gtest.h>

namespace text_bubble_layout_test {

using namespace tamrix;

namespace {

constexpr double kWidth = 480;
// A fixed noon keeps the result off the machine's clock; rows are stamped 9:05 on the same day.
const QDateTime kNow(QDate(2026, 7, 4), QTime(12, 0), Qt::LocalTime);

// Own rows come from sender 1 and may be 480 * 0.78 = 374.4 wide, another's from sender 2 and 480
// * 0.75 = 360. The other fields keep their defaults, so a test sets just what its case is about.
MessageBubbleRow row(bool mine, const QString& text) {
  MessageBubbleRow r;
  r.isMine = mine;
  r.maxWidth = kWidth * (mine ? 0.78 : 0.75);
  r.message.id = 7;
  r.message.uuid = QStringLiteral("0b9f6e1c-5d1e-4a8e-9a53-2f1e0c7d9a11");
  r.message.senderId = mine ? 1 : 2;
  r.message.senderName = mine ? QStringLiteral("Я") : QStringLiteral("Вера");
  r.message.content = text;
  // Built in local time and then stored as UTC, so it means 9:05 local in whatever zone the test
  // runs.
  r.message.timestamp = QDateTime(QDate(2026, 7, 4), QTime(9, 5), Qt::LocalTime).toUTC();
  return r;
}

MessageBubbleGeometry measure(const MessageBubbleRow& r) {
  return MessageBubbleLayout::measure(r, kWidth, GlassStyle::darkStyle(), {}, kNow);
}

std::shared_ptr<const Json> meta(const char* json) { return std::make_shared<const Json>(Json::parse(json)); }

// The format a laid-out body gives the character at `position`.
QTextCharFormat formatAt(const TextBubbleGeometry& g, int position) {
  QTextCharFormat out;
  // Ranges are half-open and may overlap, so a character can lie in more than one. Merging in list
  // order lets a later range override the properties it sets and keep the rest; with bold on [0,
  // 5) and italic on [3, 8), position 4 comes out as both.
  for (const auto& f : g.bodyLayout->formats()) {
    if (position >= f.start && position < f.start + f.length) out.merge(f.format);
  }
  return out;
}

// The tap at the centre of the first box of text positions [from, to) of the body.
const TextBubbleTap* tapAtText(const TextBubbleGeometry& g, int from, int to) {
  // Both ends are measured on the line that holds `from`, so the range has to stay within one
  // line. Line positions are relative to the layout, and the body's top left brings them into the
  // coordinates tapAt uses. A null result means that nothing there can be tapped.
  const QTextLine line = g.bodyLayout->lineForTextPosition(from);
  const double x = (line.cursorToX(from) + line.cursorToX(to)) / 2;
  return g.tapAt(g.body.topLeft() + QPointF(x, line.y() + line.height() / 2));
}

// One, three and six emoji are drawn at 64, 42 and 24 pixels; seven make an ordinary bubble with
// emojiPixels 0 and the 15 pixel font. A skin-toned thumb and a flag are one picture made of two
// code points and are expected at 52, while the heart with its variation selector stays at 64. A
// keycap starts with a plain digit and counts as text.
TEST(TextBubbleLayout, EmojiOnlySizesAndTheBubbleFromSevenOn) {
  const struct {
    QString text;
    // Zero leaves isEmojiOnly false as well, so the layout has to count the emoji itself. The last
    // case stores 3 for two emoji and gets the 42 pixels of three.
    int storedCount;
    bool emojiOnly;
    int pixels;
  } cases[] = {
      {QStringLiteral("👍"), 0, true, 64},
      {QStringLiteral("👍🏽"), 0, true, 52},
      {QStringLiteral("🇩🇪"), 0, true, 52},
      {QStringLiteral("\u2764\uFE0F"), 0, true, 64},
      {QStringLiteral("👍😀🎉"), 0, true, 42},
      {QStringLiteral("👍😀🎉🚀🌟🍕"), 0, true, 24},
      {QStringLiteral("👍😀🎉🚀🌟🍕🎈"), 0, false, 0},
      {QStringLiteral("1\uFE0F\u20E3"), 0, false, 0},
      // The mapper's stored count wins over the local one.
      {QStringLiteral("👍😀"), 3, true, 42},
  };
  for (const auto& c : cases) {
    for (bool mine : {true, false}) {
      MessageBubbleRow r = row(mine, c.text);
      r.message.emojiCount = c.storedCount;
      r.message.isEmojiOnly = c.storedCount > 0;
      const MessageBubbleGeometry g = measure(r);
      // An ASSERT, because the next line dereferences the text geometry; a failure ends the test
      // here.
      ASSERT_TRUE(g.text) << c.text.toStdString();
      const TextBubbleGeometry& t = *g.text;
      EXPECT_EQ(t.content.form == TextMessageForm::emojiOnly, c.emojiOnly) << c.text.toStdString();
      EXPECT_EQ(t.decorated, !c.emojiOnly) << c.text.toStdString();
      EXPECT_EQ(t.emojiPixels, c.pixels) << c.text.toStdString();
      // Reads the font the body was laid out with, since emojiPixels could be right while the text
      // was shaped at another size. pixelSize() gives -1 for a font set in points, so the size has
      // to be set in pixels.
      const int drawn = t.bodyLayout->font().pixelSize();
      EXPECT_EQ(drawn, c.emojiOnly ? c.pixels : 15) << c.text.toStdString();
      // Only another's emoji-only text keeps its sender line; an own one has none.
      EXPECT_EQ(!t.sender.isNull(), !mine) << c.text.toStdString();
      EXPECT_TRUE(QRectF(QPointF(0, 0), t.size).contains(t.body)) << c.text.toStdString();
    }
  }
}

// Each block starts from a fresh row, because a flag left over from an earlier one could change
// the form that is chosen.
TEST(TextBubbleLayout, TheFormsOfATextInTheirOrder) {
  {
    // A note that links a task reads as text; a bare task link is the task card (its text for now).
    MessageBubbleRow note = row(false, QStringLiteral("Задача в заметках"));
    // Both keys are present, so this shows that the note subtype is weighed before the task link.
    note.message.metadata = meta(R"({"linked_task_id":5,"message_subtype":"note"})");
    EXPECT_EQ(measure(note).text->content.form, TextMessageForm::textBubble);
    MessageBubbleRow task = row(false, QStringLiteral("Задача"));
    // The id is a string here and a number above; a string is enough for the task card.
    task.message.metadata = meta(R"({"linked_task_id":"5"})");
    const auto g = measure(task);
    EXPECT_EQ(g.text->content.form, TextMessageForm::taskCard);
    EXPECT_EQ(g.body, QStringLiteral("Задача"));
  }
  {
    // No key: the notice and its "Восстановить", and no card even with a URL and a resolved preview.
    MessageBubbleRow r = row(false, QStringLiteral("https://example.com/x"));
    r.message.decryptionError = QStringLiteral("no key");
    r.linkPreview = LinkPreviewData{QStringLiteral("https://example.com/x"),
                                    QStringLiteral("example.com"),
                                    QStringLiteral("Пример"),
                                    std::nullopt,
                                    std::nullopt,
                                    std::nullopt};
    const auto g = measure(r);
    const TextBubbleGeometry& t = *g.text;
    EXPECT_EQ(t.noKeyLabel, QStringLiteral("Зашифровано · нет ключа"));
    EXPECT_FALSE(t.card);
    // This form has no body to lay out, so bodyLayout is null. formatAt and tapAtText dereference
    // it and fit only forms that have a body.
    EXPECT_FALSE(t.bodyLayout);
    // The rectangle of the restore label exists even now; what hasRestoreKey adds is the tap on
    // it.
    EXPECT_EQ(t.tapAt(t.restore.center()), nullptr) << "no way to the key settings, no tap";
    r.hasRestoreKey = true;
    const auto led = measure(r);
    // The point comes from the first geometry, which works because the flag is not expected to
    // move the label.
    const TextBubbleTap* restore = led.text->tapAt(t.restore.center());
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->kind, TextBubbleTap::Kind::restoreKey);
    // The list sees it in the row's coordinates too.
    const auto hit = led.hitTest(t.restore.center() + led.content.topLeft(), r);
    EXPECT_EQ(hit.hit, MessageBubbleGeometry::Hit::textTap);
    // Half a pixel is allowed for rounding; beyond that the label would run into the bubble's
    // right padding.
    EXPECT_LE(t.restore.right(), t.bubble.right() - TextBubbleLayout::kPadH + 0.5);
  }
  {
    // The notes header alone: the header and the placeholder under it.
    const auto g = measure(row(true, QStringLiteral("↪ из заметок")));
    // The arrow and the space after it are cut off, and since nothing follows the header, the body
    // falls back to its placeholder.
    EXPECT_EQ(g.text->notesHeader, QStringLiteral("из заметок"));
    EXPECT_EQ(g.body, QStringLiteral("[Пустое сообщение]"));
    EXPECT_GT(g.text->body.top(), g.text->notesText.bottom());
  }
  {
    // Decrypting: the progress circle before the italic text, and no card.
    MessageBubbleRow r = row(false, QStringLiteral("https://example.com/x"));
    r.message.decryptionPending = true;
    // The preview is already resolved, so a missing card can only come from the pending state.
    r.linkPreview = LinkPreviewData{QStringLiteral("https://example.com/x"), {}, QStringLiteral("Пример"), {}, {}, {}};
    const auto g = measure(r);
    EXPECT_FALSE(g.text->spinner.isNull());
    EXPECT_LT(g.text->spinner.right(), g.text->body.left());
    EXPECT_TRUE(g.text->bodyLayout->font().italic());
    EXPECT_FALSE(g.text->card);
  }
  {
    // The sender line of another's text sits above its body; an own text has none.
    const auto other = measure(row(false, QStringLiteral("Привет")));
    EXPECT_EQ(other.text->senderText, QStringLiteral("Вера"));
    EXPECT_LT(other.text->sender.bottom(), other.text->body.top() + 0.5);
    EXPECT_TRUE(measure(row(true, QStringLiteral("Привет"))).text->sender.isNull());
  }
}

// A card needs something to show besides the site: a title is enough, and so is a description with
// a picture. A site name alone gives none, and neither does nullopt, a preview still being
// resolved.
TEST(TextBubbleLayout, PreviewCardsShowOnlyWithContentAndTapTheirUrl) {
  const QString url = QStringLiteral("https://t.me/chan_x");
  const struct {
    const char* name;
    std::optional<LinkPreviewData> preview;
    bool card;
  } cases[] = {
      {"resolving", std::nullopt, false},
      {"no content", LinkPreviewData{url, QStringLiteral("t.me"), {}, {}, {}, QStringLiteral("Telegram")}, false},
      {"titled",
       LinkPreviewData{url, QStringLiteral("t.me"), QStringLiteral("chan_x"), {}, {}, QStringLiteral("Telegram")},
       true},
      {"with a picture",
       LinkPreviewData{url,
                       QStringLiteral("t.me"),
                       {},
                       QStringLiteral("Описание канала"),
                       QStringLiteral("https://example.com/p.jpg"),
                       {}},
       true},
  };
  for (const auto& c : cases) {
    for (bool mine : {true, false}) {
      MessageBubbleRow r = row(mine, QStringLiteral("Подпишись: ") + url);
      r.linkPreview = c.preview;
      const auto g = measure(r);
      const TextBubbleGeometry& t = *g.text;
      ASSERT_EQ(bool(t.card), c.card) << c.name;
      // The rest reads t.card, which is empty in these cases.
      if (!c.card) continue;
      EXPECT_GE(t.card->box.top(), t.body.bottom() + TextBubbleLayout::kCardGap - 0.5) << c.name;
      EXPECT_TRUE(t.bubble.contains(t.card->box)) << c.name;
      EXPECT_EQ(t.card->image.isNull(), !c.preview->imageUrl) << c.name;
      // The site line prefers the site name and falls back to the domain: "Telegram" for the
      // titled card, "t.me" for the one with a picture.
      EXPECT_EQ(t.card->siteText, c.preview->siteName.value_or(QStringLiteral("t.me"))) << c.name;
      const TextBubbleTap* tap = t.tapAt(t.card->site.center());
      ASSERT_NE(tap, nullptr) << c.name;
      EXPECT_EQ(tap->kind, TextBubbleTap::Kind::previewCard);
      EXPECT_EQ(tap->target, url);
      // The link in the body stays a link of its own.
      const auto hit = g.hitTest(g.contentText.topLeft() + g.linkRects.front().front().center(), r);
      // Card and body link lead to the same URL, so the kind of hit has to tell them apart.
      // linkRects holds a list of rectangles for each link, relative to contentText.
      EXPECT_EQ(hit.hit, MessageBubbleGeometry::Hit::link) << c.name;
    }
  }
}

TEST(TextBubbleLayout, BotTextFormatsLinksAndSpoilers) {
  MessageBubbleRow r = row(false, QStringLiteral("0123456789 abcdefghij 😀 end"));
  // Offsets and lengths count UTF-16 units: the letters a to j take 11 to 20, and the emoji takes
  // 22 and 23, so the code run over it has length 2. The spoilers cover f to h at [16, 19) and h
  // to j at [18, 21), sharing the h at 18. A spoiler is named by its index in this whole list, so
  // these two are 4 and 5.
  r.message.entities = QList<MessageEntity>{
      {QStringLiteral("bold"), 0, 5, std::nullopt},
      {QStringLiteral("italic"), 3, 5, std::nullopt},
      {QStringLiteral("url"), 11, 3, std::nullopt},
      {QStringLiteral("text_link"), 14, 2, QStringLiteral("https://example.com")},
      {QStringLiteral("spoiler"), 16, 3, std::nullopt},
      {QStringLiteral("spoiler"), 18, 3, std::nullopt},
      {QStringLiteral("code"), 22, 2, std::nullopt},
  };
  const auto hidden = measure(r);
  const TextBubbleGeometry& t = *hidden.text;
  ASSERT_TRUE(t.botText);
  // Bold 0–5 and italic 3–8: bold, bold italic, italic, plain.
  const struct {
    int position;
    bool bold;
    bool italic;
  } styles[] = {{1, true, false}, {4, true, true}, {6, false, true}, {9, false, false}};
  for (const auto& s : styles) {
    const QTextCharFormat f = formatAt(t, s.position);
    EXPECT_EQ(f.fontWeight() == QFont::Bold, s.bold) << s.position;
    EXPECT_EQ(f.fontItalic(), s.italic) << s.position;
  }
  // A url entity without a url is styled as a link but taps nothing; a text link taps its url.
  EXPECT_TRUE(formatAt(t, 12).fontUnderline());
  EXPECT_EQ(tapAtText(t, 11, 14), nullptr);
  const TextBubbleTap* link = tapAtText(t, 14, 16);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->kind, TextBubbleTap::Kind::entityLink);
  EXPECT_EQ(link->target, QStringLiteral("https://example.com"));
  // Hidden spoilers: transparent text on grey; the shared slice reveals the first in list order.
  EXPECT_EQ(formatAt(t, 16).foreground().color().alpha(), 0);
  const TextBubbleTap* own = tapAtText(t, 16, 18);
  const TextBubbleTap* shared = tapAtText(t, 18, 19);
  const TextBubbleTap* second = tapAtText(t, 19, 21);
  ASSERT_TRUE(own && shared && second);
  EXPECT_EQ(own->spoiler, 4);
  EXPECT_EQ(shared->spoiler, 4);
  EXPECT_EQ(second->spoiler, 5);
  // value(0) gives an empty string for an empty list, so a missing family fails the comparison and
  // does not crash.
  EXPECT_EQ(formatAt(t, 22).fontFamilies().toStringList().value(0), QStringLiteral("monospace"));

  // With the first revealed, the shared slice stays hidden until the second is revealed too.
  r.revealedSpoilers = {4};
  const auto one = measure(r);
  EXPECT_NE(formatAt(*one.text, 16).foreground().color().alpha(), 0);
  EXPECT_EQ(tapAtText(*one.text, 16, 18), nullptr);
  EXPECT_EQ(formatAt(*one.text, 18).foreground().color().alpha(), 0);
  // The set is replaced, not added to, so the first index has to be named again.
  r.revealedSpoilers = {4, 5};
  const auto both = measure(r);
  EXPECT_NE(formatAt(*both.text, 18).foreground().color().alpha(), 0);
  EXPECT_EQ(tapAtText(*both.text, 18, 19), nullptr);
}

TEST(TextBubbleLayout, KeyboardOfEqualButtonsUnderTheBubble) {
  for (bool mine : {true, false}) {
    MessageBubbleRow r = row(mine, QStringLiteral("Выберите"));
    r.message.metadata = meta(R"({"reply_markup":{"inline_keyboard":[
        [{"text":"Да","callback_data":"yes"},{"text":"Нет","callback_data":"no"},{"text":"Позже","url":"https://example.com"}],
        {"text":"не ряд"},
        [{"text":"Очень длинная надпись кнопки, которая не помещается в одну строку и режется","callback_data":"x"}]]}})");
    // Looks are keyed by row and column and hold pressed, then busy. Key {1, 0} reaches the long
    // button only because the entry that is not a row takes no row number; if it did, that button
    // would be in row 2 and would not show as busy.
    r.buttonLooks[{0, 1}] = {true, false};
    r.buttonLooks[{1, 0}] = {false, true};
    const auto g = measure(r);
    const TextBubbleGeometry& t = *g.text;
    // The keyboard is a flat list in reading order: indexes 0 to 2 are row 0, index 3 is the long
    // button.
    ASSERT_EQ(t.keyboard.size(), 4u) << mine;
    const double width = std::min(InlineKeyboard::kMaxWidth, r.maxWidth);
    EXPECT_DOUBLE_EQ(t.keyboardBox.width(), width);
    EXPECT_DOUBLE_EQ(t.keyboardBox.top(), t.bubble.bottom() + InlineKeyboard::kTopGap);
    for (int c = 0; c < 3; ++c) {
      // Each column is a third of the box less a margin on both sides; thirds are not exact in
      // floating point, hence the tolerance.
      EXPECT_NEAR(t.keyboard[size_t(c)].box.width(), width / 3 - 2 * InlineKeyboard::kButtonSide, 0.01) << c;
      EXPECT_DOUBLE_EQ(t.keyboard[size_t(c)].box.top(), t.keyboardBox.top());
    }
    EXPECT_TRUE(t.keyboard[1].pressed);
    EXPECT_FALSE(t.keyboard[0].pressed);
    // The map in place of a row is dropped: the long label is row 1, two lines at most, busy.
    const auto& longest = t.keyboard[3];
    EXPECT_EQ(longest.row, 1);
    EXPECT_EQ(longest.label.size(), 2);
    EXPECT_TRUE(longest.label.back().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(longest.busy);
    EXPECT_TRUE(longest.box.contains(longest.spinner));
    // Own keyboards and bubbles keep to the right edge, others' to the left.
    const double edge = mine ? t.size.width() : 0;
    // Both boxes are held against the same edge, so a bubble and a keyboard of different widths
    // still line up.
    EXPECT_DOUBLE_EQ(mine ? t.keyboardBox.right() : t.keyboardBox.left(), edge);
    EXPECT_DOUBLE_EQ(mine ? t.bubble.right() : t.bubble.left(), edge);
    const TextBubbleTap* tap = t.tapAt(t.keyboard[2].box.center());
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->kind, TextBubbleTap::Kind::keyboardButton);
    EXPECT_EQ(std::make_pair(tap->row, tap->column), std::make_pair(0, 2));
    EXPECT_EQ(g.hitTest(t.keyboard[2].box.center() + g.content.topLeft(), r).hit, MessageBubbleGeometry::Hit::textTap);
  }
  // A markup without a keyboard keeps no space for one.
  MessageBubbleRow none = row(false, QStringLiteral("Текст"));
  none.message.metadata = meta(R"({"reply_markup":{"inline_keyboard":[]}})");
  const auto g = measure(none);
  EXPECT_TRUE(g.text->keyboard.empty());
  // With an empty list of rows the content ends where the bubble does; a kTopGap left behind would
  // make it taller.
  EXPECT_DOUBLE_EQ(g.text->size.height(), g.text->bubble.height());
}

TEST(TextBubbleLayout, InlineReactionsGrowTheBubbleAboveTheKeyboard) {
  MessageBubbleRow r = row(false, QStringLiteral("Голосуем"));
  r.message.metadata = meta(R"({"reply_markup":{"inline_keyboard":[[{"text":"За","callback_data":"1"}]]}})");
  r.message.reactions = {{"7", 2, QStringLiteral("👍"), {}}};
  const auto g = measure(r);
  ASSERT_TRUE(g.reactionsInline);
  // reactionsBox is in row coordinates and the bubble in those of the content, so the bubble is
  // shifted before the two are compared. The keyboard's top is shifted the same way below.
  const QRectF bubble = g.text->bubble.translated(g.content.topLeft());
  EXPECT_TRUE(bubble.contains(g.reactionsBox));
  EXPECT_GT(g.text->keyboardBox.top() + g.content.top(), g.reactionsBox.bottom());
}

}  // namespace

}  // namespace text_bubble_layout_test
