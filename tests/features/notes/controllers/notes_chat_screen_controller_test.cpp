// The local notes screen's logic over a notes service on temporary preferences: the composer's
// three sends (their files kept in the notes' own folder across a restart, gone with the note),
// the search that waits 220 ms on the test clock, opening a file that would run, and forwarding a
// note into a chat with its files made local (server files downloaded from the loopback service
// into a folder of the job's own, which goes when the job ends).
#include "features/notes/controllers/notes_chat_screen_controller.h"

#include "features/notes/controllers/note_file_downloader.h"
#include "features/notes/controllers/note_file_opener.h"
#include "services/notes/notes_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace tamrix::testing::notes_chat_screen_controller_test {
namespace {

using namespace std::chrono_literals;

// An answer that never comes.
FakeResponse held() {
  FakeResponse response;
  // The handler writes nothing and leaves the socket open, so the client sees neither data nor an
  // end and only its own stall limit can stop the wait.
  response.stream = [](QTcpSocket*) {};
  return response;
}

// Runs the controller over a real notes service and a real downloader. The chat side is replaced
// by ports that record what was sent and which toasts were shown, so a test can compare whole
// sends in order.
class NotesChatScreenControllerTest : public NotesFixture {
protected:
  // One call of a send port. The bytes are read during the call, because a downloaded file is gone
  // once its job has ended.
  struct Sent {
    QString kind;
    int64_t chatId;
    QString text;
    QString name;
    QString mime;
    QByteArray bytes;
    bool operator==(const Sent&) const = default;
  };

  void SetUp() override {
    NotesFixture::SetUp();
    notes = std::make_unique<NotesChatService>(*prefs, clock, nullptr, kA);
    // The root lies in the test's own folder, so the copies the service keeps can be found, and
    // they vanish with the test.
    notes->setFilesRoot(filesRoot());
    runTask(notes->init());
    // A token is on hand in these tests, so a request without an Authorization header means that
    // the downloader held it back.
    downloader = std::make_unique<NoteFileDownloader>(
        clock, [] { return std::optional<QString>("tok"); }, NotesChatScreenController::kDownloadStall);
  }

