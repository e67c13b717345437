/*
 * Drives text selection in a MessageListView by mouse and keyboard, over one row whose text has a
 * link entity and one plain row. The fixture fills the source, shows the host and lays the list
 * out first, because text offsets become viewport points through the measured geometry and the
 * shown rows. The gestures then go to the viewport as Qt events, and the tests read the outcome
 * from the selection, the clipboard and the list's signals. Row ids are the strings "1" and "2".
 */
#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// Answers with constants wherever it can: no date separators, no unread divider and a revision
// that stays 0, so the two messages are all there is to lay out. Their text must not change after
// setSource(), as the revision would not tell of it.
class Rows : public MessageListSource {
public:
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int) const override { return false; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }
  std::vector<Message> messages;
};

// The link covers "ссылка", offsets 0 to 5. Offsets 9 to 15 are "обычный", and 16 is the space
// after it.
const QString kBot = QStringLiteral("ссылка и обычный текст бота");

class TextSelection : public ::testing::Test {
protected:
  void SetUp() override {
    // Both messages come from sender 2, so isMine() is false for them and they differ in text and
    // entities, not in side.
    for (bool bot : {true, false}) {
      Message m;
      m.id = bot ? 1 : 2;
      m.senderId = 2;
      m.senderName = QStringLiteral("Бот");
      m.content = bot ? kBot : QStringLiteral("простой текст без форматирования");
      m.timestamp = QDateTime(QDate(2026, 7, 4), QTime(9, m.id), Qt::UTC);
      if (bot)
        m.entities = QList<MessageEntity>{{QStringLiteral("text_link"), 0, 6, QStringLiteral("https://example.com")}};
      rows.messages.push_back(m);
    }
    host.resize(480, 400);
    list = new MessageListView(clock, &host);
    list->setGeometry(host.rect());
    list->setSource(&rows);
    host.show();
    list->layoutWindow();
  }
  // The viewport point of body position `position` of row `id`, on its line's middle.
  QPoint atPosition(const QString& id, int position) {
    const MessageBubbleGeometry* measured = list->bubbleGeometry(id);
    if (!measured || !measured->text) {
      // ASSERT macros need a void function, so a failure is recorded here and a null point
      // returned.
      ADD_FAILURE() << "row " << id.toStdString() << " not measured";
      return {};
    }
    const MessageBubbleGeometry& g = *measured;
    const QTextLine line = g.text->bodyLayout->lineForTextPosition(position);
    // One pixel right of the cursor's edge puts the point on the character at `position` in
    // left-to-right text, not on the boundary with the one before.
    const QPointF inBody(line.cursorToX(position) + 1, line.y() + line.height() / 2);
    // The offsets nest: the row's band in the viewport, the bubble's content in the row, the text
    // body in the content, then the point in the body.
    for (const auto& shown : list->shownRows()) {
      if (shown.id == id)
        return (shown.band.topLeft() + g.content.topLeft() + g.text->body.topLeft() + inBody).toPoint();
    }
    ADD_FAILURE() << "row " << id.toStdString() << " not shown";
    return {};
  }
  void drag(const QString& id, int from, int to) {
    QWidget* v = list->viewport();
    QTest::mousePress(v, Qt::LeftButton, {}, atPosition(id, from));
    const QPoint end = atPosition(id, to);
    // The move is built by hand to carry the left button as held. No button caused the event
    // itself, hence NoButton in the first of the two places.
    QMouseEvent move(QEvent::MouseMove, end, v->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v, &move);
    QTest::mouseRelease(v, Qt::LeftButton, {}, end);
  }

  // Members are destroyed in reverse order, so the host takes its child list down while the rows
  // and clock the list was given still exist. Keep the host declared after them.
  ManualClock clock;
  Rows rows;
  GlassThemeHost host{GlassStyle::darkStyle()};
  MessageListView* list = nullptr;
};

TEST_F(TextSelection, ADragSelectsBotTextWithoutTappingItsLink) {
  QSignalSpy taps(list, &MessageListView::bubbleTextTapped);
  drag(QStringLiteral("1"), 2, 16);
  ASSERT_TRUE(list->textSelection());
  // The end is exclusive: 2 to 16 is 14 characters, "ылка и обычный", beginning inside the link.
  EXPECT_EQ(list->textSelection()->range(), std::make_pair(2, 16));
  EXPECT_EQ(list->selectedText(), kBot.mid(2, 14));
  EXPECT_EQ(taps.count(), 0) << "a drag that began on the link opened nothing";

  // Ctrl+C copies the selection.
  QApplication::clipboard()->clear();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), kBot.mid(2, 14));

  // A plain tap on the link still opens it, and lets go of the selection.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, atPosition(QStringLiteral("1"), 3));
  EXPECT_EQ(taps.count(), 1);
  // Passes whether the selection object is gone or is kept with no range.
  EXPECT_FALSE(list->textSelection() && list->textSelection()->range());
}

TEST_F(TextSelection, TheStandardMenuCopiesAndSelectsAll) {
  drag(QStringLiteral("1"), 9, 16);
  QSignalSpy menus(list, &MessageListView::bubbleMenuRequested);
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, atPosition(QStringLiteral("1"), 12));
  EXPECT_EQ(menus.count(), 0) << "a right click on the selection opens the text's menu, not the message's";
  auto* menu = list->findChild<QMenu*>(QStringLiteral("text_selection_menu"));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Копировать"));
  // Selecting all comes before copying, so the clipboard must end up with the whole text; copying
  // first would give only the dragged "обычный".
  menu->actions()[1]->trigger();
  EXPECT_EQ(list->selectedText(), kBot);
  menu->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), kBot);
  menu->close();
  // Off the selection a right click is the message's own menu.
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, atPosition(QStringLiteral("2"), 3));
  EXPECT_EQ(menus.count(), 1);
}

TEST_F(TextSelection, OrdinaryTextDoesNotSelect) {
  ASSERT_NE(list->bubbleGeometry(QStringLiteral("2")), nullptr);
  const MessageBubbleGeometry& g = *list->bubbleGeometry(QStringLiteral("2"));
  ASSERT_FALSE(g.text->botText);
  QWidget* v = list->viewport();
  QPoint from;
  for (const auto& shown : list->shownRows()) {
    if (shown.id == QStringLiteral("2"))
      from = (shown.band.topLeft() + g.content.topLeft() + g.text->body.topLeft() + QPointF(4, 8)).toPoint();
  }
  // The same press, move and release as in drag(), running 120 px across the body.
  QTest::mousePress(v, Qt::LeftButton, {}, from);
  const QPoint end = from + QPoint(120, 0);
  QMouseEvent move(QEvent::MouseMove, end, v->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(v, &move);
  QTest::mouseRelease(v, Qt::LeftButton, {}, end);
  // Stricter than the check after a tap: here not even a selection without a range may exist.
  EXPECT_FALSE(list->textSelection());
}

}  // namespace
