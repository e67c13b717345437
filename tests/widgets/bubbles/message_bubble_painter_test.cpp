/*
 * Paints a fixture conversation through the real list view and single rows straight through the
 * painter, saves the pictures, and checks geometry, tint and the count of measured rows.
 * FixtureSource supplies the messages and row revisions, and Shown puts a list over it into a
 * themed host. Saving a screenshot is what makes the list paint for the first time, so it comes
 * before the checks that read painted rows, geometry or counts. No saved picture is compared with
 * a reference; the pictures are there to be looked at.
 */
#include "widgets/bubbles/message_bubble_painter.h"

#include "widgets/bubbles/message_bubble_decoration.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/message_list_source.h"
#include "widgets/message_list_view.h"

#include "support/screenshot.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// Messages of every kind drawn so far, oldest first, own and others'.
class FixtureSource : public MessageListSource {
public:
  FixtureSource() {
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    // Gives the first message the id 101 and the time 9:00 local, the next 102 and 9:01, and so
    // on. The returned reference points into the vector and holds only until the next add, which
    // may move the elements, so finish the changes to one message before adding another.
    auto add = [&](bool mine, MessageType type, const QString& text) -> Message& {
      Message m;
      m.id = 101 + int64_t(messages.size());
      m.senderId = mine ? 1 : 2;
      m.senderName = mine ? QStringLiteral("Я") : QStringLiteral("Вера Лебедева");
      m.content = text;
      m.type = type;
      m.timestamp = base.addSecs(60 * int(messages.size())).toUTC();
      m.isDelivered = true;
      messages.push_back(m);
      return messages.back();
    };
    auto meta = [](const char* json) { return std::make_shared<const Json>(Json::parse(json)); };
    add(false, MessageType::system, QStringLiteral("Вера присоединилась к чату"));
    add(false, MessageType::text, QStringLiteral("Привет! Посмотри отчёт, пожалуйста, там есть вопросы по срокам."))
        .isEncrypted = true;
    {
      Message& m = add(true, MessageType::text, QStringLiteral("Сейчас гляну"));
      auto replied = std::make_shared<Message>();
      replied->senderName = QStringLiteral("Вера Лебедева");
      replied->content = QStringLiteral("Привет! Посмотри отчёт, пожалуйста");
      m.replyToMessage = replied;
      m.isRead = true;
      // Two senders share one emoji and one of them adds a second, so the row has a group of two,
      // with an own reaction in it, and a group of one. 103 is this message's own id, the third
      // added; adding a message before it would shift that.
      m.reactions = {{"103", 2, QStringLiteral("👍"), {}},
                     {"103", 1, QStringLiteral("👍"), {}},
                     {"103", 2, QStringLiteral("❤"), {}}};
    }
    add(false, MessageType::file, QString()).metadata = meta(R"({"file":{"name":"Отчёт июнь.pdf","size":1048576}})");
    {
      Message& m = add(true, MessageType::file, QString());
      m.sendStatus = MessageSendStatus::sending;
      // The size is a string here and a number in the file message above, so both forms get drawn.
      m.metadata =
          meta(R"({"file":{"name":"фото.zip","size":"2048","pipeline_stage":"uploading","upload_progress":0.45}})");
    }
    {
      Message& m = add(false, MessageType::text, QStringLiteral("Переслала тебе"));
      m.isForwarded = true;
      m.forwardedFromSenderName = QStringLiteral("Олег");
    }
    add(true, MessageType::text, QStringLiteral("Отправлено, ещё не доставлено")).isDelivered = false;
    add(false, MessageType::voice, QString());
    add(true, MessageType::voice, QString());
    const char* calls[] = {R"({"result":"completed","duration":59})", R"({"result":"missed"})",
                           R"({"result":"cancelled"})", R"({"result":"declined","duration":12})",
                           R"({"result":"answered_elsewhere"})"};
    // The side changes with each call: completed, cancelled and answered elsewhere are own, missed
    // and declined are the other person's. Reordering the results changes which side draws them.
    bool mine = true;
    for (const char* c : calls) {
      Message& m = add(mine, MessageType::call, QString());
      m.metadata = meta(c);
      if (QByteArray(c).contains("missed")) m.reactions = {{"x", 2, QStringLiteral("😢"), {}}};
      mine = !mine;
    }
    add(false, MessageType::image, QString());
    add(true, MessageType::text, QStringLiteral("Не ушло")).sendStatus = MessageSendStatus::failed;
    add(false, MessageType(9), QStringLiteral("Сообщение незнакомого вида"));
  }
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  // A row without an entry has revision 0, so storing 1 for it counts as a change.
  int rowRevision(const QString& id) const override { return revisions.value(id); }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int k) const override { return k == 0; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }

  std::vector<Message> messages;
  QHash<QString, int> revisions;
};

// The members are destroyed in reverse order: the host goes first and deletes the list as its
// child, while the source and the clock handed to the list still exist. Keep the host declared
// after both.
struct Shown {
  explicit Shown(bool dark) : host(GlassStyle::forDark(dark)) {
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new MessageListView(clock, &host);
    layout->addWidget(list);
    // The height has to hold every fixture row at once, since the picture test expects as many
    // painted rows as there are messages. More messages may need a taller host.
    host.resize(480, 1500);
    // The conversation's own surface behind the transparent list.
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, host.glassStyle().scheme.surface);
    host.setPalette(palette);
    host.setAutoFillBackground(true);
    list->setSource(&source);
  }
  ManualClock clock;
  FixtureSource source;
  GlassThemeHost host;
  MessageListView* list = nullptr;
};

