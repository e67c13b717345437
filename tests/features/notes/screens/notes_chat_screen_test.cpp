// The local notes screen as a person sees it, over a notes service on temporary preferences: the
// timeline with its pinned section and day separators, the bubble forms, the route's search, both
// empty states, the composer making notes, the actions sheet and the delete confirmation; and its
// pictures in both themes.
#include "features/notes/screens/notes_chat_screen.h"

#include "design/fixed_hues.h"
#include "features/chat_creation/widgets/sheet_root.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/composer/widgets/pending_voice_row.h"
#include "features/composer/widgets/voice_record_button.h"
#include "features/composer/widgets/voice_recording_inline.h"
#include "features/notes/controllers/notes_chat_screen_controller.h"
#include "features/notes/screens/note_bubble_layout.h"
#include "features/notes/screens/notes_day_chip.h"
#include "features/notes/screens/notes_timeline_canvas.h"
#include "features/voice/voice_recorder_service.h"
#include "services/media/image_load_stats.h"
#include "services/notes/notes_fixture.h"
#include "support/missing_ports.h"
#include "support/screenshot.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;
using Kind = NoteBubbleLayout::Part::Kind;

// The microphone as a script says: allowed, a recording written at start and handed back at stop.
class ScriptedRecorder : public VoiceAudioRecorder {
public:
  QCoro::Task<bool> hasPermission() override { co_return true; }
  // Leaves a real 1024-byte file at the given path, because the voice note test later checks that
  // the file exists and that the note reports 1024 as its size. The QFile is a local, so the bytes
  // are flushed and the file closed when this coroutine ends.
  QCoro::Task<void> start(VoiceRecordConfig, QString path) override {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(1024, 'a'));
    _path = path;
    co_return;
  }
  // Hands back the path given to the last start without clearing it. With no start before it, the
  // answer is an empty optional, meaning no recording.
  QCoro::Task<std::optional<QString>> stop() override {
    const std::optional<QString> path = _path;
    co_return path;
  }
  void release() override {}
  void setLevelInterval(std::chrono::milliseconds) override {}

private:
  std::optional<QString> _path;
};

