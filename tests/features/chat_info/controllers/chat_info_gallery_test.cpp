// The chat info screen's gallery against the loopback file server: every image prepared behind
// the loader, encrypted ones decrypted for this device into private copies that go when the
// viewer closes, the decrypted-media cache sparing a second download, the token only on our own
// file URLs, and one image that cannot be opened failing the whole gallery.
#include "features/chat_info/controllers/chat_info_gallery.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "support/fake_file_server.h"
#include "support/loopback_hosts.h"
#include "support/missing_ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs the gallery against an in-process file server with real sealing and decryption for account
// a. The fixture seals pictures, stores them on the server and describes them as media items; the
// gallery then downloads, decrypts and writes private copies under a scratch folder, which the
// tests list to see what is left. The tests share one path: build items, make the gallery,
// prepare, then look at the shown items, the folder and the recorded requests. The host settings
// are global, so they are set before the base fixture starts and reset after it ends. The last
// tests check the required cache port and the URL and file name rules without any download.
class ChatInfoGalleryTest : public ConversationTest {
protected:
  void SetUp() override {
    ApiConfig::configure(mediaLoopbackHosts());
    ConversationTest::SetUp();
    files.install(service);
    // A picture served outside the file API, on the same server, for the case where the token must
    // stay behind.
    service.on("GET", "/static/*",
               [](const RecordedRequest&) { return FakeResponse::text("plain", 200, "image/png"); });
    // The decrypted-media cache is a real one, on its own manual clock and its own scratch folder
    // apart from the private copies, and it is bound to a's slot before use.
    decrypted = std::make_unique<DecryptedMediaCacheService>(scratch.file("support"), cacheClock);
    decrypted->setSlot(a->slot);
    token = auth.issueAccessToken(a->slot);
  }
  void TearDown() override {
    // The gallery goes first: its decrypt port holds raw pointers to a's decrypt service and
    // identity, which must still exist as long as the gallery does.
    gallery.reset();
    ConversationTest::TearDown();
    ApiConfig::configure(ServerHostSettings{});
  }

  // Builds a gallery for the fixture's chat and replaces the previous one, so a reference from an
  // earlier call is no longer valid. The cache is lent as a raw pointer and stays with the
  // fixture.
  ChatInfoGallery& make() {
    ChatInfoGallery::Ports ports;
    const QString t = token;
    ports.token = [t] { return std::optional<QString>(t); };
    UnifiedDecryptService* decrypt = a->decrypt.get();
    CurrentIdentity* identity = &a->identity;
    // The port binds a's identity, so the gallery passes on just the sealed bytes with their keys,
    // tag and nonce.
    ports.decrypt = [decrypt, identity](QByteArray bytes, Json keys, Json meta, QString mac, QString nonce) {
      return decrypt->decryptFileAttachment(*identity, std::move(bytes), std::move(keys), std::move(meta),
                                            std::move(mac), std::move(nonce));
    };
    ports.cache = decrypted.get();
    ports.tempDir = scratch.file("private");
    gallery = std::make_unique<ChatInfoGallery>(chat, std::move(ports));
    return *gallery;
  }

  // A media item of the scan for a picture sealed for A and B and stored on the file server.
  Json encryptedItem(const QByteArray& picture, int64_t messageId, const QString& name) {
    // The picture is sealed for both accounts, a among them, so that a's own identity can open it
    // later.
    const Json members = Json::array({Json{{"user_id", a->userId}}, Json{{"user_id", b->userId}}});
    const std::optional<Json> sealed =
        runTask(a->messages->encryptFileForSending(picture, members, a->identity, *a->api));
    EXPECT_TRUE(sealed);
    // The sealed bytes arrive as base64 text and are stored decoded, since the file server has to
    // hand out raw bytes like a real download.
    const QString id =
        files.addFile(a->slot, QByteArray::fromBase64(QByteArray::fromStdString((*sealed)["encrypted_bytes"])), name);
    Json item{{"url", toStd(service.baseUrl() + "/api/v1/files/" + id + "/download")},
              {"mime", "image/png"},
              {"name", toStd(name)},
              {"type", "image"},
              {"messageId", messageId},
              {"fileId", toStd(id)},
              {"encrypted_payload", true},
              {"nonce", (*sealed)["nonce"]},
              {"mac", (*sealed)["mac"]},
              {"encrypted_keys", (*sealed)["encrypted_keys"]}};
    // The key metadata is copied only when sealing produced it, so an item never carries an empty
    // entry in its place.
    if (sealed->contains("encrypted_keys_meta")) item["encrypted_keys_meta"] = (*sealed)["encrypted_keys_meta"];
    return item;
  }
  // An unsealed item with no MIME type and no file id; the type argument lets a test slip in a
  // video.
  Json plainItem(const QString& url, int64_t messageId, const char* type = "image") {
    return Json{{"url", toStd(url)},      {"mime", ""},   {"name", "p.png"},           {"type", type},
                {"messageId", messageId}, {"fileId", ""}, {"encrypted_payload", false}};
  }
  // Returns the failure's text, or the words "no failure" when preparing succeeds, so one string
  // comparison covers both outcomes. The tapped item is an empty object, as these cases do not
  // look at the index.
  QString failureOf(std::vector<Json> items) {
    try {
      runTask(gallery->prepare(std::move(items), Json::object()));
    } catch (const AppException& e) {
      return e.message();
    }
    return QStringLiteral("no failure");
  }
  // A folder that does not exist yet lists as empty too, so this also holds before the first copy
  // is written.
  QStringList privateFiles() const { return QDir(scratch.file("private")).entryList(QDir::Files); }

