// The inline document popup over real files and the fake host: which body a file gets, the text
// read rules, the fallback's three actions and their guards, how it closes, and its pictures in
// both themes.
#include "features/conversation/widgets/previews/document_inline_popup.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "platform/host_channel.h"
#include "services/host/native_document_actions_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/toast_recorder.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace tamrix::testing;
using Body = DocumentInlinePopup::Body;
using View = DocumentInlinePopup::View;

namespace {

// Either the name or the MIME type is enough to pick a body, and letter case does not matter:
// REPORT.PDF stays a PDF under application/octet-stream, and the extensionless "scan" becomes one
// through Application/PDF. What neither identifies, like "archive", falls to the thumbnail body.
TEST(DocumentInlinePopupRules, BodyOfAFile) {
  const struct {
    const char* name;
    std::optional<QString> mime;
    Body body;
  } cases[] = {
      {"REPORT.PDF", QStringLiteral("application/octet-stream"), Body::pdf},
      {"scan", QStringLiteral("Application/PDF"), Body::pdf},
      {"table.csv", std::nullopt, Body::text},  // text here, not a table
      {"README", QStringLiteral("text/plain"), Body::text},
      {"data", QStringLiteral("application/json"), Body::text},
      {"main.CPP", std::nullopt, Body::text},
      {"letter.docx", QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
       Body::thumbnail},
      {"archive", std::nullopt, Body::thumbnail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DocumentInlinePopup::bodyFor(QString::fromUtf8(c.name), c.mime), c.body) << c.name;
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. The QFile destructor flushes and closes on return, so the caller gets the path
// of a complete file. Writing the same name again replaces the earlier content.
QString writeFile(const TempDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.file(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

TEST(DocumentInlinePopupRules, TextIsReadUpToOneMebibyte) {
  TempDir dir;
  QByteArray log;
  while (log.size() < 2 * 1024 * 1024) log += "2026-12-27 line of a log\n";
  // The loop adds 25 bytes at a time and overshoots by 23, so the log is cut to exactly 2,097,152
  // bytes. That makes the total in the note a whole 2048 KB.
  log.truncate(2 * 1024 * 1024);
  const auto big = DocumentInlinePopup::readText(writeFile(dir, QStringLiteral("big.log"), log));
  ASSERT_TRUE(big.text);
  // The log is plain ASCII, so one byte is one character and the cut at 1,048,576 bytes cannot
  // fall inside a character. The note is appended after the kept part and does not count towards
  // the limit.
  EXPECT_EQ(*big.text, QString::fromLatin1(log.left(1024 * 1024)) +
                           QStringLiteral("\n\n... (файл обрезан, показано 1024 KB из 2048 KB)"));

  // At 500,000 bytes this file is under the limit, so truncation plays no part and one bad byte in
  // the middle decides the result: no text at all, rather than text with replacement characters,
  // together with an error message.
  QByteArray broken(500'000, 'a');
  broken[250'000] = '\xC3';  // a lead byte followed by no continuation
  const auto bad = DocumentInlinePopup::readText(writeFile(dir, QStringLiteral("bad.txt"), broken));
  EXPECT_FALSE(bad.text);
  EXPECT_FALSE(bad.error.isEmpty());

  const auto small = DocumentInlinePopup::readText(writeFile(dir, QStringLiteral("ok.md"), "# Заметки\n"));
  // A short file comes back unchanged, with its multi-byte letters and final newline and without a
  // note. Comparing the optional itself means a missing text fails the check instead of being
  // dereferenced.
  EXPECT_EQ(small.text, QStringLiteral("# Заметки\n"));
}

QByteArray png() {
  QImage image(120, 160, QImage::Format_ARGB32);
  image.fill(QColor(70, 130, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The painter is declared after the writer and so destroyed first, which finishes the page while
// the writer still exists. The file is complete only after this function returns. The rectangle is
// in device units, at QPdfWriter's default of 1200 per inch: 6000 units are five inches.
void writePdf(const QString& path) {
  QPdfWriter writer(path);
  QPainter painter(&writer);
  painter.setFont(QFont(QStringLiteral("Sans"), 24));
  painter.drawText(QRect(200, 200, 6000, 800), QStringLiteral("Страница 1"));
}

// Members are built from top to bottom and destroyed in reverse. The channel therefore exists
// before the fake host and the services that take it, and the window goes away before the services
// handed to the popups opened over it. Keep that order when adding members.
struct PopupFixture : ::testing::Test {
  ManualClock clock;
  ToastRecorder toasts{clock};
  TempDir dir;
  platform::HostChannel channel;
  FakeHost host{channel};
  // The cache sits inside the test's own directory, so dir has to be declared above this member.
  NativeDocumentThumbnailService thumbnails{channel, dir.file(QStringLiteral("cache"))};
  NativeQuickLookService quickLook{channel};
  NativeDocumentActionsService actions{channel};
  std::unique_ptr<GlassThemeHost> window = makeWindow(true);

  // Static and parameterised by theme, so that a test can make a second window beside the
  // fixture's dark one, as the screenshots do for both themes.
  static std::unique_ptr<GlassThemeHost> makeWindow(bool dark) {
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    auto w = std::make_unique<GlassThemeHost>(style);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, style.scheme.background);
    w->setPalette(palette);
    // Makes Qt fill the window with the palette's Window colour, set above from the style, so the
    // popup is pictured over the background of its own theme.
    w->setAutoFillBackground(true);
    w->resize(720, 560);
    w->show();
    return w;
  }
  // These are pointers to fixture members, so a popup may use them only while the fixture lives.
  DocumentInlinePopup::Services services() { return {&thumbnails, &quickLook, &actions}; }
  // Writes the file first and then opens it, using one name both for the file on disk and for the
  // title given to the popup. Without an explicit window the popup goes over the fixture's own.
  DocumentInlinePopup* open(const QString& name, const QByteArray& bytes, std::optional<QString> mime = {},
                            QWidget* over = nullptr) {
    return DocumentInlinePopup::open(over ? over : window.get(), name, writeFile(dir, name, bytes), mime, services());
  }
  // Settled means only that loading is over: the error and fallback views count as well, so
  // callers check the view separately. The popup must not be null, which is why callers test the
  // pointer first.
  static bool settled(DocumentInlinePopup* popup) {
    return waitUntil([popup] { return popup->view() != View::loading; });
  }
  // Looks the button up by object name, not by its visible label. The result is null when the
  // current view has no such button.
  QAbstractButton* button(DocumentInlinePopup* popup, const char* name) {
    return popup->findChild<QAbstractButton*>(QString::fromLatin1(name));
  }
  // The host draws a thumbnail for a keynote file alone, and `pdf` gets the bytes of a real
  // one-page PDF.
  void thumbnailOnlyForKeynoteAndPaperPdf(QByteArray* pdf) {
    // Empty bytes stand for "no thumbnail". Through this answer slides.key reaches the image view,
    // while letter.docx ends in the fallback.
    host.answerWith(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), [](const QVariant& arguments) {
      const QString path = arguments.toMap().value(QStringLiteral("path")).toString();
      return path.endsWith(QLatin1String(".key")) ? QVariant(png()) : QVariant(QByteArray());
    });
    const QString path = dir.file(QStringLiteral("paper.pdf"));
    writePdf(path);
    QFile file(path);
    // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test too.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    *pdf = file.readAll();
  }
};

TEST_F(PopupFixture, AMissingFileShowsNothing) {
  EXPECT_EQ(DocumentInlinePopup::open(window.get(), QStringLiteral("gone.pdf"), dir.file(QStringLiteral("gone.pdf")),
                                      std::nullopt, services()),
            nullptr);
  // The task form must also finish by itself when the file is missing, and the check after it
  // confirms that no overlay was left in the window.
  runTask(DocumentInlinePopup::show(window.get(), QStringLiteral("gone.pdf"), dir.file(QStringLiteral("gone.pdf")),
                                    std::nullopt, services()));
  EXPECT_EQ(window->findChild<GlassOverlay*>(), nullptr);
}

TEST_F(PopupFixture, EachBodyShowsItsView) {
  QByteArray pdfBytes;
  ASSERT_NO_FATAL_FAILURE(thumbnailOnlyForKeynoteAndPaperPdf(&pdfBytes));
  const struct {
    const char* name;
    QByteArray bytes;
    std::optional<QString> mime;
    View view;
  } cases[] = {
      {"paper.pdf", pdfBytes, std::nullopt, View::pdf},
      {"broken.pdf", "not a pdf at all", std::nullopt, View::error},
      {"rows.csv", "a;b\n1;2\n", std::nullopt, View::text},
      {"notes", "plain words", QStringLiteral("text/plain"), View::text},
      {"slides.key", "zip bytes", std::nullopt, View::image},
      {"letter.docx", "zip bytes", std::nullopt, View::fallback},
  };
  for (const auto& c : cases) {
    DocumentInlinePopup* popup = open(QString::fromUtf8(c.name), c.bytes, c.mime);
    ASSERT_TRUE(popup) << c.name;
    ASSERT_TRUE(settled(popup)) << c.name;
    EXPECT_EQ(popup->view(), c.view) << c.name;
    // The text view shows the file as it is: rows.csv keeps its semicolons and line breaks instead
    // of becoming a table.
    if (c.view == View::text) {
      EXPECT_EQ(popup->shownText(), QString::fromUtf8(c.bytes)) << c.name;
    }
    if (c.view == View::error) {
      // Only the beginning is compared, because the rest of the message carries the reason for the
      // failure.
      EXPECT_TRUE(popup->errorMessage().startsWith(QStringLiteral("Не удалось открыть PDF: "))) << c.name;
    }
    if (c.view == View::fallback) {
      for (const char* name : {"document_popup_quick_look", "document_popup_open_default", "document_popup_share"})
        EXPECT_TRUE(button(popup, name)) << name;
    }
    // Every case shares one window, so each popup is closed before the next opens.
    popup->closePopup();
  }
  // The dialog asked for the large thumbnail.
  const auto asked = host.callsTo(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"));
  // Calling front() on an empty list is undefined, so the test stops here if no thumbnail was
  // requested.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().arguments.toMap().value(QStringLiteral("maxWidth")).toInt(), 1200);
  EXPECT_EQ(asked.front().arguments.toMap().value(QStringLiteral("maxHeight")).toInt(), 1600);
}

TEST_F(PopupFixture, EscapeClosesAndOtherKeysPassOn) {
  struct KeyRecorder : QObject {
    QList<int> keys;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress) keys << static_cast<QKeyEvent*>(e)->key();
      return false;
    }
  } recorder;
  // Qt passes a key event that a widget ignores on to its parent, so a filter on the window shows
  // which keys the overlay let through. The filter returns false and therefore swallows nothing
  // itself.
  window->installEventFilter(&recorder);
  DocumentInlinePopup* popup = open(QStringLiteral("n.txt"), "text");
  ASSERT_TRUE(popup && settled(popup));
  // A guarded pointer, because closing may delete the overlay during the Escape click. The check
  // after that click accepts either outcome: already gone, or still closing.
  QPointer<GlassOverlay> overlay = popup->overlay();
  QTest::keyClick(overlay, Qt::Key_A);
  EXPECT_FALSE(overlay->isClosing());
  EXPECT_TRUE(recorder.keys.contains(Qt::Key_A));
  QTest::keyClick(overlay, Qt::Key_Escape);
  EXPECT_TRUE(!overlay || overlay->isClosing());
  EXPECT_FALSE(recorder.keys.contains(Qt::Key_Escape));
}

TEST_F(PopupFixture, QuickLookOpensOnlyOnceTheDialogClosed) {
  // Without a thumbnail the document ends in the fallback view, which holds the button clicked
  // below.
  host.answer(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), QByteArray());
  DocumentInlinePopup* popup = open(QStringLiteral("letter.docx"), "zip bytes");
  ASSERT_TRUE(popup && settled(popup));
  QPointer<GlassOverlay> overlay = popup->overlay();
  bool closed = false;
  QObject::connect(overlay, &GlassOverlay::closed, [&closed] { closed = true; });
  // Has three states: empty until the host is asked, then whether the dialog had closed at that
  // moment. A plain bool could not tell "not asked yet" from "asked too early".
  std::optional<bool> closedWhenAsked;
  // The answer runs when the request reaches the host, so it captures the order of the two events.
  // It has to be registered before the click.
  host.answerWith(QStringLiteral("quick_look"), QStringLiteral("preview"), [&](const QVariant&) {
    closedWhenAsked = closed;
    return QVariant(true);
  });
  button(popup, "document_popup_quick_look")->click();
  ASSERT_TRUE(waitUntil([&] { return closedWhenAsked.has_value(); }));
  EXPECT_TRUE(*closedWhenAsked);
  const auto call = host.callsTo(QStringLiteral("quick_look"), QStringLiteral("preview")).front();
  EXPECT_EQ(call.arguments.toMap().value(QStringLiteral("title")).toString(), QStringLiteral("letter.docx"));
}

TEST_F(PopupFixture, TheDefaultApplicationFailingAndFilesThatWouldRun) {
  host.answer(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), QByteArray());
  host.answer(QStringLiteral("file_handler"), QStringLiteral("openWithDefault"), false);
  host.answer(QStringLiteral("file_handler"), QStringLiteral("shareFile"), true);
  DocumentInlinePopup* popup = open(QStringLiteral("letter.docx"), "zip bytes");
  ASSERT_TRUE(popup && settled(popup));
  button(popup, "document_popup_open_default")->click();
  ASSERT_TRUE(waitUntil([&] { return toasts.all().contains(QStringLiteral("Не удалось открыть документ")); }));
  // The share click goes to the same popup, so a failed open must leave the dialog in place and
  // its buttons working.
  button(popup, "document_popup_share")->click();
  ASSERT_TRUE(
      waitUntil([&] { return host.countOf(QStringLiteral("file_handler"), QStringLiteral("shareFile")) == 1; }));
  popup->closePopup();
  toasts.take();

  // A launcher under a document's name is never handed to the desktop.
  DocumentInlinePopup* runnable = open(QStringLiteral("setup.desktop"), "[Desktop Entry]\nType=Application\nExec=sh\n");
  ASSERT_TRUE(runnable && settled(runnable));
  // The two clicks below need the fallback's buttons, so any other view ends the test here.
  ASSERT_EQ(runnable->view(), View::fallback);
  button(runnable, "document_popup_open_default")->click();
  button(runnable, "document_popup_quick_look")->click();
  // Checked without waiting, unlike the failure toast above: the refusal has to appear during the
  // click itself.
  EXPECT_TRUE(toasts.take().contains(QStringLiteral("Этот тип файла нельзя открыть из чата")));
  // The single call is the earlier one for letter.docx; the launcher added none.
  EXPECT_EQ(host.countOf(QStringLiteral("file_handler"), QStringLiteral("openWithDefault")), 1);
  EXPECT_EQ(host.countOf(QStringLiteral("quick_look"), QStringLiteral("preview")), 0);
  // A refused Quick Look keeps the dialog open, whereas an accepted one closes it before asking
  // the host.
  EXPECT_FALSE(runnable->overlay()->isClosing());
}

TEST_F(PopupFixture, Screenshots) {
  QByteArray pdfBytes;
  ASSERT_NO_FATAL_FAILURE(thumbnailOnlyForKeynoteAndPaperPdf(&pdfBytes));
  const struct {
    const char* shot;
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"pdf", "paper.pdf", pdfBytes},
      {"text", "notes.md", "# Заметки\n\nПервая строка\n    отступ\nfunction() { return 42; }\n"},
      {"thumbnail", "slides.key", "zip"},
      {"fallback", "letter.docx", "zip"},
      {"error", "broken.pdf", "nope"},
  };
  for (bool dark : {true, false}) {
    auto themed = makeWindow(dark);
    for (const auto& c : cases) {
      DocumentInlinePopup* popup = open(QString::fromUtf8(c.name), c.bytes, std::nullopt, themed.get());
      ASSERT_TRUE(popup && settled(popup)) << c.shot;
      // The viewer draws its pages in the background.
      if (popup->view() == View::pdf) spinFor(std::chrono::milliseconds(400));
      // Five cases in two themes give ten pictures, named like document_inline_popup_pdf_dark. An
      // empty result counts as a failed save.
      EXPECT_FALSE(saveScreenshot(themed.get(), QStringLiteral("document_inline_popup_%1_%2")
                                                    .arg(QString::fromLatin1(c.shot),
                                                         dark ? QStringLiteral("dark") : QStringLiteral("light")))
                       .isEmpty())
          << c.shot;
      popup->closePopup();
      // Objects released with deleteLater normally wait for the event loop. Delivering those
      // deletions now keeps the previous popup out of the next picture.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

}  // namespace
