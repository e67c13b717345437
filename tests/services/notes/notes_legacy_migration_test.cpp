// The copy of the older local notes into the notes chat: what each note becomes on the server, how
// a failed note is tried again by the next pass, and the files fetched for it.
#include "services/notes/notes_legacy_migration.h"

#include "platform/app_paths.h"
#include "services/notes/notes_fixture.h"
#include "services/notes/notes_slot_store.h"
#include "support/fake_file_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs the copy of old notes against the loopback service and checks what arrives there. A test
// seeds entries in the preferences, or in the synced document, scripts the server's failures, and
// then starts the service. The helpers wait until the copy records a final state, then read the
// server's messages by client message id. That id is built from the note's id, plus a file index
// when the note has files, so a test can name the exact message a note should give. The path and
// file name rules are checked last, without a server.
class NotesLegacyMigrationTest : public NotesFixture {
protected:
  // Entries are stored as JSON text under the slot's own key, the base key followed by `_AAAAA1`.
  // Call this before the service is created, since the copy is expected to find the notes at its
  // first pass.
  void storeEntries(const Json& entries) {
    prefs->setString(key(NotesSlotStore::kEntriesKey), QString::fromUtf8(dumpJson(entries)));
  }
  // A file of the notes' own folder, the only kind the copy uploads.
  QString file(const QString& name, const QByteArray& bytes = "bytes") { return ownFile(name, bytes); }
  // Empty while no state has been stored, which the wait below treats as not finished.
  std::optional<QString> state() const { return prefs->getString(key(NotesSlotStore::kMigrationStateKey)); }
  // Ends on `done` and on `failed` alike, so a test must check the state itself afterwards. The
  // running flag is tested too, because a stored state alone doesn't show that the pass has
  // returned.
  bool finished() {
    return waitUntil([&] {
      const auto s = state();
      return s && *s != "in_progress" && !notes->isMigrationRunning();
    });
  }
  // The notes chat's messages by client message id.
  std::map<QString, Json> messages() {
    std::map<QString, Json> byId;
    for (const Json& m : routes.chats->chat(routes.notes->notesChatOf(kA))->messages)
      byId[toQString(m.value("client_message_id", std::string()))] = m;
    return byId;
  }
  // `minute` gives the notes distinct, ordered times: 1 becomes `10:01`. Keys in `extra` are
  // applied last and replace the defaults.
  static Json entry(const char* id, const char* text, int minute, Json extra = Json::object()) {
    Json e{{"id", id},
           {"created_at", QStringLiteral("2026-01-01T10:%1:00.000").arg(minute, 2, 10, QLatin1Char('0')).toStdString()},
           {"text", text}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
  }
  // Only the path varies; name and type are fixed, so results depend on how the path is handled.
  static Json files(std::initializer_list<QString> paths) {
    Json list = Json::array();
    for (const QString& p : paths) list.push_back(Json{{"path", toStd(p)}, {"name", "f.txt"}, {"mime", "text/plain"}});
    return list;
  }
};

TEST_F(NotesLegacyMigrationTest, EachNoteBecomesMessagesOnTheDirectPath) {
  const QString one = file(QStringLiteral("one.txt"));
  const QString withSpace = file(QStringLiteral("with space.txt"), "spaced");
  storeEntries(Json::array({
      entry("files", "две", 1,
            {{"files", files({one, QStringLiteral("file://") + QString(withSpace).replace(' ', "%20")})}}),
      entry("missing", "только текст", 2, {{"files", files({dir.file(QStringLiteral("gone.txt"))})}}),
      entry("empty", "  ", 3),
      entry("uuid", "переслано", 4,
            {{"source_chat_id", 5},
             {"source_message_uuid", " u-1 "},
             {"source_message_id", 9},
             {"source_sender_name", "  Anna  "}}),
      entry("numeric", "по номеру", 5, {{"source_chat_id", 5}, {"source_message_id", 77}}),
      entry("sourceless", "без чата", 6, {{"source_message_id", 77}}),
  }));
  start();
  ASSERT_TRUE(finished());
  EXPECT_EQ(state(), std::optional<QString>("done"));
  // A completed copy leaves neither the error text nor the list of copied ids behind; the state
  // alone records it.
  EXPECT_FALSE(prefs->containsKey(key(NotesSlotStore::kMigrationErrorKey)));
  EXPECT_FALSE(prefs->containsKey(key(NotesSlotStore::kMigratedIdsKey)));

  auto sent = messages();
  // Six notes give six messages: two from `files`, none from the blank `empty`, and one from each
  // of the other four.
  EXPECT_EQ(sent.size(), 6u);
  // With files, the note's text travels as the caption of the first file's message, and later ones
  // have an empty text.
  EXPECT_EQ(sent["legacy-note-files-0"]["text"], "две");
  EXPECT_EQ(sent["legacy-note-files-1"]["text"], "");
  EXPECT_FALSE(sent.contains("legacy-note-files")) << "no separate text message";
  const auto* spaced = routes.files->file(toQString(sent["legacy-note-files-1"]["file_id"].get<std::string>()));
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->bytes, "spaced") << "the file:// path read with a plain space";
  // The note's only file doesn't exist on disk, yet the note isn't failed: its text goes alone,
  // under the id without an index.
  EXPECT_EQ(sent["legacy-note-missing"]["text"], "только текст");
  EXPECT_EQ(sent["legacy-note-uuid"]["forwarded_from_chat_id"], 5);
  // The uuid is trimmed and wins over the numeric id 9 that the same note also carries.
  EXPECT_EQ(sent["legacy-note-uuid"]["forwarded_from_message_id"], "u-1");
  EXPECT_EQ(sent["legacy-note-uuid"]["forwarded_from_sender_name"], "Anna");
  // Without a uuid the numeric id is used, sent as a string.
  EXPECT_EQ(sent["legacy-note-numeric"]["forwarded_from_message_id"], "77");
  EXPECT_FALSE(sent["legacy-note-numeric"].contains("forwarded_from_sender_name"));
  // A source message id without its chat isn't enough to mark the message as forwarded.
  EXPECT_FALSE(sent["legacy-note-sourceless"].contains("forwarded_from_chat_id"));

