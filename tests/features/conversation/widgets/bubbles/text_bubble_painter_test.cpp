/*
 * Draws whole conversations of text rows in a real MessageListView, in dark and in light, and
 * saves a screenshot of each. A test fills d.rows first, then calls show(), which hands them to
 * the list and renders, and then everyRowPainted(). View state such as previews, revealed spoilers
 * and button looks lies in maps beside the messages, keyed by stableMessageId(), and reaches a row
 * through decorateBubble(). The last test also reads pixels back to see whether a spoiler is
 * covered.
 */
#include "features/conversation/widgets/bubbles/text_bubble_painter.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "support/screenshot.h"

#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace text_bubble_painter_test {

using namespace tamrix;

namespace {

// Text rows of one theme of drawing, oldest first, with what the conversation would keep of them.
class TextRows : public MessageListSource {
public:
  // Ids start at 301 and times at 9:00 today, one minute apart, so rows are distinct and in order.
  // The returned reference lets the caller set further fields, but it lasts only until the next
  // add(), because push_back may move the vector's storage.
  Message& add(bool mine, const QString& text) {
    Message m;
    m.id = 301 + int64_t(messages.size());
    m.senderId = mine ? 1 : 2;
    m.senderName = mine ? QStringLiteral("Я") : QStringLiteral("Вера Лебедева");
    m.content = text;
    m.timestamp = QDateTime(QDate::currentDate(), QTime(9, 0), Qt::LocalTime).addSecs(60 * messages.size()).toUTC();
    m.isDelivered = true;
    messages.push_back(m);
    return messages.back();
  }
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  // Constant, because the rows are complete before the list gets them and do not change
  // afterwards.
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  // With no separators and no unread divider the list holds message rows alone, so its painted
  // count can be compared with count().
  bool needsDateSeparator(int) const override { return false; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }
  void decorateBubble(MessageBubbleRow& row) const override {
    const QString id = row.message.stableMessageId();
    row.currentUserId = 1;
    // value() gives a default for a message without an entry: no preview here, and no revealed
    // spoilers or button looks below.
    row.linkPreview = previews.value(id);
    row.revealedSpoilers = revealed.value(id);
    row.buttonLooks = looks.value(id);
    row.hasRestoreKey = true;
    // Guarded, because value() would give {0, 0} for a message without an entry and so set a
    // selection on a row that has none.
    if (selected.contains(id)) row.textSelection = selected.value(id);
  }

  std::vector<Message> messages;
  QHash<QString, std::optional<LinkPreviewData>> previews;
  QHash<QString, QSet<int>> revealed;
  QHash<QString, QMap<std::pair<int, int>, InlineButtonLook>> looks;
  QHash<QString, std::pair<int, int>> selected;
};

struct Drawn {
  explicit Drawn(bool dark) : host(GlassStyle::forDark(dark)) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new MessageListView(clock, &host);
    layout->addWidget(list);
    // High enough for all rows of a test to be in view at once, since everyRowPainted() wants each
    // of them painted.
    host.resize(480, 1500);
    // The host is filled with the theme's surface colour; otherwise both themes would be drawn on
    // the same default background.
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, host.glassStyle().scheme.surface);
    host.setPalette(palette);
    host.setAutoFillBackground(true);
  }
  void show(const QString& name) {
    // Set here and not in the constructor, so the list first sees the rows when they are complete.
    list->setSource(&rows);
    path = tamrix::testing::saveScreenshot(&host, name);
  }
  // The order of the members matters: they are destroyed from last to first, so the host deletes
  // its child list while the rows and the clock given to it still exist.
  ManualClock clock;
  TextRows rows;
  GlassThemeHost host;
  MessageListView* list = nullptr;
  QString path;
};

std::shared_ptr<const Json> meta(const char* json) { return std::make_shared<const Json>(Json::parse(json)); }

QString name(const char* what, bool dark) {
  // For example text_bubbles_forms_dark; the theme in the name keeps the second pass from writing
  // over the first.
  return QStringLiteral("text_bubbles_%1_%2").arg(what, dark ? "dark" : "light");
}