// Holds everything a screen needs from outside: the notes service, the scripted answers of the
// pickers and the records of what the screen asked for. Tests keep their SheetRoot as a local, so
// it is destroyed before these members, which the callbacks made in open() reach through this.
class NotesChatScreenTest : public NotesFixture {
protected:
  void SetUp() override {
    NotesFixture::SetUp();
    notes = std::make_unique<NotesChatService>(*prefs, clock, nullptr, kA);
    // Start-up is run to its end here, before the clock is set, so each test begins with a ready
    // service and dates its notes from noon on 15 June 2026.
    runTask(notes->init());
    // Noon, whatever the hour the suite runs at: a note made a minute before "now" falls on the
    // same day, as the day separators and the day filter expect.
    clock.setNow(QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC));
  }
  // Builds the whole screen over the fixture's service and clock, places it in the root and shows
  // it. The search goes to the controller as the route's initial query. withVoice is read during
  // this call and must be set earlier, while dayPicked is read only when the day picker is asked
  // and may be set afterwards.
  NotesChatScreen* open(SheetRoot& root, std::optional<QString> search = std::nullopt) {
    NotesChatScreenController::Ports ports;
    ports.notes = notes.get();
    ports.clock = &clock;
    // A forward stays on its way until the clock moves an hour.
    ManualClock* c = &clock;
    // The lambda is not a coroutine itself: it returns the clock's sleep directly. The send
    // therefore finishes only when a test advances the clock by an hour, which keeps a note in its
    // forwarding state for as long as the test wants to look at it.
    ports.forward.sendText = [c](int64_t, QString) -> QCoro::Task<void> { return c->sleep(std::chrono::hours(1)); };
    ports.forward.resolve = [](QString stored) { return stored.trimmed(); };
    NotesChatScreen::Ports screen;
    screen.controller = new NotesChatScreenController(std::move(ports), search);
    // The chat picker answers chat 9 at once, so a forward goes on without a dialog to drive.
    screen.pickChat = []() -> QCoro::Task<std::optional<int64_t>> { co_return std::optional<int64_t>(9); };
    screen.preferences = prefs.get();
    screen.clock = &clock;
    screen.slotId = kA;
    screen.sources.resolve = [](const QString& s) { return s.trimmed(); };
    screen.sources.pictures = pictures();
    screen.openUrl = [this](QUrl url) { opened.push_back(url); };
    // Notes the range the screen offered and answers with whatever dayPicked holds at that moment.
    // An empty dayPicked stands for a picker closed without a choice. The third date is ignored.
    screen.pickDay = [this](QDate first, QDate last, QDate) -> QCoro::Task<std::optional<QDate>> {
      dayAsked = {first, last};
      auto copied = dayPicked;
      co_return copied;
    };
    // Both voice callbacks are set together or left unset together; unset, the composer has no
    // record button, as the test without voice services checks.
    if (withVoice) {
      // Each call is logged, so a test can prove the screen binds once and with which chat id. The
      // recorder belongs to the fixture and the screen gets a bare pointer; another call would
      // replace the recorder and leave the earlier pointer dangling.
      screen.bindVoice = [this](int64_t chatId) -> VoiceRecorderService* {
        boundVoice.push_back(chatId);
        recorder = std::make_unique<VoiceRecorderService>(
            clock, [] { return std::make_unique<ScriptedRecorder>(); }, dir.path());
        return recorder.get();
      };
      // Asks the service at the time of the call instead of capturing an id now.
      screen.currentNotesChatId = [this] { return notes->runtimeNotesChatId(); };
    }
    auto* page = new NotesChatScreen(std::move(screen));
    root.place(page);
    // Shown before it is returned, because QWidget::isVisible() is true only when the ancestors
    // are shown too, and the voice test relies on it for the composer's buttons.
    root.host.show();
    return page;
  }
  // Writes a picture of one colour into the temporary directory and returns its path. The format
  // is given explicitly, so the content is PNG whatever the name says: "b.jpg" and "c.webp" hold
  // PNG bytes as well.
  QString image(const QString& name, QSize size, Qt::GlobalColor color) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    const QString path = dir.file(name);
    picture.save(path, "PNG");
    return path;
  }
  // Returns a copy of the note, so it does not follow later changes in the service. An unknown id
  // gives a default-built entry instead of a failure.
  NoteEntry added(const QString& id) {
    for (const NoteEntry& e : notes->entries())
      if (e.id == id) return e;
    return {};
  }
  // One bubble of the painted timeline, as `saveScreenshot` writes a widget.
  static QString saveCanvasPart(QWidget* canvas, QRect part, const QString& name) {
    // Cut to the canvas, since a rectangle rounded outwards may reach past its edge. If nothing is
    // left, the image is null, saving it fails and the caller gets an empty string.
    part &= canvas->rect();
    // The pictures go under the build directory named by the environment, or under the current
    // directory when the variable is not set.
    const QString dir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
    QDir().mkpath(dir);
    // Twice the pixels in each direction with a device pixel ratio of 2: a part of 100 by 40
    // becomes an image of 200 by 80, while the painting below still works in logical units.
    QImage picture(part.size() * 2, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(2.0);
    picture.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the image is saved.
      QPainter painter(&picture);
      // The region's top left corner lands on the image's origin, so the bubble fills the picture
      // wherever it stands in the canvas.
      canvas->render(&painter, QPoint(), QRegion(part));
    }
    const QString path = dir + "/" + name + ".png";
    return picture.save(path) ? path : QString();
  }
  // Tells whether the overlay has finished coming in: it must exist, and none of the animations
  // directly under it may still run. An overlay without animations counts as entered. Tests wait
  // for this before they take a picture or close the surface, so neither happens halfway through
  // the entrance.
  static bool entered(SheetRoot& root) {
    auto* overlay = root.host.findChild<GlassOverlay*>();
    if (!overlay) return false;
    for (auto* animation : overlay->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly))
      if (animation->state() != QAbstractAnimation::Stopped) return false;
    return true;
  }

  // Notes of every bubble form; the last one's forwarding stays on its way.
  void addGallery() {
    // Pinned below, so the gallery has a pinned section as well as the ordinary one.
    const QString pinned = notes->addTextNote("Планы на квартал: созвон по вторникам, отчёт в пятницу");
    NoteEntry e = added(pinned);
    notes->togglePinned(pinned);
    notes->addTextNote("Купить хлеб");
    const QString fromChat =
        notes->addTextNote("Документы лежат на https://example.com/docs. Пишите на team@example.com");
    e = added(fromChat);
    // One, two and three pictures in turn, because the image grid is laid out differently for each
    // count; the pair has no caption, the other two do.
    notes->addManualNote({NoteEntryFile{image("one.png", {320, 200}, Qt::darkCyan), "one.png", "image/png", 1}},
                         "Одна");
    notes->addManualNote({NoteEntryFile{image("l.png", {200, 200}, Qt::darkMagenta), "l.png", "", 1},
                          NoteEntryFile{image("r.png", {200, 200}, Qt::darkYellow), "r.png", "", 1}},
                         "");
    notes->addManualNote({NoteEntryFile{image("t1.png", {200, 150}, Qt::darkGreen), "t1.png", "", 1},
                          NoteEntryFile{image("t2.png", {200, 150}, Qt::darkBlue), "t2.png", "", 1},
                          NoteEntryFile{image("t3.png", {300, 150}, Qt::darkRed), "t3.png", "", 1}},
                         "Три фото");
    // The id is kept so the picture test can forward this note, open its actions and its delete
    // dialog. Only paths are named for the two files; this method writes nothing to them. A second
    // call of addGallery() replaces the id with that of the new note.
    forwardingId = notes->addManualNote({NoteEntryFile{dir.file("Договор.pdf"), "Договор.pdf", "application/pdf", 1},
                                         NoteEntryFile{dir.file("голос.ogg"), "голос.ogg", "audio/ogg", 1}},
                                        "Файлы к встрече");
  }

  // The notes' pictures are local files: the loader of server pictures reaches nothing.
  MediaImageLoader pictures() { return MediaImageLoader({nullptr, nullptr, &stats}); }

  // The loader made by pictures() gets this object's address, so it is a fixture member and
  // outlives the screens that the tests build.
  ImageLoadStats stats;
  QString forwardingId;
  // Set to false before open() to get a screen without the voice callbacks.
  bool withVoice = true;
  std::vector<int64_t> boundVoice;
  std::unique_ptr<VoiceRecorderService> recorder;
  std::vector<QUrl> opened;
  std::pair<QDate, QDate> dayAsked;
  // Empty by default, so the day picker answers that no day was chosen until a test sets one.
  std::optional<QDate> dayPicked;
};

