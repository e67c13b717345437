// The conversation's file sheet and its entries against the loopback file server, the real media
// cache and a scripted host: downloads under stable names, end-to-end encrypted files decrypted on
// the way, host saves with safe names, showing a file without mistaking another one for it, opening
// programs only when confirmed, and the share link.
#include "features/conversation/screen_state/conversation_file_actions.h"

#include "config/api_config.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "features/conversation/media/file_download_names.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_file_handler_host.h"
#include "services/account/active_slot.h"
#include "services/media/media_cache_service.h"
#include "support/fake_file_server.h"
#include "support/fake_host.h"
#include "support/loopback_hosts.h"
#include "support/toast_recorder.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <sys/stat.h>

// Toast lists read as text in failure messages.
void PrintTo(const QStringList& list, std::ostream* os) { *os << '"' << list.join("\", \"").toStdString() << '"'; }

namespace conversation_file_actions_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Actions = ConversationFileActions;
using Entry = ConversationFileActions::Entry;

// A path that can't be read with stat gives 0, the same value as a file with no permission bits. A
// check such as `& 0111` equal to 0 therefore passes for a missing file too, so the tests that
// look at the execute bits also read the file's bytes. Comparing with 0600 needs no such partner.
unsigned modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A file that can't be opened reads as empty, so comparing with non-empty bytes also proves that
// the file exists. Comparing with empty bytes would not.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion ends this helper, not the test that called it. The QFile closes on return, so the
// bytes are on disk before the next step looks at the folder.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// The toasts without the loading toast's progress figures, which follow the transfer's chunks.
QStringList withoutProgress(QStringList toasts) {
  // Matches a space, digits and a percent sign in brackets at the end of the text. "Скачивание:
  // report.pdf (40%)" is dropped, while "Скачивание: report.pdf" and a name such as "report
  // (2).pdf" stay.
  static const QRegularExpression kProgress(QStringLiteral(" \\(\\d+%\\)$"));
  toasts.removeIf([](const QString& t) { return kProgress.match(t).hasMatch(); });
  return toasts;
}

QStringList labelsOf(const Actions::Sheet& sheet) {
  QStringList out;
  for (const auto& tile : sheet.tiles) out << tile.label;
  return out;
}

