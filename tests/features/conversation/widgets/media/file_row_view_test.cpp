// File rows measured and hit-tested from the message alone (kind tiles and icons, the status
// control, the pipeline block, shortened names, no URL without the file actions), the rows in the
// conversation's list (bare, measured again when the upload moves on, a shortened name's tap asking
// for the full-name dialog, retry), the full-name dialog's copy, the enlarged preview's bodies, and
// screenshots of every kind colour and stage, the enlarged preview and the dialog in both themes.
#include "features/conversation/widgets/media/file_row_view.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/file_name_dialog.h"
#include "features/conversation/widgets/media/file_preview_expanded.h"
#include "services/media/image_load_stats.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace file_row_view_test {

using tamrix::FileKindRules;
using tamrix::FileRowView;
using tamrix::GlassStyle;
using tamrix::Json;
using tamrix::Message;
using tamrix::MessageSendStatus;
using tamrix::MessageType;

namespace {

// Builds a message whose metadata holds the given object under the key "file", which is where the
// tests put name, URL, upload and pipeline fields. `mine` only picks the sender id, 1 or 2. No
// timestamp is set here; the list fixture adds one in build().
Message fileMessage(int64_t id, Json file, MessageSendStatus status = MessageSendStatus::sent, bool mine = false) {
  Message m;
  m.id = id;
  m.senderId = mine ? 1 : 2;
  m.type = MessageType::file;
  m.sendStatus = status;
  // The metadata is shared and const, so a test that wants other fields has to put a new object in
  // place of this pointer, as the encrypted and the uploading message do further down.
  m.metadata = std::make_shared<const Json>(Json{{"file", std::move(file)}});
  return m;
}

// Makes the row straight from a message, with no list or window around it, so its boxes and hits
// depend on these inputs alone. The limit of 300 is the one the width check in the facts test
// relies on.
FileRowView row(const Message& m, bool canRetry = false, bool hasFileAction = true) {
  FileRowView::Inputs inputs;
  inputs.message = m;
  inputs.canRetry = canRetry;
  inputs.hasFileAction = hasFileAction;
  inputs.maxWidth = 300;
  return FileRowView(inputs, GlassStyle::darkStyle());
}

TEST(FileRowViewFacts, KindsStagesAndControlsFromTheMessage) {
  // One table entry is one message with everything the row must derive from it. For documents the
  // `icon` column is a filler: the loop compares the tile's letters for them and the icon for the
  // others.
  const struct {
    const char* name;
    Message message;
    bool canRetry;
    bool document;
    QString label;  // the tile's letters (documents) or empty
    FileKindRules::KindIcon icon;
    bool download;
    bool errorIcon, ring, retry;
    QString statusLabel, errorLine;
    bool pipeline;
    std::optional<double> pipelineValue;
    QString pipelineLabel;
  } cases[] = {
      {"audio without a URL", fileMessage(1, Json{{"name", "voice.ogg"}, {"mime", "audio/ogg"}}), false, false, "",
       FileKindRules::KindIcon::musicNote, false, false, false, false, "", "", false, std::nullopt, ""},
      {"a PDF by its upper-case extension",
       fileMessage(2, Json{{"name", "Report.PDF"}, {"url", "https://h.example/files/r.pdf"}}), false, true, "PDF",
       FileKindRules::KindIcon::genericFile, true, false, false, false, "", "", false, std::nullopt, ""},
      {"queued without progress",
       fileMessage(3, Json{{"name", "notes.docx"}, {"pipeline_stage", "queued"}}, MessageSendStatus::sending, true),
       false, true, "DOC", FileKindRules::KindIcon::genericFile, false, false, true, false, "В очереди", "", true,
       std::nullopt, "Подготовка файла..."},
      {"failed with an empty error and no retry",
       fileMessage(4, Json{{"name", "a.zip"}, {"upload_error", "  "}}, MessageSendStatus::failed, true), false, false,
       "", FileKindRules::KindIcon::genericFile, false, true, false, false, "", "", false, std::nullopt, ""},
      {"an error while sent, with retry",
       fileMessage(5, Json{{"name", "a.png"}, {"mime", "image/png"}, {"upload_error", "Сеть недоступна"}}), true, false,
       "", FileKindRules::KindIcon::photo, false, false, false, true, "", "", false, std::nullopt, ""},
      {"uploaded",
       fileMessage(6, Json{{"name", "t.xlsx"}, {"pipeline_stage", "uploaded"}}, MessageSendStatus::sending, true),
       false, true, "XLS", FileKindRules::KindIcon::genericFile, false, false, true, false, "Файл загружен", "", true,
       0.95, "Отправка сообщения..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileRowView view = row(c.message, c.canRetry);
    EXPECT_EQ(view.isDocument(), c.document);
    // Documents and other files are compared on different things, so "Report.PDF" is checked for
    // the letters "PDF", while "voice.ogg" is checked for the music note and its empty label is
    // not looked at.
    if (c.document) {
      EXPECT_EQ(view.tile().label, c.label);
    } else {
      EXPECT_EQ(view.kindIcon(), c.icon);
    }
    // One flag drives both checks, so the address and the download button must come and go
    // together: a row with a URL but a null box, or the reverse, fails.
    EXPECT_EQ(view.fileUrl().has_value(), c.download);
    EXPECT_EQ(view.downloadBox().isNull(), !c.download);
    // The status control depends on both status and retry. The failed "a.zip" without retry shows
    // the error icon, while "a.png", which is sent but carries an error and may retry, shows the
    // button and no icon.
    EXPECT_EQ(view.state().errorIcon, c.errorIcon);
    EXPECT_EQ(view.progressRing(), c.ring);
    EXPECT_EQ(view.state().retryButton, c.retry);
    EXPECT_EQ(view.state().statusLabel, c.statusLabel);
    // The line stays empty in the whole table: an error of two spaces counts as none, and "Сеть
    // недоступна" on a message that is already sent is not shown as a line either.
    EXPECT_EQ(view.state().errorLine, c.errorLine);
    EXPECT_EQ(view.state().pipeline, c.pipeline);
    // The optional is compared as a whole, so a missing value differs from 0. "queued" gives a
    // pipeline block without a value, whereas "uploaded" must give exactly 0.95, short of full
    // because the message is still being sent.
    EXPECT_EQ(view.state().pipelineValue, c.pipelineValue);
    EXPECT_EQ(view.state().pipelineLabel, c.pipelineLabel);
    EXPECT_LE(view.size().width(), 300);
    // The leading tile: 56 for documents, the 30 px circle otherwise.
    EXPECT_EQ(view.leadingBox().width(), c.document ? 56 : 30);
  }
  // The rules are also asked directly, without a row. "README" has no dot, and whatever
  // extension() returns for it must lead to a tile without letters.
  EXPECT_EQ(FileKindRules::tile("pdf").colour, QColor::fromRgb(0xE53935));
  EXPECT_TRUE(FileKindRules::tile(FileKindRules::extension("README")).label.isEmpty());
}

TEST(FileRowViewHits, NameRetryDownloadAndMoreAreTheirOwnTheRestIsTheRow) {
  // The name has 38 characters, well past the 20 that are shown, and the message carries both a
  // URL and an error, so one row offers all of its targets at once.
  const Message longName = fileMessage(10, Json{{"name", "Квартальный отчёт по продажам 2026.pdf"},
                                                {"url", "https://h.example/files/q.pdf"},
                                                {"upload_error", "Сеть недоступна"}});
  const FileRowView view = row(longName, true);
  // The later checks need a shortened name, since the name is a target of its own only then; the
  // test stops here if it was not shortened.
  ASSERT_TRUE(view.nameCompacted());
  EXPECT_EQ(view.shownName().size(), 20);
  EXPECT_EQ(view.hit(view.nameBox().center()), FileRowView::Target::name);
  EXPECT_EQ(view.hit(view.statusBox().center()), FileRowView::Target::retry);
  EXPECT_EQ(view.hit(view.downloadBox().center()), FileRowView::Target::download);
  EXPECT_EQ(view.hit(view.moreBox().center()), FileRowView::Target::more);
  EXPECT_EQ(view.hit(view.leadingBox().center()), FileRowView::Target::row);
  // One pixel left of the row is outside it and must hit nothing, not the row as a fallback.
  EXPECT_EQ(view.hit(QPointF(-1, 5)), FileRowView::Target::none);
  // The keyboard's controls are the pointer's, in reading order, each where its tap lands.
  std::vector<FileRowView::Target> order;
  for (const FileRowView::Control& c : view.controls()) {
    order.push_back(c.target);
    EXPECT_FALSE(c.name.isEmpty());
    // The row is left out of the centre check because the other targets lie inside it and one of
    // them may cover its middle.
    if (c.target != FileRowView::Target::row) {
      EXPECT_EQ(view.hit(c.rect.center()), c.target) << c.name.toStdString();
    }
  }
  // The vectors are compared element by element, so a control that is missing, doubled or out of
  // order fails, even if its own tap works.
  EXPECT_EQ(order, (std::vector{FileRowView::Target::row, FileRowView::Target::name, FileRowView::Target::retry,
                                FileRowView::Target::download, FileRowView::Target::more}));

  // A short name has no tap of its own; an error icon (no retry) is part of the row.
  const FileRowView shortName = row(fileMessage(11, Json{{"name", "a.pdf"}}, MessageSendStatus::failed));
  EXPECT_EQ(shortName.hit(shortName.nameBox().center()), FileRowView::Target::row);
  EXPECT_EQ(shortName.hit(shortName.statusBox().center()), FileRowView::Target::row);
  // Without the file actions (selection mode) there is no URL, so no download button.
  const FileRowView selecting = row(longName, true, false);
  // This is the same message as above, with its URL still in the metadata; only `hasFileAction`
  // differs, so the address is withheld by the flag and not by the data.
  EXPECT_FALSE(selecting.fileUrl());
  EXPECT_TRUE(selecting.downloadBox().isNull());
  // Nor is the row itself a control there; "more" always is.
  order.clear();
  for (const FileRowView::Control& c : selecting.controls()) order.push_back(c.target);
  EXPECT_EQ(order, (std::vector{FileRowView::Target::name, FileRowView::Target::retry, FileRowView::Target::more}));
}

TEST(FileRowViewUrl, FileUrlRuleTakesTheFirstPresentKeyMadeAbsolute) {
  // A path relative to the server is accepted but must come back absolute: the end is kept as
  // given and a scheme starting with "http" is put in front.
  Message m = fileMessage(20, Json{{"name", "a.txt"}, {"public_url", "/uploads/a.txt"}});
  EXPECT_TRUE(FileRowView::resolveFileUrl(m).value_or("").endsWith("/uploads/a.txt"));
  EXPECT_TRUE(FileRowView::resolveFileUrl(m).value_or("").startsWith("http"));
  m = fileMessage(21, Json{{"name", "a.txt"}});
  // With no address in the file object the first attachment is used, and an address that is
  // already absolute stays as it is.
  m.attachments = {QStringLiteral("https://x.example/a.txt")};
  EXPECT_EQ(FileRowView::resolveFileUrl(m), std::optional<QString>("https://x.example/a.txt"));
  // An attachment of blanks only counts as absent, so the result is no address at all and not an
  // empty or blank one.
  m.attachments = {QStringLiteral("   ")};
  EXPECT_FALSE(FileRowView::resolveFileUrl(m));
}

class FileRowsInTheList : public ::testing::Test {
protected:
  // Fills the source with the rows, makes the media content and shows the list. The slots in
  // `views` are handed over here, so a test that needs a preview or a player must set them before
  // calling this.
  void build(bool dark, std::vector<Message> rows) {
    shown = std::make_unique<tamrix::testing::Shown>(dark);
    shown->host.resize(480, 1200);
    auto& messages = shown->source.messages;
    messages.clear();
    const QDateTime base(QDate::currentDate(), QTime(9, 0), Qt::LocalTime);
    for (Message& m : rows) {
      // The size is read before the message is added, so the first row gets 9:00, the second 9:01
      // and so on. Times are set in local time on today's date and then stored as UTC.
      m.timestamp = base.addSecs(60 * int(messages.size())).toUTC();
      messages.push_back(m);
    }
    tamrix::ConversationMediaContent::Services services;
    services.clock = &shown->clock;
    // `dark` is captured by value because the content keeps calling this after build() has
    // returned, when a reference to the parameter would dangle.
    services.dark = [dark] { return dark; };
    services.views = views;
    services.stats = &stats;
    content = std::make_unique<tamrix::ConversationMediaContent>(services);
    shown->list->setMediaContent(content.get());
    shown->host.show();
    shown->list->timelineChanged();
    paint();
  }
  // Repaints at once and then runs the events waiting in the queue. Tests call it after
  // timelineChanged() so that the rows and their geometry are up to date before they are read.
  void paint() {
    shown->list->viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // The content holds the address of the clock inside `shown` and of `stats`. Members are
  // destroyed in reverse order, so declaring both before `content` keeps them alive until it is
  // gone.
  std::unique_ptr<tamrix::testing::Shown> shown;
  tamrix::ImageLoadStats stats{[](const QString&, const tamrix::Json&) {}};
  std::unique_ptr<tamrix::ConversationMediaContent> content;
  tamrix::MediaViews views;
};

// A view of the previews or audio module: a fixed size, the taps it got.
class SizedView : public tamrix::RowMediaView {
public:
  explicit SizedView(QSizeF size) : _size(size) {}
  void paint(QPainter& p, const QRectF& box) override { p.fillRect(box, QColor(0x1F2937)); }
  // The offered width is ignored, so the tests can compute the media box exactly from the size
  // they passed in.
  QSizeF preferredSize(double) const override { return _size; }
  // Returning true reports the tap as handled, which the content's own tap() is then expected to
  // return; the stored points show that the tap reached this view.
  bool tap(const QPointF& point) override {
    taps.push_back(point);
    return true;
  }
  std::vector<QPointF> taps;

private:
  QSizeF _size;
};

// The slots of other modules: a text file's first lines above its row (a table for CSV, none when
// encrypted), an audio file with an address as the player; without the slot, or without an
// address, the file row.
TEST_F(FileRowsInTheList, PreviewsAndPlayersComeThroughTheirSlots) {
  std::vector<tamrix::DocumentPreviewInputs> previews;
  std::vector<tamrix::AudioPlayerInputs> players;
  // Both slots record their inputs before making a view, so the test sees which rows asked for one
  // and how often.
  views.documentPreview = [&](const tamrix::DocumentPreviewInputs& inputs) {
    previews.push_back(inputs);
    return std::make_unique<SizedView>(QSizeF(220, 90));
  };
  views.audioPlayer = [&](const tamrix::AudioPlayerInputs& inputs) {
    players.push_back(inputs);
    return std::make_unique<SizedView>(QSizeF(260, 64));
  };
  Message sealedText = fileMessage(52, Json{{"name", "secret.txt"}, {"url", "https://h.example/files/s.txt"}});
  // The encryption flag stands beside "file" in the metadata, not inside it, so fileMessage()
  // cannot set it and the whole object is built again.
  sealedText.metadata = std::make_shared<const Json>(Json{
      {"file", Json{{"name", "secret.txt"}, {"url", "https://h.example/files/s.txt"}}}, {"encrypted_payload", true}});
  build(true, {fileMessage(50, Json{{"name", "notes.txt"}, {"url", "https://h.example/files/n.txt"}}),
               fileMessage(51, Json{{"name", "data.csv"}, {"url", "https://h.example/files/d.csv"}}), sealedText,
               fileMessage(53, Json{{"name", "voice.ogg"}, {"mime", "audio/ogg"}, {"url", "https://h.example/v.ogg"}}),
               fileMessage(54, Json{{"name", "voice2.ogg"}, {"mime", "audio/ogg"}})});
  // Of the five messages only "notes.txt" and "data.csv" may ask for a preview: "secret.txt" is
  // encrypted and the two audio files are not text. The check is an assertion because the lookups
  // below need both.
  ASSERT_EQ(previews.size(), 2u);
  // Keyed by URL so that the checks do not depend on the order in which the list measured its
  // rows.
  std::map<QString, tamrix::DocumentPreviewInputs> byUrl;
  for (const auto& p : previews) byUrl[p.url] = p;
  const auto& text = byUrl["https://h.example/files/n.txt"];
  EXPECT_TRUE(text.headers.isEmpty());
  EXPECT_FALSE(text.table);
  EXPECT_EQ(text.maxLines, 6);
  EXPECT_EQ(text.maxBytes, 2048);
  const auto& table = byUrl["https://h.example/files/d.csv"];
  EXPECT_TRUE(table.table);
  EXPECT_EQ(table.maxBytes, 4096);
  EXPECT_EQ(content->documentPreview("52"), nullptr);
  // The preview stands 6 above the row, both in the row's media box.
  const tamrix::FileRowView* notes = content->fileRow("50");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(shown->list->bubbleGeometry("50")->mediaBox.height(), 90 + 6 + notes->size().height());
  // A tap on the preview offers the file's actions, as the download button does.
  QSignalSpy actions(content.get(), &tamrix::ConversationMediaContent::fileActionsRequested);
  // The stub is 220 × 90 and lies above the row, so the point (20, 20) falls on the preview and
  // not on the file row.
  EXPECT_TRUE(content->tap("50", QPointF(20, 20)));
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0][0].toString(), "50");

  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].url, "https://h.example/v.ogg");
  EXPECT_EQ(players[0].fileName, "voice.ogg");
  // The player takes the place of the file row instead of standing above it as a preview does, so
  // the media box below is exactly the stub's 260 × 64.
  EXPECT_EQ(content->fileRow("53"), nullptr);
  ASSERT_NE(content->audioPlayer("53"), nullptr);
  EXPECT_EQ(shown->list->bubbleGeometry("53")->mediaBox.size(), QSizeF(260, 64));
  EXPECT_TRUE(content->tap("53", QPointF(30, 30)));
  // The cast holds because the slot above made this view as a SizedView.
  EXPECT_EQ(static_cast<SizedView*>(content->audioPlayer("53"))->taps.size(), 1u);
  // No address: the file row with the music note.
  ASSERT_NE(content->fileRow("54"), nullptr);
  EXPECT_EQ(content->fileRow("54")->kindIcon(), FileKindRules::KindIcon::musicNote);

  // Selection mode offers no file actions: the rows are measured again without download button,
  // and the text file without its preview.
  shown->source.actions.hasFileAction = false;
  // The flag is not part of the messages, so the revisions of these two rows are raised by hand;
  // this is what has them measured again on the next timelineChanged().
  for (const char* id : {"50", "51"}) shown->source.revisions[id]++;
  shown->list->timelineChanged();
  paint();
  ASSERT_NE(content->fileRow("50"), nullptr);
  EXPECT_FALSE(content->fileRow("50")->fileUrl());
  EXPECT_TRUE(content->fileRow("50")->downloadBox().isNull());
  EXPECT_EQ(content->documentPreview("50"), nullptr);
  // With the preview gone, its 90 and the gap of 6 must be gone from the box too, leaving just the
  // row's size.
  EXPECT_EQ(shown->list->bubbleGeometry("50")->mediaBox.size(), content->fileRow("50")->size());
  // The count is unchanged from before, so measuring the rows again did not ask the slot for
  // previews that would not be shown.
  EXPECT_EQ(previews.size(), 2u);
}

