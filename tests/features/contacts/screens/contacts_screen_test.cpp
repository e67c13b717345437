// The contacts screen's bodies: the failed-sync banner over saved rows, the failed-refresh state
// and the ordinary empty state; the painted rows' intents by mouse and keyboard, their accessible
// names and the search; a book of thousands is one widget that paints what it shows; screenshots
// in both themes.
#include "features/contacts/screens/contacts_screen.h"

#include "design/glass_theme_host.h"
#include "features/main_screen/controllers/desktop_split_view_controller.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace contacts_screen_test {

using tamrix::ContactRowsView;
using tamrix::ContactsScreen;
using tamrix::ContactsScreenController;
using tamrix::ContactsScreenPorts;
using tamrix::Json;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

struct Book {
  std::vector<Json> rows;
  ContactsScreenPorts::SyncFlags flags;
  ContactsScreenPorts ports() {
    ContactsScreenPorts p;
    p.loadRows = [this]() -> QCoro::Task<std::vector<Json>> {
      std::vector<Json> copy = rows;
      co_return copy;
    };
    p.sync = [](bool) -> QCoro::Task<void> { co_return; };
    p.syncFlags = [this] { return flags; };
    p.verified = [](int64_t userId) -> QCoro::Task<std::optional<bool>> { co_return userId == 7; };
    return p;
  }
};

std::vector<Json> savedRows() {
  return {Json{{"slot_id", "ANNA01"}, {"user_id", 7}, {"display_name", "Анна Смирнова"}, {"is_online", true}},
          Json{{"slot_id", "BORIS2"},
               {"user_id", 8},
               {"display_name", "Борис"},
               {"last_seen_at", QDateTime::currentDateTime().addSecs(-7200).toSecsSinceEpoch()}}};
}

// A themed window holding the screen, and what its intents were asked for.
struct Shown {
  Book book;
  ContactsScreenController controller;
  tamrix::GlassThemeHost root;
  ContactsScreen* screen = nullptr;
  std::vector<std::string> opened, called, sheets, galleries;

  Shown(std::vector<Json> rows, ContactsScreenPorts::SyncFlags flags, bool dark = false)
      : book{std::move(rows), flags}, controller(book.ports(), true, nullptr), root(tamrix::GlassStyle::forDark(dark)) {
    const auto style = tamrix::GlassStyle::forDark(dark);
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    root.setPalette(pal);
    root.resize(420, 640);
    const auto slot = [](const Json& row) { return row.value("slot_id", std::string()); };
    ContactsScreen::Actions actions;
    actions.openChat = [this, slot](const Json& row) { opened.push_back(slot(row)); };
    actions.call = [this, slot](const Json& row) { called.push_back(slot(row)); };
    actions.quickSheet = [this, slot](const Json& row) { sheets.push_back(slot(row)); };
    actions.gallery = [this, slot](const Json& row) { galleries.push_back(slot(row)); };
    actions.add = [] {};
    screen = new ContactsScreen(&controller, actions, 12, &root);
    screen->setGeometry(root.rect());
    runTask(controller.load());
  }
  ContactRowsView* rows() const { return screen->rowsView(); }
};

std::vector<QString> controlNames(const ContactRowsView& view) {
  std::vector<QString> names;
  for (int i = 0; i < view.paintedControlCount(); ++i) names.push_back(view.paintedControl(i).name);
  return names;
}

TEST(ContactsScreen, EachBodyWithItsScreenshots) {
  struct Case {
    const char* label;
    std::vector<Json> rows;
    ContactsScreenPorts::SyncFlags flags;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"saved rows, server down", savedRows(), {true, false, QString("failed")}, "contacts_sync_banner"},
      {"nothing saved, server down", {}, {true, false, QString("failed")}, "contacts_sync_failed"},
      {"a well-formed empty list", {}, {false, true, QString("ok")}, "contacts_empty"},
  };
  for (const Case& c : cases) {
    for (bool dark : {false, true}) {
      Shown s(c.rows, c.flags, dark);
      ASSERT_TRUE(waitUntil([&] { return s.screen->findChild<QWidget*>(c.shown) != nullptr; })) << c.label;
      if (!c.rows.empty()) {
        ASSERT_TRUE(
            waitUntil([&] { return s.rows() && s.rows()->rows()->size() == 2 && s.rows()->rows()->front().verified; }));
        EXPECT_FALSE(s.rows()->rows()->back().verified);
      } else {
        EXPECT_EQ(s.rows(), nullptr) << c.label;
      }
      const QString name = QString("contacts_%1_%2").arg(c.shown).arg(dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&s.root, name).isEmpty());
    }
  }
}