  // Done is final: a new resolution copies nothing more.
  const int posts = static_cast<int>(routes.chats->chat(routes.notes->notesChatOf(kA))->messages.size());
  runTask(notes->ensureServerBackedChatId(true));
  // The stored state is already `done`, so `finished()` could not show that the new resolution is
  // over; this waits for sync and resolution as well.
  ASSERT_TRUE(settled());
  EXPECT_EQ(routes.chats->chat(routes.notes->notesChatOf(kA))->messages.size(), static_cast<size_t>(posts));
}

TEST_F(NotesLegacyMigrationTest, AFailedNoteIsTriedAgainByTheNextPass) {
  storeEntries(
      Json::array({entry("first", "первая", 1), entry("second", "с файлом", 2, {{"files", files({file("s.txt")})}}),
                   entry("third", "третья", 3)}));
  // The upload of the second note answers without a file id.
  routes.files->script({FakeFileServer::missingFileId()});
  start();
  ASSERT_TRUE(finished());
  EXPECT_EQ(state(), std::optional<QString>("failed"));
  const auto error = prefs->getString(key(NotesSlotStore::kMigrationErrorKey));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->startsWith("failed=1; firstError=")) << error->toStdString();
  // The list holds the notes' plain ids, without the message prefix. `third` is in it, so a
  // failure in the middle doesn't stop the notes after it.
  EXPECT_EQ(prefs->getStringList(key(NotesSlotStore::kMigratedIdsKey)), std::optional<QStringList>({"first", "third"}));
  auto sent = messages();
  EXPECT_TRUE(sent.contains("legacy-note-first"));
  EXPECT_TRUE(sent.contains("legacy-note-third"));
  EXPECT_FALSE(sent.contains("legacy-note-second-0")) << "no message without its file";

  const int before = count("POST", "/api/v1/files/upload");
  runTask(notes->ensureServerBackedChatId(true));
  ASSERT_TRUE(finished());
  EXPECT_EQ(state(), std::optional<QString>("done"));
  EXPECT_EQ(count("POST", "/api/v1/files/upload"), before + 1) << "only the second note again";
  EXPECT_EQ(messages()["legacy-note-second-0"]["text"], "с файлом");
}