// Follows one timeline through its first layout, then through growth, an edit and a search, and
// checks after the last two how many bubbles were built. The counts matter because a needless
// rebuild would change nothing that the other checks can see.
TEST_F(NotesChatScreenTest, PinnedSectionAboveTodayAndTheBubbleForms) {
  const QDateTime now = clock.nowUtc();
  // The clock is moved before each note so that they fall on two days: the pinned one on 8 June,
  // the others on 15 June at 11:59 and 12:00. That gives the two separators expected below.
  clock.setNow(now.addDays(-7));
  const QString old = notes->addTextNote("Закреплённое");
  notes->togglePinned(old);
  clock.setNow(now.addSecs(-60));
  const QString word = notes->addTextNote("Слово");
  clock.setNow(now);
  const QString files =
      notes->addManualNote({NoteEntryFile{dir.file("a.pdf"), "a.pdf", "", 1},
                            NoteEntryFile{image("p1.png", {40, 30}, Qt::red), "p1.png", "image/png", 1},
                            NoteEntryFile{dir.file("s.mp3"), "s.mp3", "", 1},
                            NoteEntryFile{image("p2.png", {40, 30}, Qt::blue), "p2.png", "", 1}},
                           "");
  SheetRoot root(false);
  NotesChatScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
  NotesTimelineView* timeline = screen->timeline();
  EXPECT_EQ(timeline->order(), (QStringList{old, word, files}));
  EXPECT_EQ(timeline->separatorCount(), 2) << "each section opens with its own day";

  const NoteBubbleLayout* compact = timeline->bubble(word);
  ASSERT_TRUE(compact);
  // A single short word without files takes the compact form, with smaller padding than the note
  // with files below, which has 12 and 10 instead of 10 and 8.
  EXPECT_TRUE(compact->isCompact());
  EXPECT_EQ(compact->padding(), QMargins(10, 8, 10, 8));
  EXPECT_EQ(compact->textSize(), 13);
  EXPECT_TRUE(compact->headerText().isEmpty());

  const NoteBubbleLayout* pinned = timeline->bubble(old);
  EXPECT_EQ(pinned->headerText(), "Закреплено");
  EXPECT_TRUE(pinned->sourceText().isEmpty());

  const NoteBubbleLayout* withFiles = timeline->bubble(files);
  EXPECT_FALSE(withFiles->isCompact());
  EXPECT_EQ(withFiles->padding(), QMargins(12, 10, 12, 10));
  // The files were given as pdf, picture, mp3, picture. The layout gathers both pictures into one
  // grid, though the second names no type, and leaves the other two as rows in their given order.
  const std::vector<NoteBubbleLayout::Part> two = withFiles->partsOf(Kind::image);
  ASSERT_EQ(two.size(), 2u) << "one grid of the two photos";
  const std::vector<NoteBubbleLayout::Part> rows = withFiles->partsOf(Kind::file);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file.name, "a.pdf");
  EXPECT_EQ(rows[1].file.name, "s.mp3");
  EXPECT_EQ(two[0].rect.top(), two[1].rect.top()) << "side by side";
  EXPECT_LT(two[0].rect.right(), two[1].rect.left());
  EXPECT_GT(rows[0].rect.top(), two[0].rect.bottom()) << "the grid, then the file rows";

  // Only what is in view is painted.
  for (int i = 0; i < 30; ++i) notes->addTextNote(QString("Заметка %1").arg(i));
  // The three notes from the start and the thirty added here. The bubbles appear some time after
  // the service has the notes, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return timeline->bubbleCount() == 33; }));
  // Pending layout and scroll events are handled first. The repaint() that follows paints at once,
  // unlike update(), so paintedLastTime() tells of this very paint.
  QApplication::processEvents();
  timeline->canvas()->repaint();
  EXPECT_GT(timeline->canvas()->paintedLastTime(), 0);
  EXPECT_LT(timeline->canvas()->paintedLastTime(), 20) << "of 33 bubbles";

  // A change to one note builds that bubble alone again.
  const NoteEntry last = added(files);
  notes->updateEntry(files, "Подпись", last.files);
  // The bubble is asked for again on each try, not read through withFiles, since the edit builds
  // that bubble anew and the earlier pointer may no longer hold.
  ASSERT_TRUE(waitUntil([&] { return timeline->bubble(files)->params().entry.text == "Подпись"; }));
  EXPECT_EQ(timeline->builtLastTime(), 1);

  // A search hides notes and clearing it shows them again without laying them out anew.
  // The tint follows the row's place, which lays nothing out either.
  const std::vector<NoteEntry> all = notes->entries();
  // Remembered while all 33 rows are shown, to compare once the search is cleared. The tint is
  // counted from the bottom row, so it differs with the rows that are visible, not with the note.
  const QColor tint = timeline->canvas()->accentOf(word);
  // The rows are set on the view directly, past the controller, so the build counts read below
  // come from these two calls alone.
  timeline->setRows(NotesTimelineRules::build(NotesTimelineRules::filter(all, "Слово", std::nullopt)), {});
  EXPECT_EQ(timeline->order(), QStringList{word});
  EXPECT_EQ(timeline->canvas()->accentOf(word), FixedHues::noteAccent(0)) << "alone, it is the bottom row";
  timeline->setRows(NotesTimelineRules::build(all), {});
  // Still 33 bubbles and none built: those hidden by the search were kept, not dropped and laid
  // out again.
  EXPECT_EQ(timeline->bubbleCount(), 33);
  EXPECT_EQ(timeline->builtLastTime(), 0);
  EXPECT_EQ(timeline->canvas()->accentOf(word), tint);
}