void everyRowPainted(Drawn& d, const char* what) {
  // An empty path means the screenshot was not saved. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  ASSERT_FALSE(d.path.isEmpty()) << what;
  EXPECT_EQ(d.list->paintedRows(), d.rows.count()) << what;
  for (const Message& m : d.rows.messages) {
    const MessageBubbleGeometry* g = d.list->bubbleGeometry(m.stableMessageId());
    ASSERT_NE(g, nullptr) << what << " " << m.id;
    ASSERT_TRUE(g->text) << what << " " << m.id;
  }
}

TEST(TextBubblePainter, EmojiSizesLinksNotesDecryptingAndTheNoKeyNotice) {
  for (bool dark : {true, false}) {
    Drawn d(dark);
    const QString emoji[] = {QStringLiteral("👍"),      QStringLiteral("👍😀"),    QStringLiteral("👍😀🎉"),
                             QStringLiteral("👍😀🎉🚀"),   QStringLiteral("👍😀🎉🚀🌟"), QStringLiteral("👍😀🎉🚀🌟🍕"),
                             QStringLiteral("👍😀🎉🚀🌟🍕🎈")};
    // One to seven emoji, own and another's in turn; the seventh row is the one that becomes an
    // ordinary bubble.
    for (int i = 0; i < 7; ++i) d.rows.add(i % 2 == 0, emoji[i]);
    for (bool mine : {false, true}) {
      d.rows.add(mine,
                 QStringLiteral("Отчёт: https://example.com/report/2026, tamrix://contact/AB12CD и мой id: ab12cd"));
    }
    d.rows.add(false, QStringLiteral("↪ из заметок «Планы»\nКупить билеты"));
    d.rows.add(true, QStringLiteral("↪ из заметок"));
    d.rows.add(false, QStringLiteral("Расшифровка…")).decryptionPending = true;
    d.rows.add(false, QStringLiteral("https://example.com")).decryptionError = QStringLiteral("no key");
    d.rows.add(true, QStringLiteral("Отправляется https://example.com")).sendStatus = MessageSendStatus::sending;
    d.show(name("forms", dark));
    everyRowPainted(d, "forms");
  }
}

TEST(TextBubblePainter, WebTelegramAndInviteCards) {
  for (bool dark : {true, false}) {
    Drawn d(dark);
    const struct {
      bool mine;
      QString text;
      LinkPreviewData preview;
    } cards[] = {
        {false,
         QStringLiteral("Статья https://example.com/article"),
         {QStringLiteral("https://example.com/article"), QStringLiteral("example.com"),
          QStringLiteral("Как устроены сквозные ключи: длинный заголовок статьи в две строки"),
          QStringLiteral("Разбор того, как устройства обмениваются ключами, и почему сервер не видит сообщений."),
          QStringLiteral("https://example.com/cover.jpg"), QStringLiteral("Пример")}},
        {true,
         QStringLiteral("Канал https://t.me/chan_x"),
         {QStringLiteral("https://t.me/chan_x"), QStringLiteral("t.me"), QStringLiteral("chan_x"),
          QStringLiteral("Последний пост канала"), std::nullopt, QStringLiteral("Telegram")}},
        {false,
         QStringLiteral("Вступай https://t.me/+abcdef"),
         {QStringLiteral("https://t.me/+abcdef"), QStringLiteral("t.me"), QStringLiteral("Telegram приглашение"),
          QStringLiteral("Открыть ссылку-приглашение в Telegram"), std::nullopt, QStringLiteral("Telegram")}},
    };
    for (const auto& c : cards) {
      const Message& m = d.rows.add(c.mine, c.text);
      d.rows.previews.insert(m.stableMessageId(), c.preview);
    }
    d.show(name("cards", dark));
    everyRowPainted(d, "cards");
    // A card appears only if the preview stored under the message's id came back through
    // decorateBubble(), so this covers that path too.
    for (const Message& m : d.rows.messages) EXPECT_TRUE(d.list->bubbleGeometry(m.stableMessageId())->text->card);
  }
}

// Whether some pixel of the box is close to the colour.
bool boxShows(const QImage& image, const QRectF& box, const QColor& colour) {
  // Rounded outwards, then cut to the image, as pixelColor() needs coordinates inside it.
  const QRect area = box.toAlignedRect().intersected(image.rect());
  // Both bounds are inclusive, because QRect's bottom() and right() name the last pixel and not
  // one past it. An empty box makes no pass and gives false.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The three channel differences are added up: 0x787878 is 9 away from 0x757575 and matches,
      // 0x797979 is 12 away and does not.
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <
          12)
        return true;
    }
  }
  return false;
}