// The copy posts through the chat area's one message post: a note whose answer was lost after the
// server took it is copied again by the next pass, its file uploaded anew, and the body of the
// first copy goes again under its client message id, which a server keeping one body per id takes.
TEST_F(NotesLegacyMigrationTest, ANoteCopiedAgainPostsTheBodyOfItsFirstCopy) {
  // In this mode a second post under a known id must carry the same body, or the copy could not
  // reach `done`.
  routes.chats->setStrictClientMessageIds(true);
  storeEntries(Json::array({entry("lost", "с файлом", 1, {{"files", files({file("f.txt")})}})}));
  const QString path = QStringLiteral("/chat/%1/messages").arg(routes.notes->notesChatOf(kA));
  // `actedOn` makes the server keep the message although the caller sees a 504.
  routes.chats->script("POST", path, {.status = 504, .detail = "gateway timeout", .actedOn = true});
  start();
  ASSERT_TRUE(finished());
  EXPECT_EQ(state(), std::optional<QString>("failed"));
  ASSERT_TRUE(messages().contains("legacy-note-lost-0")) << "the server took it, its answer was lost";

  runTask(notes->ensureServerBackedChatId(true));
  ASSERT_TRUE(finished());
  EXPECT_EQ(state(), std::optional<QString>("done"));
  EXPECT_EQ(messages().size(), 1u);
  // The second upload doesn't change the posted body, because the fixture's memory of first bodies
  // outlives the pass.
  EXPECT_EQ(count("POST", "/api/v1/files/upload"), 2);
  std::vector<std::string> bodies;
  // The chat path was scripted without the API prefix, while recorded requests are looked up with
  // it.
  for (const auto& r : service.requestsTo(QStringLiteral("/api/v1") + path))
    if (r.method == QLatin1String("POST")) bodies.push_back(r.body.toStdString());
  // Stops here on a wrong count, since both elements are indexed next.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1], bodies[0]) << "the first copy's body, its file id included";
}