TEST_F(NotesChatScreenTest, SourceLinksThreeImagesAndLinks) {
  NoteEntry source;
  // The first address is followed by a full stop that belongs to the sentence, so the link must
  // end at "/a". The second has no scheme and must become a mailto address.
  const QString id = notes->addTextNote("Смотри https://example.com/a. и пиши на anna@example.com");
  source = added(id);
  source.sourceChatId = 77;
  notes->updateEntry(id, source.text, {});
  SheetRoot root(true);
  NotesChatScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
  const NoteBubbleLayout* bubble = screen->timeline()->bubble(id);
  ASSERT_TRUE(bubble);
  const std::vector<NoteBubbleLayout::Part> links = bubble->partsOf(Kind::link);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].name, "example.com/a") << "shown without the scheme, the closing period left out";
  EXPECT_EQ(links[0].url, QUrl("https://example.com/a"));
  EXPECT_EQ(links[1].url, QUrl("mailto:anna@example.com"));
  // A press on the link's painted words opens it; a press on the plain words beside it does not.
  NotesTimelineCanvas* canvas = screen->timeline()->canvas();
  // Part rectangles are measured from the bubble's corner while the mouse events go to the canvas,
  // so the bubble's position is added to each of them.
  const QPointF origin = screen->timeline()->canvas()->bubbleRect(id).topLeft();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, (links[0].rect.center() + origin).toPoint());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl("https://example.com/a"));
  QTest::mouseClick(canvas, Qt::LeftButton, {}, (links[1].rect.center() + origin).toPoint());
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], QUrl("mailto:anna@example.com"));

  // Three pictures make one row of two and a second row with the third alone, as wide as the
  // bubble's inside.
  const QString three = notes->addManualNote({NoteEntryFile{image("a.png", {60, 40}, Qt::red), "a.png", "", 1},
                                              NoteEntryFile{image("b.jpg", {60, 40}, Qt::green), "b.jpg", "", 1},
                                              NoteEntryFile{image("c.webp", {60, 40}, Qt::blue), "c.webp", "", 1}},
                                             "три");
  ASSERT_TRUE(waitUntil([&] { return screen->timeline()->bubble(three) != nullptr; }));
  const NoteBubbleLayout* tiles = screen->timeline()->bubble(three);
  const std::vector<NoteBubbleLayout::Part> r = tiles->partsOf(Kind::image);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].rect.top(), r[1].rect.top());
  EXPECT_EQ(r[2].rect.width(), tiles->innerWidth()) << "the odd third takes the full width";
  EXPECT_GT(r[2].rect.top(), r[0].rect.bottom());
}