TEST_F(FileRowsInTheList, RowsAreBareFollowTheUploadAndTheirNameAsksForTheDialog) {
  Message uploading = fileMessage(
      30, Json{{"name", "Очень длинное имя файла для проверки.zip"}, {"upload_progress", 0.2}, {"uploading", true}},
      MessageSendStatus::sending, true);
  build(true, {uploading});
  const tamrix::FileRowView* view = content->fileRow("30");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->state().pipelineLabel, "Загрузка 20%");
  const auto* g = shown->list->bubbleGeometry("30");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->mediaBox.size(), view->size());
  // Kept to compare with after the update: the layout revision has to grow when the row is
  // measured anew.
  const int revision = content->layoutRevision("30");

  // The controller replaces the message as the upload moves on: the row is measured again.
  uploading.metadata = std::make_shared<const Json>(Json{
      {"file",
       Json{{"name", "Очень длинное имя файла для проверки.zip"}, {"upload_progress", 0.456}, {"uploading", true}}}});
  shown->source.messages[0] = uploading;
  shown->source.revisions["30"]++;
  shown->list->timelineChanged();
  paint();
  ASSERT_NE(content->fileRow("30"), nullptr);
  // The two labels turn 0.456 into a percentage differently: the pipeline label rounds 45.6 up to
  // 46, while the status label cuts it to 45. The row is fetched again here because `view` was
  // taken before the update.
  EXPECT_EQ(content->fileRow("30")->state().pipelineLabel, "Загрузка 46%");
  EXPECT_EQ(content->fileRow("30")->state().statusLabel, "Загрузка 45%");
  EXPECT_GT(content->layoutRevision("30"), revision);

  QSignalSpy names(content.get(), &tamrix::ConversationMediaContent::fullFileNameRequested);
  EXPECT_TRUE(content->tap("30", content->fileRow("30")->nameBox().center()));
  ASSERT_EQ(names.size(), 1);
  // The signal carries the whole name as its second argument, not the shortened one drawn in the
  // row, since the dialog is there to show what the row leaves out.
  EXPECT_EQ(names[0][1].toString(), "Очень длинное имя файла для проверки.zip");
  // Without an address the rest of the row has no action of its own.
  QSignalSpy opened(content.get(), &tamrix::ConversationMediaContent::fileOpenRequested);
  // The message has no URL, so a tap on the leading tile is reported as not handled and must not
  // ask for the file to be opened.
  EXPECT_FALSE(content->tap("30", content->fileRow("30")->leadingBox().center()));
  EXPECT_TRUE(opened.isEmpty());
}