  TempDir scratch;
  FakeFileServer files{auth};
  ManualClock cacheClock;
  std::unique_ptr<DecryptedMediaCacheService> decrypted;
  std::unique_ptr<ChatInfoGallery> gallery;
  QString token;
};

TEST_F(ChatInfoGalleryTest, PreparesEveryImageIntoPrivateCopiesStartingAtTheTappedOne) {
  const QByteArray first("\x89PNG первая");
  const QByteArray second("\x89PNG вторая");
  const QString ownPlain = service.baseUrl() + "/api/v1/files/77/download";
  const QString foreign = service.baseUrl() + "/static/p.png";
  // Two plain images, two sealed ones and a video. The second sealed item has no name, to bring
  // out the fallback file name.
  const std::vector<Json> items{plainItem(foreign, 1), encryptedItem(first, 2, "фото 1.png"),
                                plainItem(service.baseUrl() + "/static/v.mp4", 3, "video"), plainItem(ownPlain, 4),
                                encryptedItem(second, 5, "")};
  auto& g = make();
  const auto shown = runTask(g.prepare(items, items[4]));
  // The video is left out, so the five items become four and the tapped item moves from position 4
  // to index 3.
  ASSERT_EQ(shown.items.size(), 4u);
  EXPECT_EQ(shown.initialIndex, 3);
  // Plain images keep their URL; the token goes only with our own file URL.
  EXPECT_EQ(shown.items[0].url, foreign);
  // This URL is on the same server as the file URLs, so the host alone does not earn the token;
  // the path counts as well.
  EXPECT_FALSE(shown.items[0].authToken);
  EXPECT_EQ(shown.items[2].url, ownPlain);
  EXPECT_EQ(shown.items[2].authToken, token);
  // Encrypted ones are the user's own copies, uniquely named, in the private folder.
  const QFileInfo copy1(shown.items[1].url), copy2(shown.items[3].url);
  EXPECT_EQ(copy1.absolutePath(), QDir(scratch.file("private")).absolutePath());
  EXPECT_TRUE(copy1.fileName().startsWith("tamrix_chat_info_"));
  // Each Cyrillic letter and the space turn into an underscore, so "фото 1.png" ends in
  // "___1.png". The item without a name ends in "_image.png".
  EXPECT_TRUE(copy1.fileName().endsWith("___1.png"));
  EXPECT_TRUE(copy2.fileName().endsWith("_image.png"));
  EXPECT_NE(copy1.fileName(), copy2.fileName());
  // Both the group and the other read bits must be clear: the copy holds decrypted content and is
  // for its owner's account.
  EXPECT_EQ(copy1.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
  EXPECT_FALSE(shown.items[1].authToken);
  EXPECT_EQ(shown.items[1].messageId, 2);
  EXPECT_EQ(shown.items[1].chatId, chat);
  QFile read(copy1.filePath());
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  // Comparing the whole content shows that the copy is the picture as it was before sealing, not
  // the stored bytes.
  EXPECT_EQ(read.readAll(), first);
  for (const auto& request :
       service.requestsTo("/api/v1/files/" + QString::fromStdString(items[1]["fileId"]) + "/download"))
    EXPECT_EQ(request.header("Authorization"), "Bearer " + token.toUtf8());

  // The viewer closes: the copies go. Opened again, nothing is downloaded.
  g.viewerClosed();
  EXPECT_TRUE(privateFiles().isEmpty());
  // The count is taken before the second run, which must leave it unchanged while still writing
  // two new private copies: the pictures come from the decrypted cache.
  const int downloads = files.downloadRequests();
  // No item has message id 99 or this URL, so the gallery falls back to starting at index 0.
  const auto again = runTask(g.prepare(items, Json{{"messageId", 99}, {"url", "x"}}));
  EXPECT_EQ(files.downloadRequests(), downloads);
  EXPECT_EQ(again.items.size(), 4u);
  EXPECT_EQ(again.initialIndex, 0);
  EXPECT_EQ(privateFiles().size(), 2);
  // Going with the screen, the gallery takes its copies along.
  gallery.reset();
  EXPECT_TRUE(privateFiles().isEmpty());
}

TEST_F(ChatInfoGalleryTest, OneImageThatCannotBeOpenedFailsTheWholeGalleryAndLeavesNoCopy) {
  // The broken items below start from this one, or borrow its keys, so each case differs from an
  // item that opens in the one respect it names.
  const Json good = encryptedItem("\x89PNG a", 1, "a.png");
  Json noUrl = good;
  noUrl["url"] = "";
  Json noNonce = good;
  noNonce.erase("nonce");
  Json noKeys = good;
  noKeys.erase("encrypted_keys");
  noKeys.erase("encrypted_keys_meta");
  Json gone = good;
  // The 404 in the path is just a file id the server has never been given; the expected text is
  // the status it answers with.
  gone["url"] = toStd(service.baseUrl() + "/api/v1/files/404/download");
  gone["fileId"] = "404";
  // The bytes, nonce and tag belong to the second picture while the keys belong to the first, so
  // the data looks complete and fails only when it is decrypted.
  Json foreignKeys = encryptedItem("\x89PNG b", 2, "b.png");
  foreignKeys["encrypted_keys"] = good["encrypted_keys"];
  foreignKeys.erase("encrypted_keys_meta");
  struct Case {
    const char* what;
    Json broken;
    QString failure;
  };
  const std::vector<Case> cases{
      {"no URL", noUrl, "URL изображения отсутствует"},
      {"no nonce", noNonce, "Нет данных для расшифровки изображения"},
      {"no keys", noKeys, "Нет данных для расшифровки изображения"},
      {"a file the server does not have", gone, "HTTP 404"},
  };
  auto& g = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good image comes first in the list, so it can be opened before the broken one is
    // reached. The empty folder and the empty copy list then show that nothing of it stays behind.
    EXPECT_EQ(failureOf({good, c.broken}), c.failure);
    EXPECT_TRUE(privateFiles().isEmpty());
    EXPECT_TRUE(g.copies().isEmpty());
  }
  // Keys of another file open nothing: the decryption's own reason.
  const QString undecryptable = failureOf({good, foreignKeys});
  // The wording belongs to the decryption, so the test asks just that some failure was reported.
  EXPECT_NE(undecryptable, "no failure");
  EXPECT_TRUE(privateFiles().isEmpty());
}