TEST_F(NotesChatScreenTest, EveryPartOfABubbleIsAPaintedControlForTheMouseAndTheKeys) {
  const QString id = notes->addManualNote({NoteEntryFile{dir.file("a.pdf"), "a.pdf", "application/pdf", 1}},
                                          "Смотри https://example.com/a");
  SheetRoot root(false);
  NotesChatScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
  NotesTimelineCanvas* canvas = screen->timeline()->canvas();
  const NoteBubbleLayout* bubble = canvas->bubble(id);
  ASSERT_TRUE(bubble);
  // The index of the bubble's own control. Its parts follow directly: here first + 1 is the link,
  // first + 2 the file row and first + 3 the actions button. The rest of the test counts on this
  // order.
  const int first = canvas->controlOf(id);
  ASSERT_GE(first, 0);
  QStringList names;
  // One control for the bubble itself plus one for each part; with three parts that makes four
  // names.
  for (int i = first; i < first + 1 + int(bubble->parts().size()); ++i) names << canvas->paintedControl(i).name;
  EXPECT_EQ(names, (QStringList{bubble->accessibleName(), "example.com/a", "a.pdf", "Действия"}));
  EXPECT_EQ(canvas->paintedControl(first + 1).role, QAccessible::Link);
  // Assistive tools see the same nodes under the canvas.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(canvas);
  ASSERT_TRUE(node);
  // The accessible children are numbered like the painted controls, so the same offsets from first
  // find the same parts.
  ASSERT_GE(node->childCount(), first + int(bubble->parts().size()) + 1);
  EXPECT_EQ(node->child(first + 2)->text(QAccessible::Name), "a.pdf");
  EXPECT_EQ(node->child(first + 3)->text(QAccessible::Name), "Действия");
  const QRectF box = canvas->bubbleRect(id);
  EXPECT_EQ(canvas->paintedControl(first).rect, box);
  EXPECT_TRUE(box.contains(canvas->paintedControl(first + 2).rect)) << "parts are placed inside their bubble";

  // The mouse: the file row opens the file; the bubble's own surface asks for the actions.
  QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->paintedControl(first + 2).rect.center().toPoint());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(dir.file("a.pdf")));
  // A point 4 in from the corner meets the bubble's own surface and none of its parts.
  QTest::mouseClick(canvas, Qt::LeftButton, {}, (box.topLeft() + QPointF(4, 4)).toPoint());
  // Waits for the entrance to finish as well as for the surface to exist, so that closing it does
  // not cut into the animation.
  ASSERT_TRUE(waitUntil([&] { return entered(root) && screen->openSurface(); }));
  screen->openSurface()->close();
  // The surface must be gone before the next step, or the next wait for an open surface could be
  // met by this one.
  ASSERT_TRUE(waitUntil([&] { return !screen->openSurface(); }));

  // The keys: Tab enters on the bubble and steps through its parts; Enter presses the focused one.
  canvas->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return canvas->hasFocus(); }));
  EXPECT_EQ(canvas->focusedPaintedControl(), 0);
  // Focus starts on control 0 and each Tab moves it by one, so first + 2 presses end on the file
  // row whatever controls come before the bubble.
  for (int i = 0; i < first + 2; ++i) QTest::keyClick(canvas, Qt::Key_Tab);
  ASSERT_EQ(canvas->focusedPaintedControl(), first + 2);
  QTest::keyClick(canvas, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 2u) << "Enter on the file row opens it";
  // One more Tab goes from the file row to the actions button, which Space then presses.
  QTest::keyClick(canvas, Qt::Key_Tab);
  QTest::keyClick(canvas, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return entered(root) && screen->openSurface(); })) << "Space on Действия";
  screen->openSurface()->close();
  ASSERT_TRUE(waitUntil([&] { return !screen->openSurface(); }));

  // A long press, even on a file row, asks for the actions, and its release opens nothing.
  const QPoint onFile = canvas->paintedControl(first + 2).rect.center().toPoint();
  QTest::mousePress(canvas, Qt::LeftButton, {}, onFile);
  // The long press is timed by the test clock, so moving it by exactly the threshold brings up the
  // sheet while the button is still down. The release comes only afterwards and must not count as
  // a click: the number of opened files stays at two.
  clock.advance(std::chrono::milliseconds(NotesTimelineCanvas::kLongPressMs));
  ASSERT_TRUE(waitUntil([&] { return entered(root) && screen->openSurface(); }));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, onFile);
  EXPECT_EQ(opened.size(), 2u);
  screen->openSurface()->close();
  ASSERT_TRUE(waitUntil([&] { return !screen->openSurface(); }));
  // Built by hand with both the local and the global position, and delivered at once by
  // sendEvent().
  QContextMenuEvent menu(QContextMenuEvent::Mouse, onFile, canvas->mapToGlobal(onFile));
  QApplication::sendEvent(canvas, &menu);
  EXPECT_TRUE(waitUntil([&] { return screen->openSurface() != nullptr; })) << "the context menu";
}