TEST(FileNameDialogCopy, CopiesTheFullNameClosesAndSaysSo) {
  tamrix::ManualClock clock;
  tamrix::testing::ToastRecorder toasts(clock);
  // Without animations the dialog is in place at once, for its screenshots.
  auto still = [](GlassStyle style) {
    style.reduceAnimations = true;
    return style;
  };
  {
    tamrix::GlassThemeHost light(still(GlassStyle::light()));
    light.resize(480, 640);
    light.show();
    tamrix::FileNameDialog::open(&light, "Квартальный отчёт 2026.pdf");
    QCoreApplication::processEvents();
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&light, "file_name_dialog_light").isEmpty());
  }
  tamrix::GlassThemeHost window(still(GlassStyle::darkStyle()));
  window.resize(480, 640);
  window.show();
  // The overlay is not owned by the test, so it is held in a QPointer, which turns null if the
  // overlay is deleted.
  QPointer<tamrix::GlassOverlay> overlay = tamrix::FileNameDialog::open(&window, "Квартальный отчёт 2026.pdf");
  ASSERT_TRUE(overlay);
  QCoreApplication::processEvents();
  EXPECT_FALSE(tamrix::testing::saveScreenshot(&window, "file_name_dialog_dark").isEmpty());
  const auto buttons = overlay->findChildren<tamrix::GlassGradientButton*>();
  // The copy button is found by its type, so the dialog must hold exactly one gradient button; a
  // second one would make the click below ambiguous.
  ASSERT_EQ(buttons.size(), 1);
  QTest::mouseClick(buttons.at(0), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Квартальный отчёт 2026.pdf");
  // The whole list is compared, so exactly one toast may have appeared since the recorder was
  // made, including the time the light dialog was open.
  EXPECT_EQ(toasts.take(), QStringList({"Имя файла скопировано"}));
}