TEST(MessageBubblePainter, PicturesOfEveryKindInBothThemesAndFourStyles) {
  const struct {
    MessageBubbleStyle style;
    const char* name;
  } styles[] = {{MessageBubbleStyle::classic, "classic"},
                {MessageBubbleStyle::modern, "modern"},
                {MessageBubbleStyle::bubble, "bubble"},
                {MessageBubbleStyle::minimal, "minimal"}};
  for (bool dark : {true, false}) {
    for (const auto& s : styles) {
      Shown shown(dark);
      // Set before the screenshot, so that the first paint already uses this style and the 0.5
      // that the decoration key is checked against.
      shown.list->setBubbleAppearance({s.style, 0.5});
      const QString name = QStringLiteral("message_bubbles_%1_%2").arg(dark ? "dark" : "light", s.name);
      const QString path = tamrix::testing::saveScreenshot(&shown.host, name);
      ASSERT_FALSE(path.isEmpty()) << name.toStdString();
      // Every fixture row fits the picture and was painted.
      EXPECT_EQ(shown.list->paintedRows(), shown.source.count()) << name.toStdString();
      for (const Message& m : shown.source.messages) {
        const MessageBubbleGeometry* g = shown.list->bubbleGeometry(m.stableMessageId());
        ASSERT_NE(g, nullptr) << m.id;
        // The key is built again from theme, side, style and corner factor. The side is found as
        // in the source's isMine, so the two tests of the sender id must stay alike.
        EXPECT_EQ(g->decorationKey, MessageBubbleDecoration::key(dark, m.senderId == 1, false, s.style, 0.5));
      }
    }
  }
}

// Goes without the list: the row is measured and painted directly, once highlighted and once not,
// with the same geometry both times. Turning the highlight off therefore needs no new measuring.
TEST(MessageBubblePainter, HighlightAndNotesPictures) {
  for (bool dark : {true, false}) {
    const GlassStyle style = GlassStyle::forDark(dark);
    MessageBubbleRow row;
    row.message.content = QStringLiteral("Сообщение, к которому перешли");
    row.message.senderName = QStringLiteral("Вера");
    row.isHighlighted = true;
    row.isSavedToNotes = true;
    row.hasOpenInSourceChat = true;
    row.noteAccentColor = QColor::fromRgb(0x8A2BE2);
    const auto g = MessageBubbleLayout::measure(row, 480, style, {}, QDateTime::currentDateTime());
    QImage image(480, int(g.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(style.scheme.surface);
    {
      // The block ends the painter before the pixels are read and before the image is filled
      // again.
      QPainter p(&image);
      MessageBubblePainter::paint(p, row, g, style, {});
    }
    // The highlight spans the whole row, so even the far side away from the bubble is tinted.
    EXPECT_NE(image.pixelColor(470, int(g.height / 2)), style.scheme.surface) << dark;
    EXPECT_FALSE(g.notesPill.isNull());
    EXPECT_FALSE(g.showInChat.isNull());
    row.isHighlighted = false;
    // Wipes the first painting; the tint left from it would otherwise still be in the pixel
    // checked next.
    image.fill(style.scheme.surface);
    {
      QPainter p(&image);
      MessageBubblePainter::paint(p, row, g, style, {});
    }
    EXPECT_EQ(image.pixelColor(470, int(g.height / 2)), style.scheme.surface) << dark;
    const QString dir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
    // Saving does not create folders, so the folder is made first; mkpath also succeeds when it
    // already exists.
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QStringLiteral("/message_bubble_notes_%1.png").arg(dark ? "dark" : "light")));
  }
}

TEST(MessageBubblePainter, TheListMeasuresARowAgainOnlyWhenItsKeyChanges) {
  Shown shown(true);
  tamrix::testing::saveScreenshot(&shown.host, QStringLiteral("message_bubbles_cache"));
  // A baseline and not an exact number: the first show may measure a row more than once. The
  // checks below look only at what is added to it.
  const int measured = shown.list->measuredRows();
  ASSERT_GE(measured, shown.source.count());
  shown.list->viewport()->repaint();
  EXPECT_EQ(shown.list->measuredRows(), measured);
  // Another corner factor changes every row's decoration key.
  shown.list->setBubbleAppearance({MessageBubbleStyle::classic, 0.75});
  shown.list->viewport()->repaint();
  EXPECT_EQ(shown.list->measuredRows(), measured + shown.source.count());
  // A new revision of one row measures that row alone again.
  shown.source.revisions[shown.source.messages[3].stableMessageId()] = 1;
  shown.list->timelineChanged();
  shown.list->viewport()->repaint();
  // With the 17 fixture rows and a baseline of 17, the count goes to 34 after the new corner
  // factor and to 35 after the one new revision.
  EXPECT_EQ(shown.list->measuredRows(), measured + shown.source.count() + 1);
}

}  // namespace