TEST_F(NotesChatScreenTest, TheRoutesSearchFiltersAtOnceAndEmptyStatesNameTheirQuery) {
  notes->addTextNote("Купить хлеб");
  SheetRoot root(false);
  NotesChatScreen* screen = open(root, QString("xyz"));
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::emptySearch; }));
  EXPECT_EQ(screen->header()->text(), "xyz");
  EXPECT_EQ(screen->emptyQuery(), "xyz");
  // The day is compared in local time, as the chip shows it, so the UTC instant is converted
  // before its date is taken.
  const QDate today = clock.nowUtc().toLocalTime().date();
  dayPicked = today;
  // With no day set, the press asks the picker and applies its answer. The same press with a day
  // set clears the filter, which the second call below shows.
  runTask(screen->pressDayFilter());
  // The only note was made today, so the range offered to the picker starts today.
  EXPECT_EQ(dayAsked.first, today);
  EXPECT_FALSE(screen->dayChip()->isHidden());
  EXPECT_EQ(screen->dayChip()->text(), "Дата: Сегодня");
  EXPECT_EQ(screen->emptyQuery(), "") << "with a day filter the empty search names no query";
  EXPECT_EQ(screen->dayFilterButton()->toolTip(), "Сбросить дату");
  runTask(screen->pressDayFilter());
  EXPECT_TRUE(screen->dayChip()->isHidden());
}

TEST_F(NotesChatScreenTest, WithoutNotesTheDayFilterIsOffAndTheComposerMakesNotes) {
  SheetRoot root(false);
  NotesChatScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::emptyNotes; }));
  // With no notes there is no day to choose from; the button comes on again once the first note
  // exists, checked at the end.
  EXPECT_FALSE(screen->dayFilterButton()->isEnabled());
  auto* empty = qobject_cast<EmptyState*>(screen->emptyState());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->title(), "Нет заметок");
  EXPECT_EQ(empty->message(),
            "Создайте первую заметку — она сохранится в вашем аккаунте и появится на других ваших устройствах.");
  EXPECT_FALSE(empty->hasButton());
  ASSERT_TRUE(screen->composer());
  screen->composer()->field()->setPlainText("Новая заметка");
  screen->composer()->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return notes->entries().size() == 1u; }));
  EXPECT_EQ(notes->entries()[0].text, "Новая заметка");
  // A wait of its own, because the service holds the note before the screen has changed from the
  // empty state to the timeline.
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
  EXPECT_TRUE(screen->dayFilterButton()->isEnabled());
}

TEST_F(NotesChatScreenTest, TheActionsSheetAndTheDeleteConfirmation) {
  const QString id = notes->addTextNote("Удаляемая");
  SheetRoot root(false);
  NotesChatScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
  // The task is kept, not run to its end, because it stays open while the sheet and the dialog
  // behind it wait for an answer. It is finished with runTask() after the cancel button was
  // pressed.
  auto actions = screen->showEntryActions(id);
  ASSERT_TRUE(waitUntil([&] { return screen->openSurface() != nullptr; }));
  GlassActionList* list = screen->openSurface()->findChild<GlassActionList*>();
  ASSERT_TRUE(list);
  QStringList labels;
  for (int i = 0; i < list->rowCount(); ++i) labels << list->row(i)->accessibleName();
  // The order matters to the steps below, which press the delete tile as row 3.
  EXPECT_EQ(labels, (QStringList{"Переслать в...", "Редактировать заметку", "Закрепить", "Удалить"}));
  // "Удалить", then "Отмена": the note stays.
  QMetaObject::invokeMethod(list->row(3), "click");
  // The sheet may still be closing when the dialog appears, so this looks through all overlays for
  // one that is not closing and holds no action list: that one is the dialog.
  ASSERT_TRUE(waitUntil([&] {
    for (auto* overlay : root.host.findChildren<GlassOverlay*>())
      if (!overlay->isClosing() && overlay->findChild<GlassActionList*>() == nullptr) return true;
    return false;
  }));
  // Finds a button by its text or its accessible name and gives null when there is none yet, so it
  // can be polled. Closing overlays are passed over, because a sheet on its way out may still
  // carry a "Удалить" of its own.
  auto dialogButton = [&](const QString& label) -> QAbstractButton* {
    for (auto* overlay : root.host.findChildren<GlassOverlay*>()) {
      if (overlay->isClosing()) continue;
      for (auto* b : overlay->findChildren<QAbstractButton*>())
        if (b->text() == label || b->accessibleName() == label) return b;
    }
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return dialogButton("Отмена") != nullptr; }));
  dialogButton("Отмена")->click();
  runTask(std::move(actions));
  EXPECT_EQ(notes->entries().size(), 1u);
  // "Удалить" confirmed: the note goes.
  auto deleting = screen->confirmDelete(id);
  // The confirmation is opened directly this time, without the sheet, and its task ends after the
  // button is pressed.
  ASSERT_TRUE(waitUntil([&] { return dialogButton("Удалить") != nullptr; }));
  dialogButton("Удалить")->click();
  runTask(std::move(deleting));
  EXPECT_TRUE(notes->entries().empty());
}