TEST_F(NotesLegacyMigrationTest, ServerPathsAreFetchedFromThePublicBase) {
  service.on("GET", "/uploads/*", [](const RecordedRequest& request) {
    if (request.path == "/uploads/a.png") return FakeResponse::text("picture", 200, "image/png");
    return FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
  });
  storeEntries(Json::array({entry("pics", "картинки", 1,
                                  {{"files", Json::array({Json{{"path", "/uploads/a.png"}, {"name", "a b.png"}},
                                                          Json{{"path", "/uploads/gone.png"}, {"name", "g.png"}}})}}),
                            entry("broken", "сломано", 2, {{"files", Json::array({Json{{"path", "/uploads/x"}}})}})}));
  // Answers 500 where other unknown uploads give 404, as the two must end differently: a 404 skips
  // the file, a 500 fails the whole note.
  service.on("GET", "/uploads/x", [](const RecordedRequest&) { return FakeResponse::json(Json::object(), 500); });
  start();
  ASSERT_TRUE(finished());
  auto sent = messages();
  ASSERT_TRUE(sent.contains("legacy-note-pics-0"));
  EXPECT_FALSE(sent.contains("legacy-note-pics-1")) << "the 404 file is skipped";
  const auto* stored = routes.files->file(toQString(sent["legacy-note-pics-0"]["file_id"].get<std::string>()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, "picture");
  EXPECT_FALSE(sent.contains("legacy-note-broken")) << "a download that failed fails the note";
  // One failed note is enough to mark the pass failed, even though `pics` was copied.
  EXPECT_EQ(state(), std::optional<QString>("failed"));
  // Checked after a pass with both a good and a failed download, so the temporary folders must go
  // in either case.
  const QStringList left =
      QDir(platform::AppPaths::privateTempDir())
          .entryList({QStringLiteral("tamrix_notes_migrate_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

TEST_F(NotesLegacyMigrationTest, TheSenderPathCarriesTheClientMessageId) {
  storeEntries(Json::array({entry("t", " текст ", 1, {{"source_chat_id", 5}, {"source_message_id", 3}}),
                            entry("f", "подпись", 2, {{"files", files({file("f.txt")})}})}));
  RecordingNotesSender sender;
  // Built by hand instead of through `start()`, because the sender has to be set before `init()`
  // starts the copy.
  notes = std::make_unique<NotesChatService>(*prefs, clock, &keyboard, kA);
  notes->setFilesRoot(filesRoot());
  notes->setSender(&sender);
  notes->attachApiService(api.get());
  runTask(notes->init());
  ASSERT_TRUE(finished());
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].kind, "text");
  EXPECT_EQ(sender.sent[0].text, "текст");
  // A text carries its id among the extra fields, whereas a file's id is an argument of its own.
  EXPECT_EQ(sender.sent[0].extra["client_message_id"], "legacy-note-t");
  EXPECT_EQ(sender.sent[0].extra["forwarded_from_message_id"], "3");
  EXPECT_EQ(sender.sent[1].kind, "file");
  EXPECT_EQ(sender.sent[1].clientId, "legacy-note-f-0");
  EXPECT_EQ(sender.sent[1].text, "подпись");
}

TEST_F(NotesLegacyMigrationTest, ANoteNamingAFileOutsideTheNotesFolderUploadsNothingOfIt) {
  // A synced note (another device's, or a crafted one) naming a secret of this machine, beside a
  // link into the notes folder that leads out of it.
  const QString secret = dir.file(QStringLiteral("id_rsa"));
  {
    QFile out(secret);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("PRIVATE KEY");
  }
  const QString own = file(QStringLiteral("kept.txt"), "own bytes");
  // By its name the link lies in the notes folder; only following it shows that it leads to the
  // secret.
  const QString link = QFileInfo(own).absolutePath() + QStringLiteral("/link");
  ASSERT_TRUE(QFile::link(secret, link));
  Json synced = Json::array(
      {entry("synced", "с чужим файлом", 1,
             {{"files", files({secret, QStringLiteral("file://") + secret, link, QStringLiteral("~/.ssh/id_rsa")})}}),
       entry("own", "свой файл", 2, {{"files", files({own})}})});
  routes.notes->setDocument(kA, Json{{"notes_sync_v1", Json{{"visible", true}, {"entries", synced}}}});
  // No notes chat yet: the entries arrive by the sync first, the copy runs once the chat is known.
  routes.notes->setResolution(FakeNotesServer::Resolution::unavailable);
  start();
  // Confirms that both notes came from the server's document, as nothing was stored locally.
  ASSERT_EQ(notes->entries().size(), 2u);
  // The person fixes a typo in it: the edit hands back the files the note named, picked by no one.
  for (const NoteEntry& e : notes->entries())
    if (e.id == "synced") notes->updateEntry(e.id, QStringLiteral("с чужим файлом "), e.files);
  routes.notes->setResolution(FakeNotesServer::Resolution::normal);
  runTask(notes->ensureServerBackedChatId(true));
  ASSERT_TRUE(finished());
  auto sent = messages();
  // The edit added a trailing space, which is trimmed before posting. With all four paths refused,
  // the note goes as plain text.
  EXPECT_EQ(sent["legacy-note-synced"]["text"], "с чужим файлом") << "the text alone";
  EXPECT_FALSE(sent.contains("legacy-note-synced-0"));
  ASSERT_TRUE(sent.contains("legacy-note-own-0"));
  const auto* stored = routes.files->file(toQString(sent["legacy-note-own-0"]["file_id"].get<std::string>()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, "own bytes");
  // The single upload belongs to `own`.
  EXPECT_EQ(count("POST", "/api/v1/files/upload"), 1) << "nothing of the secret went up";
}

TEST(NotesLegacyMigrationRules, PathsAndNames) {
  const QString base = QStringLiteral("https://chat.example.org");
  struct Case {
    const char* path;
    const char* normalized;
  };
  // A leading slash alone doesn't make a server path: `/uploads/` and `/api/` get the base in
  // front, while `/home/u/n.txt` stays local. Blank input gives an empty path.
  const std::vector<Case> cases = {
      {"  ", ""},
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"https://cdn.example/x.png", "https://cdn.example/x.png"},
      {"/uploads/p.png", "https://chat.example.org/uploads/p.png"},
      {"/api/v1/files/1/download", "https://chat.example.org/api/v1/files/1/download"},
      {" /home/u/n.txt ", "/home/u/n.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NotesLegacyMigration::normalizePath(QString::fromUtf8(c.path), base), QString::fromUtf8(c.normalized))
        << c.path;
  // The slash, the four Cyrillic letters and the space each become an underscore, six in all;
  // dots, digits and Latin letters stay.
  EXPECT_EQ(NotesLegacyMigration::sanitizeFileName(QStringLiteral("../фото 1.png")), "..______1.png");
  EXPECT_EQ(NotesLegacyMigration::sanitizeFileName(QStringLiteral("..")), "attachment") << "never the folder's parent";
  EXPECT_EQ(NotesLegacyMigration::sanitizeFileName(QString()), "attachment");
}

}  // namespace