// The preview tile can come from the type or from the name: "notes.bin" gets it through
// text/plain, "report.pdf" gets it with no type at all, and "archive.zip" gets it through neither.
// The link tile depends on the file id alone.
TEST(FileSheet, OffersPreviewForDocumentsAndTheLinkOnlyForServerFiles) {
  struct Case {
    const char* name;
    QString fileName;
    std::optional<QString> mime;
    QString url;
    QStringList tiles;
    std::optional<QString> mimeLine;
  };
  // These five tiles appear in every case and in this order. The preview goes before them and the
  // link after them, so the comparison checks the positions as well as the presence of the
  // optional tiles.
  const QStringList always = {"Открыть", "Поделиться", "Сохранить в Загрузки", "Сохранить как...", "Показать в папке"};
  const std::vector<Case> cases = {
      {"text by its type", "notes.bin", QString("text/plain"), "https://h/api/v1/files/77/download",
       QStringList{"Просмотр"} + always + QStringList{"Создать ссылку"}, QString("text/plain")},
      {"an archive", "archive.zip", QString("application/zip"), "https://h/api/v1/files/77/download",
       always + QStringList{"Создать ссылку"}, QString("application/zip")},
      {"no file id in the URL", "report.pdf", std::nullopt, "https://cdn.example/report.pdf",
       QStringList{"Просмотр"} + always, std::nullopt},
      {"a blank type has no line", "a.bin", QString("  "), "/uploads/a.bin", always, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id comes from the URL, as it does for a real message. ".../files/77/download" holds one,
    // while the address on another host and "/uploads/a.bin" hold none, and the sheet then ends at
    // "Показать в папке".
    const Actions::Sheet sheet = Actions::sheetFor(c.fileName, c.mime, FileDownloadNames::extractFileIdFromUrl(c.url));
    EXPECT_EQ(sheet.title, c.fileName);
    EXPECT_EQ(labelsOf(sheet), c.tiles);
    EXPECT_EQ(sheet.mimeLine, c.mimeLine);
    EXPECT_EQ(sheet.heights, (ConversationSelection::SheetHeights{0.76, 0.34, 0.48}));
  }
}

// The flag must be a JSON boolean, and the nonce, the mac and one of the two key maps must be
// there too. Each failing row breaks one of these conditions and leaves the rest intact, so a
// failure points at a single rule.
TEST(FileSheet, OnlyTheBooleanTrueWithItsKeyMaterialIsAnEncryptedFile) {
  // Extraction looks at whether a key map is present and does not unwrap it, so a placeholder
  // entry is enough here. Real key material is used in the download test further down.
  const Json keys = Json{{"1:dev", "wrapped"}};
  struct Case {
    const char* name;
    Json file;
    bool encrypted;
  };
  const std::vector<Case> cases = {
      {"complete", Json{{"encrypted_payload", true}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", keys}}, true},
      {"meta alone will do",
       Json{{"encrypted_payload", true}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys_meta", keys}}, true},
      {"the text \"true\"", Json{{"encrypted_payload", "true"}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", keys}},
       false},
      {"no nonce", Json{{"encrypted_payload", true}, {"mac", "m"}, {"encrypted_keys", keys}}, false},
      {"an empty mac", Json{{"encrypted_payload", true}, {"nonce", "n"}, {"mac", ""}, {"encrypted_keys", keys}}, false},
      {"no key map", Json{{"encrypted_payload", true}, {"nonce", "n"}, {"mac", "m"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message m;
    // A message holds its metadata as a shared pointer to const JSON. A test that needs other
    // metadata has to build a new object and can't edit the one in place.
    m.metadata = std::make_shared<const Json>(Json{{"file", c.file}});
    EXPECT_EQ(Actions::extractFileEncryptionPayload(m).has_value(), c.encrypted);
  }
}

// The choice of name rests on the content. A taken name is reused when its bytes are equal,
// otherwise a number goes before the extension, starting at 2. Callers can therefore ask again for
// the same file without filling the folder with copies.
TEST(FileSheet, ACopyInASharedFolderNeverTakesTheNameOfAnotherFile) {
  TempDir dir;
  const QString folder = dir.file("Tamrix");
  QDir().mkpath(folder);
  // Free: the safe name itself.
  EXPECT_EQ(Actions::placeCopy(folder, "report.pdf", "one"), folder + "/report.pdf");
  // The same bytes again: that file, no second copy.
  EXPECT_EQ(Actions::placeCopy(folder, "report.pdf", "one"), folder + "/report.pdf");
  // Another message's file of that name stays and is not shown in its place.
  EXPECT_EQ(Actions::placeCopy(folder, "report.pdf", "two"), folder + "/report (2).pdf");
  // Read back after the clash: placing "two" must not have overwritten the first file, whose path
  // may already have been shown to the user.
  EXPECT_EQ(bytesOf(folder + "/report.pdf"), "one");
  EXPECT_EQ(bytesOf(folder + "/report (2).pdf"), "two");
  // The search goes past "report.pdf", whose bytes differ, and stops at "report (2).pdf", whose
  // bytes match. Without the comparison at the numbered name this call would create "report
  // (3).pdf".
  EXPECT_EQ(Actions::placeCopy(folder, "report.pdf", "two"), folder + "/report (2).pdf");
  EXPECT_EQ(Actions::placeCopy(folder, "README", "three"), folder + "/README");
  EXPECT_EQ(modeOf(folder + "/report (2).pdf") & 0111, 0u);
}

// Account `a` sends the files and account `b` runs the actions. The media cache, its token and the
// decryption all belong to `b`, so a test passes only if the file can be reached and read by the
// receiving side.
class FileActions : public ConversationTest {
protected:
  // The order matters. The loopback hosts are configured before the base fixture sets itself up,
  // the stores exist before the objects that point to them, the active slot is set before the
  // cache is initialized, and the actions come last because their ports take the finished cache.
  void SetUp() override {
    ApiConfig::configure(mediaLoopbackHosts());
    ConversationTest::SetUp();
    files.install(service);
    // The file server asks the chat server whether a slot belongs to a chat that carries the file.
    // A file that was uploaded but never attached to a message has no such chat, which is why
    // `sentFile` does both.
    files.setCarriesFile(
        [this](const QString& slot, const QString& id) { return chats.memberOfChatCarrying(slot, id); });
    mediaStore = platform::BoxStore::open(scratch.file("media-hive"));
    mediaPrefs = platform::Preferences::open(scratch.file("media-prefs"));
    activeSlot = std::make_unique<ActiveSlot>(*mediaPrefs, secure, hostChannel);
    media = std::make_unique<MediaCacheService>(scratch.file("support"), mediaStore.get(), mediaClock);
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(service.baseUrl());
    runTask(activeSlot->setActive(b->slot));
    const QString token = auth.issueAccessToken(b->slot);
    runTask(media->initialize([token] { return std::optional<QString>(token); }));
    bToken = token;
    actions = std::make_unique<Actions>(portsFor(*b));
  }
  // The actions go first because their ports hold a bare pointer to the cache. The cache goes
  // next, while the store and the active slot it points to are still alive as members of the
  // fixture. The process-wide host settings are put back at the end, so that later tests don't
  // inherit the loopback hosts.
  void TearDown() override {
    actions.reset();
    host.reset();
    media.reset();
    ConversationTest::TearDown();
    ApiConfig::configure(ServerHostSettings{});
  }

  // Builds the ports around one account's server access, keys and identity. The cache, the host
  // channel and the captured account parts are held by pointer and must outlive the actions. The
  // token is read from `bToken` at each call, whichever account is passed in.
  Actions::Ports portsFor(ConversationAccount& who) {
    Actions::Ports ports;
    ports.media = media.get();
    ports.host = &hostChannel;
    ports.server = std::make_shared<ConversationServer>(who.api.get());
    ports.token = [this] { return std::optional<QString>(bToken); };
    UnifiedDecryptService* decrypt = who.decrypt.get();
    CurrentIdentity* identity = &who.identity;
    // The file bytes, the key map, its meta, the mac and the nonce arrive in this order and go on
    // unchanged. The mac and the nonce are both plain strings, so swapping them would compile and
    // show up only as a failed decryption.
    ports.decrypt = [decrypt, identity](QByteArray bytes, Json keys, Json meta, QString mac, QString nonce) {
      return decrypt->decryptFileAttachment(*identity, std::move(bytes), std::move(keys), std::move(meta),
                                            std::move(mac), std::move(nonce));
    };
    ports.downloadsDir = scratch.file("downloads");
    ports.revealDir = [this] { return std::optional<QString>(revealFolder()); };
    // Records the sheet and then gives the scripted answer. `nextEntry` is not used up, so each
    // later sheet gets the same entry until the test changes it, and an empty value stands for a
    // dismissed sheet.
    ports.pickEntry = [this](Actions::Sheet sheet) -> QCoro::Task<std::optional<Entry>> {
      sheets.push_back(sheet);
      auto copied = nextEntry;
      co_return copied;
    };
    ports.confirmRunnable = [this](QString name) -> QCoro::Task<bool> {
      confirmations << name;
      auto copied = confirmAnswer;
      co_return copied;
    };
    ports.setClipboardText = [this](const QString& text) { clipboard = text; };
    return ports;
  }

  // Creates the folder on each call, so a test may put a file there before any action has run. It
  // is a different place from the "downloads" folder, which holds the files under their stable
  // names.
  QString revealFolder() {
    const QString folder = scratch.file("Downloads/Tamrix");
    QDir().mkpath(folder);
    return folder;
  }

  // A file A sent into the chat: stored on the file server and carried by a message.
  Message sentFile(const QByteArray& bytes, const QString& name, Json extraFile = Json::object()) {
    // Stores the bytes under the sender's slot, attaches the id to a chat message and then builds
    // the local Message by hand, with the id, name and URL in its metadata. No message sync is
    // needed for the actions to work on it.
    const QString id = files.addFile(a->slot, bytes, name);
    const Json stored = chats.addMessage(chat, a->slot, Json{{"text", toStd(name)}, {"file_id", toStd(id)}});
    Json file{{"id", toStd(id)}, {"name", toStd(name)}, {"url", toStd(urlOf(id))}};
    // The extra keys are written last and can replace the id, name or URL set above. The
    // encryption test uses this to add the flag and the key material.
    for (const auto& [key, value] : extraFile.items()) file[key] = value;
    Message m;
    m.id = stored["id"].get<int64_t>();
    m.uuid = toQString(stored.value("uuid", std::string()));
    m.chatId = chat;
    m.type = MessageType::file;
    m.content = name;
    m.metadata = std::make_shared<const Json>(Json{{"file", file}});
    return m;
  }
  QString urlOf(const QString& id) const { return service.baseUrl() + "/api/v1/files/" + id + "/download"; }
  // Reads the id from the metadata, so changing the id there also changes the address that is
  // asked for. The message must have `file.id` as a string.
  QString urlOf(const Message& m) const { return urlOf(toQString((*m.metadata)["file"]["id"].get<std::string>())); }

  std::optional<QString> download(const Message& m) {
    return runTask(actions->downloadFile(m, urlOf(m), toQString((*m.metadata)["file"]["name"].get<std::string>())));
  }
  // Runs an entry directly, without the sheet: `pickEntry` is not called and `sheets` stays as it
  // was. Tests about the choice itself go through `handleFileDownload`.
  void run(Entry entry, const Message& m, std::optional<QString> mime = std::nullopt) {
    runTask(actions->runEntry(entry, m, urlOf(m), toQString((*m.metadata)["file"]["name"].get<std::string>()), mime));
  }

  // Members are destroyed in reverse order, so the temporary folder, declared first, outlives the
  // stores and the cache that keep files in it. The host channel likewise stands before the fake
  // host attached to it.
  TempDir scratch;
  FakeFileServer files{auth};
  ManualClock mediaClock;
  platform::MemorySecureStore secureMemory;
  SecureStorageService secure{secureMemory};
  platform::HostChannel hostChannel;
  std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>(hostChannel);
  std::unique_ptr<platform::BoxStore> mediaStore;
  std::unique_ptr<platform::Preferences> mediaPrefs;
  std::unique_ptr<ActiveSlot> activeSlot;
  std::unique_ptr<MediaCacheService> media;
  QString bToken;
  std::unique_ptr<Actions> actions;
  ToastRecorder toasts{mediaClock};
  std::vector<Actions::Sheet> sheets;
  std::optional<Entry> nextEntry;
  QStringList confirmations;
  // Refusing is the default, so a program can't reach the host in a test that did not ask for it.
  // `confirmations` still records the name of each file asked about.
  bool confirmAnswer = false;
  QString clipboard;
};

TEST_F(FileActions, DownloadsOnceUnderTheStableNameAndNeverAgain) {
  const Message m = sentFile("%PDF-1.4 отчёт", "report.pdf");
  const QString id = toQString((*m.metadata)["file"]["id"].get<std::string>());
  const std::optional<QString> path = download(m);
  ASSERT_TRUE(path);
  // The id and its hash go between the stem and the extension, giving "report_<id>_<hash>.pdf".
  // Two files with the same name but different ids thus get different paths, and the extension
  // stays usable for choosing a program.
  const QString key = id + "_" + FileDownloadNames::hashDownloadKey(id);
  EXPECT_EQ(*path, scratch.file("downloads") + "/report_" + key + ".pdf");
  EXPECT_EQ(bytesOf(*path), "%PDF-1.4 отчёт");
  // Private and never executable.
  EXPECT_EQ(modeOf(*path), 0600u);
  const QStringList seen = toasts.take();
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.first(), "Скачивание: report.pdf");
  // The loading toast ends on the whole file.
  EXPECT_EQ(seen.last(), "Скачивание: report.pdf (100%)");
  EXPECT_EQ(withoutProgress(seen), QStringList{"Скачивание: report.pdf"});
  // Counted after the first download, because one download may take more than one request. The
  // second call has to return the same path and leave this number unchanged.
  const int requests = files.downloadRequests();
  // Found again by its name: nothing goes over the network.
  EXPECT_EQ(download(m), path);
  EXPECT_EQ(files.downloadRequests(), requests);
}

TEST_F(FileActions, AFailedDownloadIsReportedOnceAndLeavesNoFile) {
  Message m = sentFile("x", "gone.pdf");
  // The metadata is const, so it is copied, changed and put back. `run` builds the URL from the
  // new id, and the file server has nothing under it.
  Json meta = *m.metadata;
  meta["file"]["id"] = "file-404";
  m.metadata = std::make_shared<const Json>(meta);
  nextEntry = Entry::saveToDownloads;
  // The host would answer yes, so the count of 0 below shows that the failed download stopped the
  // entry before the host was asked, and not that the host refused.
  host->answer("file_handler", "saveToDownloads", true);
  run(Entry::saveToDownloads, m);
  EXPECT_EQ(withoutProgress(toasts.take()),
            (QStringList{"Скачивание: gone.pdf", "Ошибка скачивания: Media cache download failed"}));
  EXPECT_EQ(host->countOf("file_handler", "saveToDownloads"), 0);
  EXPECT_TRUE(QDir(scratch.file("downloads")).entryList(QDir::Files).isEmpty());
}

TEST_F(FileActions, AnEncryptedFileIsDecryptedForThisDeviceAndATextFlagIsNot) {
  const QByteArray plain("секретный отчёт");
  // The file key is wrapped for the devices of both users, so `b` can open a file that `a`
  // encrypted.
  Json members = Json::array({Json{{"user_id", a->userId}}, Json{{"user_id", b->userId}}});
  const std::optional<Json> sealed = runTask(a->messages->encryptFileForSending(plain, members, a->identity, *a->api));
  ASSERT_TRUE(sealed);
  // The sender returns the encrypted bytes as base64 text, while the file server stores raw bytes,
  // so they are decoded before the upload.
  const QByteArray cipher = QByteArray::fromBase64(QByteArray::fromStdString((*sealed)["encrypted_bytes"]));
  Json keyMaterial{{"nonce", (*sealed)["nonce"]},
                   {"mac", (*sealed)["mac"]},
                   {"encrypted_keys", (*sealed)["encrypted_keys"]},
                   {"encrypted_keys_meta", (*sealed).value("encrypted_keys_meta", Json())}};

  Json flagged = keyMaterial;
  flagged["encrypted_payload"] = true;
  const Message encrypted = sentFile(cipher, "secret.txt", flagged);
  const std::optional<QString> path = download(encrypted);
  ASSERT_TRUE(path);
  EXPECT_EQ(bytesOf(*path), plain);

  // The bytes and keys are the same as before and only the flag is text. The download succeeds and
  // gives the ciphertext as it is, which shows that the flag's type alone decides whether
  // decryption runs.
  Json textFlag = keyMaterial;
  textFlag["encrypted_payload"] = "true";
  const Message notEncrypted = sentFile(cipher, "other.txt", textFlag);
  const std::optional<QString> raw = download(notEncrypted);
  ASSERT_TRUE(raw);
  EXPECT_EQ(bytesOf(*raw), cipher);

  // Wrapped for nobody here: the download fails and nothing is written at the path.
  Json foreign = flagged;
  // A genuine wrapped key is filed under a device that is not `b`'s. The meta map has to go as
  // well, since it can supply the keys on its own and would let the download succeed.
  foreign["encrypted_keys"] = Json{{"999:elsewhere", (*sealed)["encrypted_keys"].begin().value()}};
  foreign.erase("encrypted_keys_meta");
  const Message unreadable = sentFile(cipher, "locked.txt", foreign);
  // Empties the recorder of the toasts from the two downloads above, so the size of 2 below counts
  // this failure alone: one loading toast and one error.
  toasts.take();
  EXPECT_FALSE(download(unreadable));
  const QStringList seen = withoutProgress(toasts.take());
  ASSERT_EQ(seen.size(), 2);
  EXPECT_TRUE(seen[1].startsWith("Ошибка скачивания: ")) << seen[1].toStdString();
  for (const QString& name : QDir(scratch.file("downloads")).entryList(QDir::Files))
    EXPECT_FALSE(name.startsWith("locked")) << name.toStdString();
}

// The host's answer decides the toast: true names the file, a path names its last part, false
// reports a failure, and an empty answer to "save as" means the dialog was cancelled and says
// nothing.
TEST_F(FileActions, HostSavesGetTheSafeNameAndEachAnswerItsToast) {
  struct Case {
    const char* name;
    Entry entry;
    const char* method;
    QVariant answer;
    QStringList toasts;
  };
  const std::vector<Case> cases = {
      {"to Downloads, true", Entry::saveToDownloads, "saveToDownloads", true, {"✅ Сохранено в Загрузки: evil.pdf"}},
      {"to Downloads, a path",
       Entry::saveToDownloads,
       "saveToDownloads",
       QString("/home/me/Загрузки/x.pdf"),
       {"✅ Сохранено: x.pdf"}},
      {"to Downloads, false", Entry::saveToDownloads, "saveToDownloads", false, {"Не удалось сохранить файл"}},
      {"save as, a path", Entry::saveAs, "saveFileAs", QString("/home/me/chosen.pdf"), {"✅ Файл сохранён"}},
      {"save as, cancelled", Entry::saveAs, "saveFileAs", QVariant(), {}},
      {"reveal, shown", Entry::reveal, "revealInFinder", true, {}},
      {"reveal, not shown", Entry::reveal, "revealInFinder", false, {"Не удалось показать файл в папке"}},
  };
  // One message serves all cases, so later ones find the file already downloaded, and the loading
  // toast is still expected each time. The name climbs out of its folder: the save calls keep the
  // last part, "evil.pdf", while reveal turns each slash into an underscore, giving
  // ".._.._.config_evil.pdf".
  const Message m = sentFile("содержимое", "../../.config/evil.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->answer("file_handler", c.method, c.answer);
    // Methods repeat in the table and the host keeps its calls from case to case. The check is
    // therefore for one call more than before, and the last recorded call is the one examined.
    const int before = host->countOf("file_handler", c.method);
    run(c.entry, m);
    const auto calls = host->callsTo("file_handler", c.method);
    ASSERT_EQ(static_cast<int>(calls.size()), before + 1);
    const QVariantMap arguments = calls.back().arguments.toMap();
    if (c.entry == Entry::reveal) {
      // Shown from the shared folder under the safe name, never from the sender's path.
      EXPECT_EQ(arguments["path"].toString(), revealFolder() + "/.._.._.config_evil.pdf");
    } else {
      EXPECT_EQ(arguments["fileName"].toString(), "evil.pdf");
      EXPECT_EQ(arguments["data"].toByteArray(), QByteArray("содержимое"));
    }
    QStringList expected = {"Скачивание: ../../.config/evil.pdf"};
    expected << c.toasts;
    EXPECT_EQ(withoutProgress(toasts.take()), expected);
  }
}

TEST_F(FileActions, RevealShowsItsOwnCopyBesideAnotherFileOfTheSameName) {
  writeFile(revealFolder() + "/report.pdf", "another message's report");
  host->answer("file_handler", "revealInFinder", true);
  const Message m = sentFile("this report", "report.pdf");
  // Runs twice on purpose. The first run finds "report.pdf" taken by other bytes and writes
  // "report (2).pdf"; the second finds its own bytes there and must show the same path again.
  run(Entry::reveal, m);
  run(Entry::reveal, m);
  const auto calls = host->callsTo("file_handler", "revealInFinder");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].arguments.toMap()["path"].toString(), revealFolder() + "/report (2).pdf");
  EXPECT_EQ(calls[1].arguments.toMap()["path"].toString(), revealFolder() + "/report (2).pdf");
  EXPECT_EQ(bytesOf(revealFolder() + "/report.pdf"), "another message's report");
  EXPECT_EQ(bytesOf(revealFolder() + "/report (2).pdf"), "this report");
}

// The question is asked before each opening and the answer is not remembered: two runs of the
// script leave two names in `confirmations`. The PDF opened afterwards adds none, so the count
// stays at 2.
TEST_F(FileActions, ProgramsOpenOnlyOnceConfirmedAndAnUnopenedFileSaysSo) {
  host->answer("file_handler", "openWithDefault", true);
  const Message script = sentFile("#!/bin/sh\nrm -rf ~\n", "run.sh");
  confirmAnswer = false;
  run(Entry::open, script);
  EXPECT_EQ(confirmations, QStringList{"run.sh"});
  EXPECT_EQ(host->countOf("file_handler", "openWithDefault"), 0);
  confirmAnswer = true;
  run(Entry::open, script);
  EXPECT_EQ(host->countOf("file_handler", "openWithDefault"), 1);

  const Message pdf = sentFile("%PDF-1.4", "doc.pdf");
  host->answer("file_handler", "openWithDefault", false);
  toasts.take();
  run(Entry::open, pdf);
  EXPECT_EQ(confirmations.size(), 2);
  EXPECT_EQ(withoutProgress(toasts.take()),
            (QStringList{"Скачивание: doc.pdf", "Нет приложения для открытия этого файла"}));
}

TEST_F(FileActions, TheSheetsLinkIsCopiedAndServesTheFile) {
  const Message m = sentFile("общий файл", "shared.txt");
  nextEntry = Entry::createLink;
  runTask(actions->handleFileDownload(m, urlOf(m), "shared.txt", QString("text/plain")));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(labelsOf(sheets[0]).last(), "Создать ссылку");
  // The whole toast list is compared without filtering, so it also shows that creating a link
  // starts no download of the file.
  EXPECT_EQ(toasts.take(), QStringList{"Ссылка создана. Действительна 1 час."});
  ASSERT_FALSE(clipboard.isEmpty());
  // Anyone holding the link gets the bytes, without a token.
  QNetworkAccessManager network;
  // The request carries no authorization header, and `get` returns before the answer has arrived,
  // so the body is read after the wait.
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(clipboard)));
  ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
  EXPECT_EQ(reply->readAll(), QByteArray("общий файл"));
  reply->deleteLater();

  clipboard.clear();
  Message unknown = m;
  // The message still has its valid id and just the URL names an unknown file, so the failure
  // shows that the link is made for the id in the URL. The clipboard was emptied first, otherwise
  // the old link would hide a wrong write.
  runTask(actions->runEntry(Entry::createLink, unknown, urlOf(QStringLiteral("file-404")), "x", std::nullopt));
  EXPECT_EQ(toasts.take(), QStringList{"Не удалось создать ссылку"});
  EXPECT_TRUE(clipboard.isEmpty());
}

TEST_F(FileActions, ADismissedSheetDoesNothing) {
  const Message m = sentFile("x", "x.pdf");
  nextEntry = std::nullopt;
  runTask(actions->handleFileDownload(m, urlOf(m), "x.pdf", std::nullopt));
  EXPECT_EQ(sheets.size(), 1u);
  EXPECT_TRUE(toasts.take().isEmpty());
  EXPECT_EQ(files.downloadRequests(), 0);
}

// The same entries answered by the Linux host itself on temporary folders.
TEST_F(FileActions, TheLinuxHostSavesShowsAndOpensTheDownloadedFile) {
  // The fake host leaves the channel before the Linux host takes over the same calls. TearDown
  // resets the pointer again, which does nothing on an empty one.
  host.reset();
  QStringList revealed, opened;
  const QString downloads = scratch.file("Downloads");
  platform::LinuxFileHandlerHost linuxHost(
      hostChannel, downloads,
      [&](const QString& p) {
        revealed << p;
        return true;
      },
      [&](const QString& p) {
        opened << p;
        return true;
      });
  // The dialog is replaced by a function from the proposed name to a path. An empty result stands
  // for cancelling, and "chosen-" keeps the saved file apart from the other copies in the folder.
  platform::LinuxFileHandlerHost::installSaveAs(hostChannel, [&](const QString& name) -> std::optional<QString> {
    if (name == "cancel.pdf") return std::nullopt;
    return scratch.file("chosen-") + name;
  });
  const Message m = sentFile("%PDF-1.4 итог", "../итог.pdf");
  struct Step {
    Entry entry;
    QStringList toasts;
  };
  // Saving twice gives "итог.pdf" and then "итог (1).pdf", although the bytes are equal. This
  // differs from the copy made for reveal, which reuses a file with equal bytes and starts
  // numbering at 2.
  const std::vector<Step> steps = {
      {Entry::saveToDownloads, {"Скачивание: ../итог.pdf", "✅ Сохранено: итог.pdf"}},
      {Entry::saveToDownloads, {"Скачивание: ../итог.pdf", "✅ Сохранено: итог (1).pdf"}},
      {Entry::saveAs, {"Скачивание: ../итог.pdf", "✅ Файл сохранён"}},
      {Entry::reveal, {"Скачивание: ../итог.pdf"}},
      {Entry::open, {"Скачивание: ../итог.pdf"}},
  };
  for (const Step& step : steps) {
    run(step.entry, m);
    EXPECT_EQ(withoutProgress(toasts.take()), step.toasts);
  }
  EXPECT_EQ(bytesOf(downloads + "/итог.pdf"), "%PDF-1.4 итог");
  EXPECT_EQ(bytesOf(downloads + "/итог (1).pdf"), "%PDF-1.4 итог");
  EXPECT_EQ(modeOf(downloads + "/итог (1).pdf") & 0111, 0u);
  EXPECT_EQ(bytesOf(scratch.file("chosen-итог.pdf")), "%PDF-1.4 итог");
  EXPECT_EQ(revealed, QStringList{revealFolder() + "/.._итог.pdf"});
  ASSERT_EQ(opened.size(), 1);
  // The program gets the downloaded file under its stable name, not the copy in the shared folder.
  // The key in that name is not repeated here, so just the folder is checked.
  EXPECT_TRUE(opened[0].startsWith(scratch.file("downloads") + "/")) << opened[0].toStdString();

  const Message cancelled = sentFile("x", "cancel.pdf");
  run(Entry::saveAs, cancelled);
  EXPECT_EQ(withoutProgress(toasts.take()), QStringList{"Скачивание: cancel.pdf"});
}

}  // namespace

}  // namespace conversation_file_actions_test