TEST_F(NotesChatScreenTest, AVoiceRecordedInTheComposerBecomesAVoiceNote) {
  SheetRoot root(false);
  NotesChatScreen* screen = open(root);
  // The recorder is bound only after the screen's start-up, so the test has to wait for it before
  // it can look at the record button.
  ASSERT_TRUE(waitUntil([&] { return screen->voiceRecorder() != nullptr; }));
  EXPECT_EQ(boundVoice, std::vector<int64_t>{notes->runtimeNotesChatId()}) << "bound once, after the start-up";
  ChatInputBar* bar = screen->composer();
  ASSERT_TRUE(bar->recordButton());
  EXPECT_TRUE(bar->recordButton()->isVisible()) << "an empty field offers the microphone";
  EXPECT_FALSE(bar->sendButton()->isVisible());

  // Enter starts, a tap stops; the recording waits in the composer until it is sent.
  bar->recordButton()->setFocus();
  QTest::keyClick(bar->recordButton(), Qt::Key_Return);
  // Two waits, since the state changes in the service first and reaches the button afterwards.
  ASSERT_TRUE(waitUntil([&] { return recorder->state().status == RecorderStatus::recording; }));
  ASSERT_TRUE(waitUntil([&] { return bar->recordButton()->recorderState().status == RecorderStatus::recording; }));
  EXPECT_TRUE(bar->recordingRow()->isVisible()) << "the recording row stands in place of the field";
  // The recording lasts two seconds on the test clock; no real time passes.
  clock.advance(2'000ms);
  bar->recordButton()->click();
  // Stopping only parks the recording in the pending row. The note is made by that row's own send
  // button.
  ASSERT_TRUE(waitUntil([&] { return bar->pendingVoiceRow()->isVisible(); }));
  EXPECT_TRUE(notes->entries().empty()) << "nothing is kept before it is sent";
  bar->pendingVoiceRow()->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return notes->entries().size() == 1u; }));
  const NoteEntry note = notes->entries()[0];
  EXPECT_EQ(note.text, QStringLiteral("🎤 Голосовое сообщение"));
  ASSERT_EQ(note.files.size(), 1u);
  EXPECT_TRUE(QFile::exists(note.files[0].path));
  // The 1024 bytes that ScriptedRecorder::start() wrote, so the size was read from the recorded
  // file.
  EXPECT_EQ(note.files[0].size, 1024);
  ASSERT_TRUE(waitUntil([&] { return !bar->pendingVoiceRow()->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return screen->timeline()->bubble(note.id) != nullptr; }));
  ASSERT_EQ(screen->timeline()->bubble(note.id)->partsOf(Kind::file).size(), 1u)
      << "a voice note shows its sound file row";
}

TEST_F(NotesChatScreenTest, WithoutVoiceServicesTheComposerOffersNoRecording) {
  // Has to come before open(), which decides there whether to set the voice callbacks.
  withVoice = false;
  SheetRoot root(false);
  NotesChatScreen* screen = open(root);
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::emptyNotes; }));
  EXPECT_FALSE(screen->composer()->recordButton());
  EXPECT_EQ(screen->composer()->sendButton()->property("trailingKey").toString(), QStringLiteral("trailing-empty"));
}

// Builds its ports by hand instead of through open(), because it counts how often a chat is asked
// for. The voice callbacks and the day picker are left out, as nothing here uses them.
TEST_F(NotesChatScreenTest, ANoteBeingForwardedShowsItAndItsTileDoesNothing) {
  const QString id = notes->addTextNote("Пересылаемая");
  NotesChatScreenController::Ports ports;
  ports.notes = notes.get();
  ports.clock = &clock;
  // The send stays on its way until the clock moves.
  ManualClock* c = &clock;
  ports.forward.sendText = [c](int64_t, QString) -> QCoro::Task<void> { return c->sleep(std::chrono::hours(1)); };
  NotesChatScreen::Ports screenPorts;
  screenPorts.controller = new NotesChatScreenController(std::move(ports), std::nullopt);
  screenPorts.sources.pictures = pictures();
  // Declared before the root, so it outlives the screen whose callback counts into it.
  int picks = 0;
  screenPorts.pickChat = [&picks]() -> QCoro::Task<std::optional<int64_t>> {
    ++picks;
    co_return std::optional<int64_t>(9);
  };
  SheetRoot root(false);
  auto* screen = new NotesChatScreen(std::move(screenPorts));
  root.place(screen);
  root.host.show();
  ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
  // Runs to its end although the send sleeps for an hour: forwardEntry() waits for the choice of a
  // chat, not for the delivery. The controller marks the note as forwarding by then, and the
  // bubble shows it a little later.
  runTask(screen->forwardEntry(id));
  ASSERT_TRUE(screen->controller()->isForwarding(id));
  ASSERT_TRUE(waitUntil([&] { return screen->timeline()->bubble(id)->params().isForwarding; }));
  auto actions = screen->showEntryActions(id);
  ASSERT_TRUE(waitUntil([&] { return screen->openSurface() != nullptr; }));
  GlassActionList* list = screen->openSurface()->findChild<GlassActionList*>();
  ASSERT_TRUE(list);
  // The forward tile keeps its place as row 0 but changes its words and is disabled.
  EXPECT_EQ(list->row(0)->accessibleName(), "Пересылка...");
  EXPECT_FALSE(list->row(0)->isEnabled());
  // Closing the sheet lets the pending actions task finish, so runTask() can return.
  screen->openSurface()->close();
  runTask(std::move(actions));
  // Called directly, past the disabled tile, to show that the method itself refuses a second
  // forward: the chat picker is still asked only once.
  runTask(screen->forwardEntry(id));
  EXPECT_EQ(picks, 1) << "no second forward of the same note while the first runs";
  // Ends the sleeping send, after which the same note can be forwarded again.
  clock.advance(std::chrono::hours(1));
  ASSERT_TRUE(waitUntil([&] { return !screen->controller()->isForwarding(id); }));
}