TEST_F(ChatInfoGalleryTest, RefusesToBeBuiltWithoutTheDecryptedMediaCache) {
  using Ports = ChatInfoGallery::Ports;
  // The helper gets the port's name with a step that blanks it, a factory for a complete set and a
  // constructor call, and expects the refusal to name the blanked port.
  expectEachMissingPortNamed<Ports>(
      {{"cache", [](Ports& p) { p.cache = nullptr; }}},
      [this] {
        Ports ports;
        ports.cache = decrypted.get();
        ports.tempDir = scratch.file("private");
        return ports;
      },
      [this](Ports ports) { ChatInfoGallery built(chat, std::move(ports)); });
}

// Needs no server: the hosts are configured here, and the rules are static functions of a URL or a
// name.
TEST(ChatInfoGalleryRules, TheTokenGoesOnlyToOurOwnFileAndChatUrls) {
  ServerHostSettings hosts;
  hosts.primaryHost = "h.example";
  hosts.secondaryHost = "s.example";
  hosts.ipFallbackHost = "127.0.0.3";
  hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
  ApiConfig::configure(hosts);
  const std::optional<QString> token = QStringLiteral("t0k");
  struct Case {
    QString url;
    bool carries;
  };
  // Host and path must both match: the same file path on another host gets no token, and neither
  // does a blank URL.
  const std::vector<Case> cases{{"https://h.example/api/v1/files/5/download", true},
                                {"https://h.example/api/v1/chat/5/avatar", true},
                                {"https://cdn.example/p.png", false},
                                {"https://elsewhere.example/api/v1/files/5/download", false},
                                {"  ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    EXPECT_EQ(ChatInfoGallery::tokenFor(c.url, token).has_value(), c.carries);
    // The headers follow the same rule as the token: one header when the token may go, none
    // otherwise.
    EXPECT_EQ(ChatInfoGallery::authHeaders(c.url, token).size(), c.carries ? 1 : 0);
  }
  // An empty token counts as no token, even for our own file URL.
  EXPECT_FALSE(ChatInfoGallery::tokenFor("https://h.example/api/v1/files/5", QStringLiteral("")));
  // The name is trimmed first, then the space, the slash and the "ё" each become an underscore: "
  // a b/ё.png " gives "a_b__.png". With the slash gone, a name cannot lead into another folder. A
  // missing name becomes "image.png".
  EXPECT_EQ(ChatInfoGallery::copyName("tamrix_chat_info", 7, 2, QStringLiteral(" a b/ё.png ")),
            "tamrix_chat_info_7_2_a_b__.png");
  EXPECT_EQ(ChatInfoGallery::copyName("tamrix_chat_info", 7, 3, std::nullopt), "tamrix_chat_info_7_3_image.png");
}

}  // namespace