  // The ports reach the fixture through this and look up the downloader at the time of the call,
  // so a test may put in one with other limits. The service must outlive the controller, which
  // gets a plain pointer to it.
  std::unique_ptr<NotesChatScreenController> make(std::optional<QString> search = std::nullopt) {
    NotesChatScreenController::Ports ports;
    ports.notes = notes.get();
    ports.clock = &clock;
    auto& f = ports.forward;
    f.sendText = [this](int64_t chatId, QString text) -> QCoro::Task<void> {
      sent.push_back(Sent{"text", chatId, text, {}, {}, {}});
      co_return;
    };
    // The file is opened here, while the job still runs; a path that no longer exists at this
    // point fails the test.
    f.sendFile = [this](int64_t chatId, QString caption, QString path, QString name,
                        QString mime) -> QCoro::Task<void> {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      sent.push_back(Sent{"file", chatId, caption, name, mime, file.readAll()});
      sentPaths.push_back(path);
      co_return;
    };
    f.resolve = [this](QString stored) {
      const QString path = stored.trimmed();
      // Only paths of the file API get the loopback's address. Others come back trimmed and are
      // taken as they stand.
      return path.startsWith("/api/") ? service.baseUrl() + path : path;
    };
    f.download = [this](QString url, QString target) {
      return downloader->download(std::move(url), std::move(target));
    };
    // The service decides which files are the notes' own, and the forward relies on that answer
    // before it sends a local file.
    f.owns = [this](QString path) { return notes->ownsFile(path); };
    f.info = [this](QString text) { toasts.push_back("info:" + text); };
    f.success = [this](QString text) { toasts.push_back("success:" + text); };
    f.warning = [this](QString text) { toasts.push_back("warning:" + text); };
    f.error = [this](QString text) { toasts.push_back("error:" + text); };
    // Job folders are made under the test's folder, where forwardFolders can look for leftovers.
    f.tempRoot = dir.path();
    return std::make_unique<NotesChatScreenController>(std::move(ports), search);
  }
  // Writes a file as if the person had picked it. The QFile closes on return, so the bytes are on
  // disk before the caller uses the path.
  QString localFile(const QString& name, const QByteArray& bytes) {
    QFile file(dir.file(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  }
  // Lists the folders of forward jobs by their name prefix; an empty list after a job means it
  // cleaned up.
  QStringList forwardFolders() const {
    return QDir(dir.path()).entryList({"tamrix_note_forward_*"}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  // Tells whether a note has arrived, for waiting on a sync that runs in the background.
  bool holds(const QString& id) const {
    const std::vector<NoteEntry> all = notes->entries();
    return std::any_of(all.begin(), all.end(), [&](const NoteEntry& e) { return e.id == id; });
  }

  std::unique_ptr<NoteFileDownloader> downloader;
  std::vector<Sent> sent;
  QStringList sentPaths;
  QStringList toasts;
};

TEST_F(NotesChatScreenControllerTest, TheComposersSendsBecomeLocalNotes) {
  auto c = make();
  runTask(c->sendText("   "));
  EXPECT_TRUE(notes->entries().empty()) << "an empty text makes nothing";
  // No attachments and a blank caption make no note either.
  runTask(c->sendAttachments({}, "  "));
  EXPECT_TRUE(notes->entries().empty());
  runTask(c->sendText("  Купить хлеб "));
  // The size of 12 comes from the payload and the path does not have to exist, so the note must
  // take both as given.
  runTask(c->sendAttachments({ComposeAttachmentPayload{"/tmp/a.pdf", "a.pdf", 12, "application/pdf"}}, ""));
  const QString voice = localFile("rec_1.m4a", QByteArray(300, 'v'));
  runTask(c->sendVoice(voice, "aac/m4a"));
  const std::vector<NoteEntry> all = notes->entries();
  ASSERT_EQ(all.size(), 3u);
  // The clock does not move between the three sends, so the notes are looked up by content and not
  // by position. No match gives an empty note, whose id is empty.
  auto find = [&](auto pred) {
    for (const NoteEntry& e : all)
      if (pred(e)) return e;
    return NoteEntry{};
  };
  EXPECT_FALSE(find([](const NoteEntry& e) { return e.text == "Купить хлеб"; }).id.isEmpty());
  const NoteEntry file = find([](const NoteEntry& e) { return !e.files.empty() && e.files[0].name == "a.pdf"; });
  EXPECT_EQ(file.text, "") << "an attachment with an empty caption makes a note with empty text";
  EXPECT_EQ(file.files[0], (NoteEntryFile{"/tmp/a.pdf", "a.pdf", "application/pdf", 12}));
  const NoteEntry rec = find([](const NoteEntry& e) { return !e.files.empty() && e.files[0].name == "rec_1.m4a"; });
  EXPECT_EQ(rec.text, "🎤 Голосовое сообщение");
  // The codec "aac/m4a" has no exact type here and becomes the wildcard, while "opus/ogg" below
  // gives audio/ogg.
  EXPECT_EQ(rec.files[0].mime, "audio/*");
  // The size is that of the recording on disk, since sendVoice is given only a path and a codec.
  EXPECT_EQ(rec.files[0].size, 300);
  // The recording was made outside this folder, so the path proves that the note points at a kept
  // copy under the account's own folder.
  EXPECT_TRUE(rec.files[0].path.startsWith(filesRoot() + "/" + kA + "/")) << rec.files[0].path.toStdString();
  EXPECT_TRUE(notes->ownsFile(rec.files[0].path));

  // A path that ends in a slash has no file name, so the name falls back to voice.ogg, whatever
  // the codec.
  const std::tuple<const char*, const char*, const char*, const char*> voices[] = {
      {"/x/voice_1.ogg", "opus/ogg", "voice_1.ogg", "audio/ogg"},
      {"/x/", "aac", "voice.ogg", "audio/*"},
  };
  for (const auto& [path, codec, name, mime] : voices) {
    const NoteEntryFile f = NotesChatScreenController::voiceFile(path, codec, 1);
    EXPECT_EQ(f.name, name);
    EXPECT_EQ(f.mime, mime);
  }
}

TEST_F(NotesChatScreenControllerTest, AVoiceNoteKeepsItsFileAcrossARestartAndLosesItWithTheNote) {
  // The body is long enough to compare more than a header when the file is read back after the
  // restart.
  const QByteArray recording = "OggS" + QByteArray(4096, 'o');
  QString id;
  {
    // The first run records into its private temporary folder, which goes when the program quits.
    auto recordings = std::make_unique<QTemporaryDir>(dir.file("run-temp-XXXXXX"));
    const QString path = recordings->filePath("voice_1.ogg");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(recording);
    // Closing flushes the buffer, so sendVoice finds the whole recording.
    out.close();
    auto c = make();
    runTask(c->sendVoice(path, "opus/ogg"));
    ASSERT_EQ(notes->entries().size(), 1u);
    id = notes->entries()[0].id;
    // The teardown runs from user to used: the controller points at the service, and the service
    // holds a reference to the preferences. The recorder's folder goes last and takes the original
    // file with it, so only the kept copy can be read later.
    c.reset();
    notes.reset();
    prefs.reset();
    recordings.reset();
  }
  // The second run, on the same profile folder.
  prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  // The same account and the same files root as before, or the stored path would not belong to
  // this service.
  notes = std::make_unique<NotesChatService>(*prefs, clock, nullptr, kA);
  notes->setFilesRoot(filesRoot());
  runTask(notes->init());
  auto c = make();
  // The id from the first run finds the note, so it came from the stored preferences and not from
  // memory.
  const std::optional<NoteEntry> note = c->entry(id);
  ASSERT_TRUE(note);
  ASSERT_EQ(note->files.size(), 1u);
  const NoteEntryFile file = note->files[0];
  EXPECT_EQ(file.name, "voice_1.ogg");
  EXPECT_EQ(file.mime, "audio/ogg");
  QFile kept(file.path);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << file.path.toStdString();
  EXPECT_EQ(kept.readAll(), recording);
  // The handle is released before the note is deleted, since some platforms refuse to remove an
  // open file.
  kept.close();

  c->deleteEntry(id);
  EXPECT_FALSE(QFileInfo::exists(file.path)) << "the file goes with its note";
  // The folder that held just this file goes too, so deleted notes leave no empty folders behind.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(file.path).absolutePath()));
  EXPECT_TRUE(QFileInfo(filesRoot() + "/" + kA).isDir()) << "the account's folder stays";
}

TEST_F(NotesChatScreenControllerTest, AFileOpensAsItIsUnlessItWouldRun) {
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<bool> answer;  // none: opened without a question
    bool opened;
  };
  // run.sh appears twice to show that the answer alone decides. renamed.txt has a harmless ending
  // but starts with an interpreter line, so the content has to be looked at and not just the name.
  const Case cases[] = {
      {"plan.pdf", "%PDF-1.4", std::nullopt, true},
      {"run.sh", "#!/bin/sh\necho hi\n", false, false},
      {"run.sh", "#!/bin/sh\necho hi\n", true, true},
      {"app.desktop", "[Desktop Entry]\nExec=x\n", false, false},
      {"renamed.txt", "#!/usr/bin/python3\nprint(1)\n", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const QString path = ownFile(k.name, k.bytes);
    QStringList asked;
    std::vector<QUrl> opened;
    const std::optional<bool> answer = k.answer;
    // An unexpected question is answered with no, and the list of asked names then fails the case.
    NoteFileOpener::Confirm confirm = [&asked, answer](QString name) -> QCoro::Task<bool> {
      asked << name;
      co_return answer.value_or(false);
    };
    const bool done = runTask(NoteFileOpener::open(path, k.name, confirm, [&](QUrl url) { opened.push_back(url); }));
    EXPECT_EQ(done, k.opened);
    // The question carries the file's shown name, and a plain document must not raise one at all.
    EXPECT_EQ(asked, k.answer ? QStringList{k.name} : QStringList{});
    // A refusal must leave the list empty; an agreed file is opened as a local file URL.
    EXPECT_EQ(opened, k.opened ? std::vector<QUrl>{QUrl::fromLocalFile(path)} : std::vector<QUrl>{});
  }
  std::vector<QUrl> opened;
  // The confirm callback is left empty, because a web address is passed on without a question even
  // when it ends in .sh.
  EXPECT_TRUE(runTask(NoteFileOpener::open("https://example.com/a.sh", "a.sh", {}, [&](QUrl url) {
    opened.push_back(url);
  }))) << "a web address is the browser's to judge";
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.com/a.sh")});
}

TEST_F(NotesChatScreenControllerTest, TheSearchStartsFromTheRouteAndWaitsForTypingToStop) {
  notes->addTextNote("Купить хлеб");
  notes->addTextNote("Позвонить маме");
  // The route's text is trimmed and applied during construction, with no wait, so the first rows
  // are already filtered.
  auto c = make(QString("  хлеб "));
  EXPECT_EQ(c->searchQuery(), "хлеб");
  ASSERT_EQ(c->rows().size(), 2u) << "one separator and the one matching note";
  // Typing only starts the wait; the old query and its rows stay until it is over.
  c->searchChanged("МАМ");
  EXPECT_EQ(c->searchQuery(), "хлеб") << "not before 220 ms";
  // 219 ms and then 1 ms more hit the limit of 220 from both sides.
  clock.advance(219ms);
  EXPECT_EQ(c->searchQuery(), "хлеб");
  clock.advance(1ms);
  EXPECT_EQ(c->searchQuery(), "МАМ");
  // "МАМ" finds "маме", so the search ignores letter case and matches inside words.
  EXPECT_EQ(c->rows().back().entry.text, "Позвонить маме");
  // This starts a wait that the blank text right after it has to cancel.
  c->searchChanged("нет");
  c->searchChanged("  ");
  EXPECT_EQ(c->searchQuery(), "") << "a cleared field applies at once and cancels the wait";
  // 500 ms is well past 220, so a wait that was still alive would have set "нет" by now.
  clock.advance(500ms);
  EXPECT_EQ(c->searchQuery(), "");
  // Both notes are back under their one separator.
  EXPECT_EQ(c->rows().size(), 3u);
}

TEST_F(NotesChatScreenControllerTest, AForwardSendsLocalAndServerFilesThenRemovesItsFolder) {
  service.on("GET", "/api/v1/files/7/download",
             [](const RecordedRequest&) { return FakeResponse::text("PNGDATA", 200, "image/png"); });
  service.on("GET", "/api/v1/files/8/download", [](const RecordedRequest&) { return FakeResponse::text("", 404); });
  const QString local = localFile("plan.pdf", "PDF");
  // Four files for four outcomes: a local one, a server one, a server one answered with 404, and a
  // local path where nothing exists. The service takes the bad ones too; they are sorted out only
  // by the forward.
  const QString id = notes->addManualNote({NoteEntryFile{local, "plan.pdf", "application/pdf", 3},
                                           NoteEntryFile{"/api/v1/files/7/download", "Фото отпуска.png", "image/*", 7},
                                           NoteEntryFile{"/api/v1/files/8/download", "gone.png", "image/png", 1},
                                           NoteEntryFile{dir.file("missing.txt"), "missing.txt", "text/plain", 1}},
                                          "Купить хлеб");
  auto c = make();
  auto job = c->forward(id, 42);
  // The job is marked as running as soon as forward returns, before the event loop has turned, so
  // the screen can block a second tap at once.
  EXPECT_TRUE(c->isForwarding(id));
  runTask(std::move(job));
  EXPECT_FALSE(c->isForwarding(id));
  ASSERT_EQ(sent.size(), 2u) << "the missing file and the server's 404 are left out";
  // The header and text travel as the caption of the first file, so no separate text message is
  // sent.
  EXPECT_EQ(sent[0], (Sent{"file", 42, "↪ из заметок\n\nКупить хлеб", "plan.pdf", "application/pdf", "PDF"}));
  EXPECT_EQ(sent[1], (Sent{"file", 42, "", "Фото_отпуска.png", "image/png", "PNGDATA"}));
  // The downloaded file was sent from the job's own folder, which makes the cleanup check below
  // meaningful.
  EXPECT_TRUE(sentPaths[1].contains("tamrix_note_forward_"));
  EXPECT_TRUE(forwardFolders().isEmpty()) << "the job's folder goes with the job";
  EXPECT_EQ(toasts,
            (QStringList{"info:Пересылка запущена", "warning:Заметка переслана без файлов: «gone.png», «missing.txt»"}))
      << "a forward that left files out says so";
  for (const RecordedRequest& r : service.requests())
    EXPECT_FALSE(r.hasHeader("Authorization")) << "the loopback is not one of our hosts";
}

// Two server files share the name "Фото.png". If their downloads shared one path, the second would
// overwrite the first, and both sends would carry the same bytes.
TEST_F(NotesChatScreenControllerTest, NamesThatReadAlikeStillSendEachFileWithItsOwnBytes) {
  const std::pair<const char*, const char*> bodies[] = {{"/api/v1/files/1/download", "PHOTO"},
                                                        {"/api/v1/files/2/download", "SCAN"},
                                                        {"/api/v1/files/3/download", "PHOTO2"}};
  for (const auto& [route, body] : bodies) {
    const QByteArray bytes = body;
    service.on("GET", route, [bytes](const RecordedRequest&) { return FakeResponse::text(bytes, 200, "image/png"); });
  }
  const QString id = notes->addManualNote({NoteEntryFile{"/api/v1/files/1/download", "Фото.png", "image/png", 5},
                                           NoteEntryFile{"/api/v1/files/2/download", "Скан.png", "image/png", 4},
                                           NoteEntryFile{"/api/v1/files/3/download", "Фото.png", "image/png", 6}},
                                          "");
  auto c = make();
  runTask(c->forward(id, 7));
  ASSERT_EQ(sent.size(), 3u);
  // A note without text still sends the header as the caption of its first file.
  EXPECT_EQ(sent[0], (Sent{"file", 7, "↪ из заметок", "Фото.png", "image/png", "PHOTO"}));
  EXPECT_EQ(sent[1], (Sent{"file", 7, "", "Скан.png", "image/png", "SCAN"}));
  // The name stays "Фото.png" for the chat, although the first file has it too; the two are kept
  // apart without renaming what the receiver sees.
  EXPECT_EQ(sent[2], (Sent{"file", 7, "", "Фото.png", "image/png", "PHOTO2"}));
  EXPECT_EQ(toasts.last(), "success:Заметка переслана");
}

TEST_F(NotesChatScreenControllerTest, AForwardSendsNoFileFromOutsideTheNotesFolder) {
  // As a synced note would name it: the person's own key under HOME, which they never attached here.
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", dir.path().toUtf8());
  // The guard puts HOME back even when an ASSERT leaves the test early, so later tests in this
  // process see the real one.
  const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
  ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/.ssh"));
  const QString secret = QDir::homePath() + "/.ssh/id_rsa";
  {
    QFile key(secret);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("PRIVATE KEY");
  }
  NoteEntry synced;
  synced.id = "synced-1";
  synced.createdAt = clock.nowUtc();
  synced.text = "чужая";
  // The same file is named once as a plain path and once as a file URL, so that both spellings
  // have to be refused.
  synced.files = {NoteEntryFile{secret, "Фото.png", "image/png", 11},
                  NoteEntryFile{QStringLiteral("file://") + secret, "Фото.png", "image/png", 11}};
  // The document is in place before the service attaches, so the sync finds the note on the
  // server.
  routes.notes->setDocument(
      kA, Json{{"notes_sync_v1", Json{{"visible", true}, {"entries", Json::array({synced.toJson()})}}}});
  notes->attachApiService(api.get());
  // The sync runs in the background; without this wait the forward could start before the note
  // exists.
  ASSERT_TRUE(waitUntil([&] { return holds("synced-1"); }));
  auto c = make();
  const QString picked = localFile("picked.pdf", "picked here");
  // Forwarded as it came, then again after the person fixed a typo and added a file of their own.
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "after an edit" : "as synced");
    sent.clear();
    if (edited) {
      // The edit sends the two synced files back along with the new one, as an edit dialog would.
      // Saving must not turn them into the notes' own files.
      std::vector<NoteEntryFile> files = notes->entries().front().files;
      files.push_back(NoteEntryFile{picked, "picked.pdf", "application/pdf", 11});
      notes->updateEntry("synced-1", "чужая заметка", files);
    }
    runTask(c->forward("synced-1", 9));
    const std::vector<NoteEntryFile> kept = notes->entries().front().files;
    // Two files as synced, three after the edit: the refused ones stay in the note and are only
    // left out of the send.
    ASSERT_EQ(kept.size(), edited ? 3u : 2u);
    EXPECT_EQ(kept[0].path, secret) << "the file named from elsewhere stays where it is";
    EXPECT_FALSE(notes->ownsFile(kept[0].path));
    EXPECT_FALSE(notes->ownsFile(kept[1].path));
    QStringList copies;
    // The walk goes through subfolders, since kept files do not lie directly in the root.
    QDirIterator walk(filesRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) copies << QFileInfo(walk.next()).fileName();
    EXPECT_FALSE(copies.contains("id_rsa")) << "nothing of it is copied into the notes' folder";
    if (!edited) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].kind, "text") << "the text alone";
      // Both refused files are named, although their names are the same, so the warning matches
      // the number left out.
      EXPECT_EQ(toasts.last(), "warning:Заметка переслана без файлов: «Фото.png», «Фото.png»");
      // The checks below need a third file, which exists only after the edit.
      continue;
    }
    // Picking a file in this app is what makes it the notes' own; the service then keeps a copy
    // under its root.
    EXPECT_TRUE(notes->ownsFile(kept[2].path)) << "the file picked in the edit is the notes' own";
    // Only the picked file goes out, and with a file to carry the caption there is no text
    // message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "picked.pdf");
    EXPECT_EQ(sent[0].bytes, "picked here");
    for (const Sent& s : sent) EXPECT_NE(s.bytes, "PRIVATE KEY");
  }
}