TEST(ContactsScreen, RowsAnswerTheMouseAndTheKeyboardWithTheirNames) {
  Shown s(savedRows(), {false, false, QString("ok")});
  ASSERT_TRUE(waitUntil(
      [&] { return s.rows() && s.controller.verification().size() == 2 && s.rows()->rows()->front().verified; }));
  ContactRowsView* view = s.rows();
  const QString boris = view->rows()->back().presence;
  EXPECT_EQ(controlNames(*view),
            (std::vector<QString>{"Анна Смирнова, в сети", "Ключ подтверждён", "Профиль Анна Смирнова",
                                  "Позвонить Анна Смирнова", "Борис, " + boris, "Ключ не подтверждён", "Профиль Борис",
                                  "Позвонить Борис"}));
  EXPECT_FALSE(view->paintedControl(1).pressable);
  // The same names reach assistive tools.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(view);
  ASSERT_NE(node, nullptr);
  ASSERT_GE(node->childCount(), 8);
  EXPECT_EQ(node->child(7)->text(QAccessible::Name), QString("Позвонить Борис"));

  // Clicks: the card opens the chat, the buttons their actions; a held avatar opens the gallery
  // and its release is no tap.
  QTest::mouseClick(view, Qt::LeftButton, {}, view->rowRect(1).center() + QPoint(40, 0));
  QTest::mouseClick(view, Qt::LeftButton, {}, view->callRect(0).center().toPoint());
  QTest::mouseClick(view, Qt::LeftButton, {}, view->profileRect(1).center().toPoint());
  EXPECT_EQ(s.opened, std::vector<std::string>{"BORIS2"});
  EXPECT_EQ(s.called, std::vector<std::string>{"ANNA01"});
  EXPECT_EQ(s.sheets, std::vector<std::string>{"BORIS2"});
  const QPoint avatar = view->avatarRect(0).center().toPoint();
  QTest::mousePress(view, Qt::LeftButton, {}, avatar);
  ASSERT_TRUE(waitUntil([&] { return !s.galleries.empty(); }, std::chrono::seconds(3)));
  QTest::mouseRelease(view, Qt::LeftButton, {}, avatar);
  EXPECT_EQ(s.galleries, std::vector<std::string>{"ANNA01"});
  EXPECT_EQ(s.opened, std::vector<std::string>{"BORIS2"});

  // Keys: Tab enters the rows, steps over the key mark (a text) and Enter/Space press.
  s.root.show();
  view->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }));
  // A window shown focuses the list without a control; Tab then enters it at the first.
  if (view->focusedPaintedControl() < 0) QTest::keyClick(view, Qt::Key_Tab);
  ASSERT_EQ(view->focusedPaintedControl(), 0);
  QTest::keyClick(view, Qt::Key_Space);
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_EQ(view->focusedPaintedControl(), 2);
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_Tab);
  QTest::keyClick(view, Qt::Key_Enter);
  EXPECT_EQ(s.opened, (std::vector<std::string>{"BORIS2", "ANNA01"}));
  EXPECT_EQ(s.sheets, (std::vector<std::string>{"BORIS2", "ANNA01"}));
  EXPECT_EQ(s.called, (std::vector<std::string>{"ANNA01", "ANNA01"}));

  // The search filters the painted rows.
  s.controller.setEmbeddedQuery(QStringLiteral("бор"));
  ASSERT_TRUE(waitUntil([&] { return s.rows() && s.rows()->rows()->size() == 1; }));
  EXPECT_EQ(s.rows()->rows()->front().slot, QString("BORIS2"));
}

TEST(ContactsScreen, AThousandsBookIsOneWidgetThatPaintsWhatItShows) {
  std::vector<Json> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back(Json{{"slot_id", QString("S%1").arg(i, 5, 10, QChar('0')).toStdString()},
                        {"user_id", 100 + i},
                        {"display_name", QString("Контакт %1").arg(i, 5, 10, QChar('0')).toStdString()}});
  Shown s(rows, {false, false, QString("ok")});
  s.root.show();
  ASSERT_TRUE(waitUntil([&] { return s.rows() && s.rows()->rows()->size() == 3000; }));
  // The screen, its add button, the scroll area's parts and the one view: no widget per row.
  EXPECT_LT(s.screen->findChildren<QWidget*>().size(), 30);
  EXPECT_TRUE(s.rows()->findChildren<QWidget*>().isEmpty());

  auto* scroll = s.screen->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const int pitch = ContactRowsView::kCardHeight + ContactRowsView::kSpacing;
  const int fits = scroll->viewport()->height() / pitch + 2;
  // The view's height follows its rows through a queued layout pass: paint once it is laid out.
  ASSERT_TRUE(waitUntil([&] {
    return s.rows()->isVisible() && s.rows()->width() > 0 &&
           s.rows()->height() == 3000 * pitch - ContactRowsView::kSpacing &&
           scroll->verticalScrollBar()->maximum() >= 1500 * pitch;
  }));
  const auto paintedWithin = [&](int from) {
    s.rows()->takePaintedRows();
    s.root.grab();
    const QSet<int> painted = s.rows()->takePaintedRows();
    EXPECT_FALSE(painted.isEmpty()) << s.rows()->width() << "x" << s.rows()->height() << " at "
                                    << s.rows()->y() << " in " << scroll->viewport()->size().width() << "x"
                                    << scroll->viewport()->size().height();
    EXPECT_LE(painted.size(), fits);
    for (int row : painted) EXPECT_TRUE(row >= from && row < from + fits) << row;
  };
  paintedWithin(0);
  scroll->verticalScrollBar()->setValue(1500 * pitch);
  paintedWithin(1500);

  // Tab into the far rows scrolls them into sight.
  s.rows()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return s.rows()->hasFocus(); }));
  for (int i = 0; i < 4 * 12; ++i) QTest::keyClick(s.rows(), Qt::Key_Tab);
  ASSERT_TRUE(waitUntil([&] {
    const QRect row = s.rows()->rowRect(s.rows()->focusedPaintedControl() / 4);
    return s.rows()->visibleRegion().contains(row.center());
  }));
}