TEST_F(NotesChatScreenTest, RefusesToBeBuiltWithoutTheLoaderOfServerPictures) {
  using Sources = NotesTimelineCanvas::Sources;
  // Takes the port's name with the step that removes it, a maker of complete sources and a builder
  // that tries to construct the screen from them.
  expectEachMissingPortNamed<Sources>(
      {{"pictures", [](Sources& s) { s.pictures.reset(); }}},
      [this] {
        Sources sources;
        sources.pictures = pictures();
        return sources;
      },
      [this](Sources sources) {
        NotesChatScreenController::Ports controller;
        controller.notes = notes.get();
        controller.clock = &clock;
        NotesChatScreen::Ports ports;
        ports.controller = new NotesChatScreenController(std::move(controller), std::nullopt);
        ports.sources = std::move(sources);
        // Constructing the screen is the whole check, so it is never placed in a root or shown.
        NotesChatScreen built(std::move(ports));
      });
}

TEST_F(NotesChatScreenTest, PicturesInBothThemes) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    {
      // Each root lives in a scope of its own, so a screen is gone before the next one is opened
      // over the same service.
      SheetRoot root(dark);
      NotesChatScreen* screen = open(root);
      ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::emptyNotes; }));
      EXPECT_FALSE(saveScreenshot(&root.host, "notes_empty" + theme).isEmpty());
    }
    // Added only after the empty state was pictured, since that picture needs a service without
    // notes.
    addGallery();
    {
      SheetRoot root(dark);
      NotesChatScreen* screen = open(root, QString("нет такого"));
      ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::emptySearch; }));
      EXPECT_FALSE(saveScreenshot(&root.host, "notes_empty_search" + theme).isEmpty());
    }
    {
      SheetRoot root(dark);
      NotesChatScreen* screen = open(root);
      ASSERT_TRUE(waitUntil([&] { return screen->body() == NotesChatScreen::Body::timeline; }));
      // Layout and painting events still waiting are handled first, so the picture shows the
      // settled timeline. It is taken where the timeline opens, at its newest notes; the scroll
      // bar is then set to 0 for the top.
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, "notes_timeline_bottom" + theme).isEmpty());
      screen->timeline()->verticalScrollBar()->setValue(0);
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, "notes_timeline_top" + theme).isEmpty());
      // Its files are gone, so the forward sends the text, which stays on its way.
      runTask(screen->forwardEntry(forwardingId));
      ASSERT_TRUE(waitUntil([&] { return screen->timeline()->bubble(forwardingId)->params().isForwarding; }));
      QApplication::processEvents();
      EXPECT_FALSE(saveCanvasPart(screen->timeline()->canvas(),
                                  screen->timeline()->canvas()->bubbleRect(forwardingId).toAlignedRect(),
                                  "notes_bubble_forwarding" + theme)
                       .isEmpty());
      // The sheet is opened while the forward is still under way, so the picture shows its
      // forwarding tile.
      auto actions = screen->showEntryActions(forwardingId);
      ASSERT_TRUE(waitUntil([&] { return entered(root) && screen->openSurface(); }));
      EXPECT_FALSE(saveScreenshot(&root.host, "notes_actions_sheet" + theme).isEmpty());
      screen->openSurface()->close();
      runTask(std::move(actions));
      // The sheet's task has ended by now, so the overlay found next is the delete dialog. Closing
      // that overlay without an answer keeps the note.
      auto deleting = screen->confirmDelete(forwardingId);
      ASSERT_TRUE(waitUntil([&] { return entered(root) && root.host.findChild<GlassOverlay*>(); }));
      EXPECT_FALSE(saveScreenshot(&root.host, "notes_delete_dialog" + theme).isEmpty());
      root.host.findChild<GlassOverlay*>()->close();
      runTask(std::move(deleting));
      // Lets the sleeping forward finish before the screen goes away with its scope.
      clock.advance(std::chrono::hours(1));
      ASSERT_TRUE(waitUntil([&] { return !screen->controller()->isForwarding(forwardingId); }));
    }
    // Emptied so that the dark round starts from the empty state again, as the light one did.
    for (const NoteEntry& e : notes->entries()) notes->deleteEntry(e.id);
  }
}

}  // namespace
}  // namespace tamrix::testing