TEST_F(NotesChatScreenControllerTest, NotesWhoseFilesAreAllMissingSendTheirTextOrFail) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Sent> sent;
    QStringList toasts;
  };
  // With a text the forward falls back to a message and warns about the file. Without one, nothing
  // but the header would be left, so nothing is sent and the result is an error, not a warning.
  const Case cases[] = {
      {"with a text",
       "Купить хлеб",
       {Sent{"text", 5, "↪ из заметок\n\nКупить хлеб", {}, {}, {}}},
       {"info:Пересылка запущена", "warning:Заметка переслана без файлов: «nope.png»"}},
      {"without a text", "  ", {}, {"info:Пересылка запущена", "error:Не удалось переслать заметку"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The loop shares one fixture, so sends and toasts of the previous case have to go first.
    sent.clear();
    toasts.clear();
    const QString id = notes->addManualNote({NoteEntryFile{dir.file("nope.png"), "nope.png", "image/png", 1}}, k.text);
    auto c = make();
    runTask(c->forward(id, 5));
    EXPECT_EQ(sent, k.sent);
    EXPECT_EQ(toasts, k.toasts);
  }
}

TEST_F(NotesChatScreenControllerTest, AServerFileLargerThanTheBoundIsCutAndLeftOut) {
  // A bound of 1 KB keeps the bodies small; the limit is passed to the downloader, so the default
  // does not matter here.
  constexpr qint64 kBound = 1024;
  downloader = std::make_unique<NoteFileDownloader>(
      clock, [] { return std::optional<QString>("tok"); }, NotesChatScreenController::kDownloadStall, nullptr, kBound);
  struct Case {
    const char* name;
    int bytes;
    bool declared;  // with a Content-Length, else a body that just keeps coming
    bool sent;
  };
  // 1024 bytes still pass and 1025 do not, so the bound itself is allowed. The third case sends
  // 65536 bytes without announcing a length, which can be caught only by counting what arrives.
  const Case cases[] = {
      {"at the bound", int(kBound), true, true},
      {"declared past it", int(kBound) + 1, true, false},
      {"streamed past it without a length", int(kBound) * 64, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    toasts.clear();
    const QByteArray body(c.bytes, 'x');
    const bool declared = c.declared;
    service.on("GET", "/api/v1/files/5/download", [body, declared](const RecordedRequest&) {
      if (declared) return FakeResponse::text(body, 200, "application/octet-stream");
      FakeResponse streamed;
      streamed.headers = {{"Content-Type", "application/octet-stream"}};
      // With no length in the headers, the closed connection marks the end of the body.
      // disconnectFromHost waits for pending bytes to be written, so the body is not cut on the
      // server's side.
      streamed.stream = [body](QTcpSocket* socket) {
        socket->write(body);
        socket->disconnectFromHost();
      };
      return streamed;
    });
    const QString id = notes->addManualNote(
        {NoteEntryFile{"/api/v1/files/5/download", "big.bin", "application/octet-stream", c.bytes}}, "текст");
    auto forward = make();
    runTask(forward->forward(id, 4));
    ASSERT_EQ(sent.size(), 1u);
    // The note has a text, so a file that was cut off turns the forward into a plain message; part
    // of a file is not sent.
    EXPECT_EQ(sent[0].kind, c.sent ? "file" : "text");
    if (c.sent) {
      EXPECT_EQ(sent[0].bytes.size(), c.bytes);
    } else {
      EXPECT_EQ(toasts.last(), "warning:Заметка переслана без файлов: «big.bin»");
    }
    // The folder has to go after a download that was broken off as well as after a good one.
    EXPECT_TRUE(forwardFolders().isEmpty());
  }
}

TEST_F(NotesChatScreenControllerTest, AServerFileThatStallsIsLeftOutAfterFifteenSeconds) {
  service.on("GET", "/api/v1/files/9/download", [](const RecordedRequest&) { return held(); });
  const QString id = notes->addManualNote(
      {NoteEntryFile{"/api/v1/files/9/download", "slow.bin", "application/octet-stream", 1}}, "текст");
  auto c = make();
  auto job = c->forward(id, 3);
  // The request has to reach the server first, so that the time below is spent waiting for data.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/api/v1/files/9/download") == 1; }));
  // The stall timer must be armed before the clock moves, or the advance would pass it by and the
  // job would hang.
  ASSERT_TRUE(waitUntil([&] { return clock.activeTimerCount() > 0; }));
  clock.advance(14s);
  // One second before the limit of 15 the job still waits.
  EXPECT_TRUE(c->isForwarding(id));
  clock.advance(1s);
  runTask(std::move(job));
  // The stalled file counts like a missing one: the text is sent alone and the job ends normally.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, "text");
  EXPECT_TRUE(forwardFolders().isEmpty());
}

}  // namespace
}  // namespace tamrix::testing::notes_chat_screen_controller_test