// The name and the presence line get the card's width first: in the pane the contacts have at the
// window's default width, a name of 20 letters and the last-seen line are drawn whole, the buttons
// stack as a column of icons and the key mark moves to the slot line; a wider card lays its parts
// out in a row. At every width no part lies over another.
TEST(ContactsScreen, TheNameAndTheLastSeenLineKeepTheCardsWidth) {
  const std::vector<QString> names = {"User E2E Second Acct", "Александра Кузнецова", "Константин Малиновск"};
  std::vector<Json> rows;
  for (size_t i = 0; i < names.size(); ++i)
    rows.push_back(Json{{"slot_id", "SLOT0" + std::to_string(i)},
                        {"user_id", int64_t(20 + i)},
                        {"display_name", names[i].toStdString()},
                        {"last_seen_at", QDateTime::currentDateTime().addDays(-3).toSecsSinceEpoch()}});
  struct Case {
    int width;
    bool compact;
  };
  const int pane = int(tamrix::DesktopSplitViewController::kMasterWidth);
  for (const Case& c : {Case{pane, true}, Case{480, false}, Case{720, false}}) {
    SCOPED_TRACE(c.width);
    Shown s(rows, {false, false, QString("ok")}, c.width == pane);
    s.root.resize(c.width, 640);
    s.screen->setGeometry(s.root.rect());
    s.root.show();
    ASSERT_TRUE(
        waitUntil([&] { return s.rows() && s.rows()->rows()->size() == names.size() && s.rows()->isVisible(); }));
    ContactRowsView* view = s.rows();
    ASSERT_TRUE(waitUntil([&] { return view->width() > 0 && view->width() <= c.width - 24; }));
    EXPECT_EQ(view->isCompact(), c.compact) << view->width();
    for (int i = 0; i < int(names.size()); ++i) {
      const tamrix::ContactRow& row = (*view->rows())[size_t(i)];
      QFont name;
      name.setPixelSize(16);
      name.setWeight(QFont::Bold);
      QFont presence;
      presence.setPixelSize(12);
      presence.setWeight(QFont::DemiBold);
      EXPECT_LE(QFontMetricsF(name).horizontalAdvance(row.name), view->nameRect(i).width()) << row.name.toStdString();
      // The last-seen line fits its box, in one line or broken at a word into two.
      const QRectF seen = view->presenceRect(i);
      const QFontMetricsF metrics(presence);
      bool fits = metrics.horizontalAdvance(row.presence) <= seen.width();
      if (!fits && seen.height() >= 32) {
        for (qsizetype at = row.presence.indexOf(' '); at > 0 && !fits; at = row.presence.indexOf(' ', at + 1)) {
          fits = metrics.horizontalAdvance(row.presence.left(at)) <= seen.width() &&
                 metrics.horizontalAdvance(row.presence.mid(at + 1)) <= seen.width();
        }
      }
      EXPECT_TRUE(fits) << row.presence.toStdString() << " in " << seen.width();
      const QRectF parts[] = {
          view->avatarRect(i), seen, view->nameRect(i), view->slotRect(i), view->badgeRect(i), view->profileRect(i),
          view->callRect(i)};
      for (const QRectF& a : parts) {
        EXPECT_TRUE(QRectF(view->rowRect(i)).contains(a)) << i;
        for (const QRectF& b : parts) {
          if (&a != &b) {
            EXPECT_FALSE(a.intersects(b)) << i;
          }
        }
      }
      // The buttons stay buttons a finger or a pointer hits.
      EXPECT_GE(view->callRect(i).width(), ContactRowsView::kCompactButton);
    }
    if (c.width == pane) {
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&s.root, "contacts_pane_width").isEmpty());
    }
  }
}

}  // namespace

}  // namespace contacts_screen_test