TEST(TextBubblePainter, EveryEntityHiddenAndRevealedSpoilersAndKeyboards) {
  const QString text =
      QStringLiteral("жирный курсив подчёркнутый зачёркнутый код блок ссылка url @имя #тег a@b.ru скрыто");
  // Gives each word the type in the same place: "жирный" becomes bold at [0, 6), "курсив" italic
  // at [7, 13). This needs as many words as types, twelve here, with single spaces between them.
  // The spoiler ends up at index 11.
  auto entities = [&] {
    QList<MessageEntity> list;
    const char* types[] = {"bold",      "italic", "underline", "strikethrough", "code",  "pre",
                           "text_link", "url",    "mention",   "hashtag",       "email", "spoiler"};
    int from = 0;
    for (const char* type : types) {
      int end = text.indexOf(QLatin1Char(' '), from);
      // The last word has no space after it, so it runs to the end of the text.
      if (end < 0) end = int(text.size());
      MessageEntity e{QString::fromLatin1(type), from, end - from, std::nullopt};
      if (e.type == QLatin1String("text_link")) e.url = QStringLiteral("https://example.com");
      list << e;
      from = end + 1;
    }
    return list;
  }();
  const char* keyboard = R"({"reply_markup":{"inline_keyboard":[
      [{"text":"Да","callback_data":"y"},{"text":"Нет","callback_data":"n"},{"text":"Сайт","url":"https://example.com"}],
      [{"text":"Очень длинная надпись кнопки, что режется на второй строке","callback_data":"x"}]]}})";
  for (bool dark : {true, false}) {
    Drawn d(dark);
    for (bool revealed : {false, true}) {
      Message& m = d.rows.add(false, text);
      m.entities = entities;
      if (revealed) {
        // Entity 11 is the spoiler. Only this second row also has a selection, [0, 13), which
        // covers the first two words.
        d.rows.revealed.insert(m.stableMessageId(), {11});
        d.rows.selected.insert(m.stableMessageId(), {0, 13});
      }
    }
    for (bool mine : {false, true}) {
      Message& m = d.rows.add(mine, QStringLiteral("Подтвердите выбор"));
      m.metadata = meta(keyboard);
      d.rows.looks[m.stableMessageId()] = {{{0, 0}, {true, false}}, {{1, 0}, {false, true}}};
    }
    d.show(name("bots", dark));
    everyRowPainted(d, "bots");

    // The hidden spoiler is a grey bar; once revealed its words show instead.
    const QImage image = d.host.grab().toImage();
    // The grabbed image is in device pixels while the geometry is in logical ones.
    const double scale = image.devicePixelRatio();
    // Row 0 was added with the spoiler hidden and row 1 with it revealed, so k also tells which
    // answer to expect.
    for (int k = 0; k < 2; ++k) {
      const QString id = d.rows.messages[size_t(k)].stableMessageId();
      const MessageBubbleGeometry& g = *d.list->bubbleGeometry(id);
      const QTextLayout& body = *g.text->bodyLayout;
      const int start = int(text.lastIndexOf(QLatin1Char(' '))) + 1;
      const QTextLine line = body.lineForTextPosition(start);
      // The box of the last word in the layout's own coordinates, measured on the line where the
      // word starts.
      const QRectF spoiler(line.cursorToX(start), line.y(), line.cursorToX(int(text.size())) - line.cursorToX(start),
                           line.height());
      // Three offsets lead from the layout to the view: the body within the content, the content
      // within the row, and the row's band within the list. The list fills the host without
      // margins, so view coordinates are also those of the grabbed image.
      QRectF inView;
      for (const auto& shown : d.list->shownRows()) {
        if (shown.id == id)
          inView = spoiler.translated(g.content.topLeft() + g.text->body.topLeft() + shown.band.topLeft());
      }
      // Stays null if the row is not among the shown ones.
      ASSERT_FALSE(inView.isNull()) << k;
      const QRectF pixels(inView.topLeft() * scale, inView.size() * scale);
      // Two device pixels are cut from each side so that an edge or a neighbour does not count.
      // The same grey is expected in both themes.
      EXPECT_EQ(boxShows(image, pixels.adjusted(2, 2, -2, -2), QColor::fromRgb(0x757575)), k == 0) << dark << k;
    }
  }
}

}  // namespace

}  // namespace text_bubble_painter_test