// A text preview as the previews module would give it.
class StubText : public tamrix::RowMediaView {
public:
  void paint(QPainter& p, const QRectF& box) override {
    p.fillRect(box, QColor(0x1F2937));
    p.setPen(Qt::white);
    p.drawText(box.adjusted(12, 12, -12, -12), Qt::AlignLeft | Qt::AlignTop, "строка 1\nстрока 2");
  }
};

TEST(FilePreviewExpandedBodies, TextPdfOrTheLargeCard) {
  using Inputs = tamrix::FilePreviewExpanded::Inputs;
  // The body follows from the two optional addresses at the end: the first is for the text
  // preview, the second for the PDF. Here the text address and a view are both given, which makes
  // the body "text".
  tamrix::FilePreviewExpanded text(Inputs{"notes.txt", "1 KB", "txt", QString("https://h/notes.txt"), std::nullopt},
                                   std::make_unique<StubText>());
  EXPECT_EQ(text.bodyKind(), "text");
  // An encrypted text file has no preview URL: the large card, whatever view was offered.
  tamrix::FilePreviewExpanded sealed(Inputs{"notes.txt", "1 KB", "txt", std::nullopt, std::nullopt},
                                     std::make_unique<StubText>());
  EXPECT_EQ(sealed.bodyKind(), "card");
  // A PDF needs no view from outside: its address alone selects the body.
  tamrix::FilePreviewExpanded pdf(Inputs{"Report.PDF", "2 MB", "pdf", std::nullopt, QString("https://h/r.pdf")},
                                  nullptr);
  EXPECT_EQ(pdf.bodyKind(), "pdf");
  tamrix::FilePreviewExpanded bare(Inputs{"README", "", "", std::nullopt, std::nullopt}, nullptr);
  EXPECT_EQ(bare.bodyKind(), "card");
  // The large card is 280 wide, with 40 more for the space around it, 320 in all.
  EXPECT_EQ(bare.sizeHint().width(), 280 + 40);
  for (auto* w : {&text, &pdf, &bare}) {
    w->resize(w->sizeHint());
    // The extension keeps the picture names apart, giving endings of "txt", "pdf" and, for the
    // file without one, "none".
    EXPECT_FALSE(tamrix::testing::saveScreenshot(w, "file_preview_expanded_" + w->inputs().extension +
                                                        (w->inputs().extension.isEmpty() ? "none" : ""))
                     .isEmpty());
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesFileRowsInTheList = FileRowsInTheList;
TEST_F(PicturesFileRowsInTheList, ScreenshotsOfEveryKindAndStageInBothThemes) {
  for (const bool dark : {true, false}) {
    // build() runs once per theme and replaces the list and the content each time, so the second
    // pass starts from fresh rows.
    build(dark,
          {fileMessage(40, Json{{"name", "Report.PDF"},
                                {"size", 2400000},
                                {"mime", "application/pdf"},
                                {"url", "https://h.example/r.pdf"}}),
           fileMessage(41, Json{{"name", "notes.docx"}, {"size", 52000}, {"url", "https://h.example/n.docx"}}),
           fileMessage(42, Json{{"name", "Таблица продаж за квартал.xlsx"}, {"size", 81000}}),
           fileMessage(43, Json{{"name", "slides.pptx"}, {"pipeline_stage", "uploaded"}}, MessageSendStatus::sending,
                       true),
           fileMessage(44, Json{{"name", "archive.tar.gz"}, {"pipeline_stage", "queued"}}, MessageSendStatus::sending,
                       true),
           fileMessage(45, Json{{"name", "voice.ogg"}, {"mime", "audio/ogg"}, {"size", 9000}}),
           fileMessage(46, Json{{"name", "photo.png"}, {"mime", "image/png"}, {"upload_error", "Сеть недоступна"}},
                       MessageSendStatus::failed, true),
           fileMessage(47, Json{{"name", "data.bin"}, {"upload_progress", 0.456}, {"uploading", true}},
                       MessageSendStatus::sending, true)});
    // The theme is part of the name, so the light picture does not overwrite the dark one.
    EXPECT_FALSE(
        tamrix::testing::saveScreenshot(&shown->host, QString("conversation_file_rows_") + (dark ? "dark" : "light"))
            .isEmpty());
  }
}

}  // namespace

}  // namespace file_row_view_test
