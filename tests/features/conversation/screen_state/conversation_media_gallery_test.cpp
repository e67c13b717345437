// The conversation's media gallery and album actions over the real controller and the loopback
// chat server, with a recording viewer: which messages give gallery items and with which URL and
// token, whose local files count, the album's selection, encrypted album images in the private
// temporary folder, and the viewer's show-in-chat, delete and forward.
#include "features/conversation/screen_state/conversation_media_gallery.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"
#include "features/conversation/screen_state/conversation_selection.h"
#include "platform/host_channel.h"
#include "services/account/active_slot.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/media/media_cache_service.h"
#include "support/fake_file_server.h"
#include "support/loopback_hosts.h"
#include "support/missing_ports.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace conversation_media_gallery_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Gallery = ConversationMediaGallery;

// Keeps only the permission bits. A path that cannot be read gives 0, so a missing file can never
// pass for one with mode 0600.
unsigned modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Builds a message without going through the server, so a test can give it metadata that a stored
// message would not have. The chat id is always 5.
Message withMeta(int64_t id, MessageType type, Json meta, bool mine = false, QString content = {}) {
  Message m;
  m.id = id;
  m.chatId = 5;
  m.type = type;
  m.isMine = mine;
  m.content = std::move(content);
  m.metadata = std::make_shared<const Json>(std::move(meta));
  return m;
}

// Metadata may hold a nested file map, flat keys, or both. Flat keys are renamed on the way,
// file_url to url and auth_tag to mac, and only fill gaps.
TEST(GalleryFileInfo, FlatKeysFillOnlyWhatTheFileMapLacks) {
  struct Case {
    const char* name;
    Json meta;
    std::optional<Json> info;
  };
  // In the second row url stays "/a" because the map has it, while the null mac counts as a gap
  // and takes "t" from auth_tag. In the third a flat mac beats auth_tag, and the blank file_id is
  // dropped.
  const std::vector<Case> cases = {
      {"no metadata keys", Json::object(), std::nullopt},
      {"the file map wins", Json{{"file", {{"url", "/a"}, {"mac", nullptr}}}, {"file_url", "/b"}, {"auth_tag", "t"}},
       Json{{"url", "/a"}, {"mac", "t"}}},
      {"mac before auth_tag, blank texts skipped",
       Json{{"mac", "m"}, {"auth_tag", "t"}, {"file_id", "  "}, {"nonce", "n"}, {"encrypted_payload", true}},
       Json{{"encrypted_payload", true}, {"nonce", "n"}, {"mac", "m"}}},
      {"download and public URLs",
       Json{{"file_download_url", "/d"}, {"public_url", "https://p/x"}, {"encrypted_keys_format", "v2"}},
       Json{{"download_url", "/d"}, {"public_url", "https://p/x"}, {"encrypted_keys_format", "v2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Json> info = Gallery::messageFileInfo(withMeta(1, MessageType::file, c.meta));
    // Both sides are dereferenced below, so a mismatch has to end the test here.
    ASSERT_EQ(info.has_value(), c.info.has_value());
    // Key order does not matter here, the content does.
    if (info) {
      EXPECT_EQ(Json::parse(info->dump()), Json::parse(c.info->dump())) << info->dump();
    }
  }
}

TEST(GalleryAlbumRow, OwnAlbumsSitRightAndTheGridStaysBetween200And280) {
  // The width is held between two limits: 320 becomes 280, 150 becomes 200, and 240 passes
  // unchanged. The first two numbers swap sides with the owner of the album, 24 on one side for
  // own albums and 40 on the other for those of other people.
  EXPECT_EQ(Gallery::albumRowLayout(true, 320), (Gallery::AlbumRowLayout{0, 24, 280, true}));
  EXPECT_EQ(Gallery::albumRowLayout(false, 150), (Gallery::AlbumRowLayout{40, 0, 200, false}));
  EXPECT_EQ(Gallery::albumRowLayout(false, 240).gridWidth, 240);
}

// Runs the gallery with ports that record instead of showing anything. A test sets the answers it
// wants, calls the gallery, then reads what was presented, loaded, toasted or closed.
class GalleryTest : public ConversationStateTest {
protected:
  void SetUp() override {
    // This setting is static and outlives the test, so TearDown puts the default hosts back as its
    // last step.
    ApiConfig::configure(mediaLoopbackHosts());
    ConversationStateTest::SetUp();
    // The signal can fire again while the same toast is showing, so a toast is noted only if it
    // differs from the last one. Holding that one in a shared pointer also keeps its address from
    // being reused by the next toast.
    QObject::connect(toasts.get(), &AppNotificationService::changed, toasts.get(), [this] {
      if (toasts->current() && toasts->current() != lastToast) seen << (lastToast = toasts->current())->message;
    });
    // QFile does not create parent folders, so a test that writes a local copy needs this one to
    // be there.
    QDir().mkpath(trusted.path() + "/files");
  }
  void TearDown() override {
    // The gallery goes first because it was given plain pointers to the selection and the state,
    // and a reference to the controller that the base fixture owns.
    gallery.reset();
    selection.reset();
    ConversationStateTest::TearDown();
    ApiConfig::configure(ServerHostSettings{});
  }

  // With withState false the gallery gets no screen state, which is enough for building items.
  // Otherwise the state is created on first need.
  Gallery& makeGallery(bool withState = true) {
    if (withState && !state) make();
    ConversationSelection::Ports sp;
    // The answer is read when the sheet is asked for, so a test may set scopeAnswer after the
    // gallery has been made. Left unset, it behaves like a sheet closed without a choice.
    sp.pickScope = [this](ConversationSelection::ScopeSheet sheet) -> QCoro::Task<std::optional<QString>> {
      scopeSheets.push_back(sheet);
      auto copied = scopeAnswer;
      co_return copied;
    };
    // Made before the gallery, which keeps a plain pointer to it.
    selection = std::make_unique<ConversationSelection>(*a->controller, sp);
    Gallery::Ports ports;
    // A fixed text, so a test can tell an item that received the token from one that did not.
    ports.token = [] { return std::optional<QString>("T0K"); };
    ports.trustedFolders = {trusted.path()};
    ports.present = [this](Gallery::Presentation p) { shown.push_back(std::move(p)); };
    ports.closeViewer = [this] { ++closes; };
    ports.setLoader = [this](bool on) { loader << on; };
    // Notes the URL before it checks the key data, so a failing image is recorded too. The bytes
    // it returns contain the URL, and a missing nonce throws the same text that the real loader
    // gives.
    ports.loadEncryptedImage = [this](Json info, QString url) -> QCoro::Task<QByteArray> {
      loads << url;
      if (!info.contains("nonce")) throw AppException(QStringLiteral("Недостаточно данных для расшифровки"));
      co_return QByteArray("decrypted ") + url.toUtf8();
    };
    ports.pickTargetChat = [this]() -> QCoro::Task<std::optional<int64_t>> {
      auto copied = target;
      co_return copied;
    };
    // The fixture does not create this folder, so the copies found in it later show that the
    // gallery made it.
    ports.tempDir = temp.path() + "/private";
    gallery =
        std::make_unique<Gallery>(*a->controller, withState ? state.get() : nullptr, selection.get(), clock, ports);
    return *gallery;
  }

  // Every toast so far, each waiting one shown in turn.
  QStringList takeToasts() {
    // A waiting toast appears only after the current one is dismissed and events have run. The
    // loop therefore goes on until none is showing and none waits, and each one reaches the
    // recorder on the way.
    while (toasts->current() || toasts->waitingCount() > 0) {
      if (toasts->current()) toasts->dismissCurrent();
      QCoreApplication::processEvents();
    }
    // Hands the list over and empties it, so the next call reports only newer toasts.
    return std::exchange(seen, {});
  }

  // Has the form of a download address on the test's own server, the host for which a token may be
  // sent.
  QString fileUrl(const QString& id) const { return service.baseUrl() + "/api/v1/files/" + id + "/download"; }

  // Messages of the chat as the controller holds them after opening.
  std::vector<int64_t> storeImages(const QString& from, int n, int firstMinute = 0) {
    // The ids come back in sending order. Each image is one minute later than the one before, and
    // firstMinute lets a second batch start after the first.
    std::vector<int64_t> ids;
    for (int i = 0; i < n; ++i) {
      // The number goes into both the text and the file address: image 1 has the caption "фото 1"
      // and the address of "img1", so tests can match either.
      const Json stored =
          chats.addMessage(chat, from,
                           Json{{"text", "фото " + std::to_string(i)},
                                {"encrypted", false},
                                {"message_type", "image"},
                                {"file", {{"url", toStd(fileUrl(QString("img%1").arg(i)))}, {"mime", "image/png"}}}},
                           iso(firstMinute + i));
      ids.push_back(stored["id"].get<int64_t>());
    }
    return ids;
  }
  const Message& row(int64_t id) const {
    for (const Message& m : a->controller->timeline().messages())
      if (m.id == id) return m;
    // A recorded failure does not stop the test, and a reference still has to be returned, so the
    // first message stands in.
    ADD_FAILURE() << "no row " << id;
    return a->controller->timeline().messages().at(0);
  }
  // The position in the current message list, which is what an album image carries beside its
  // message id. -1 means the message is not in the list.
  int indexOf(int64_t id) const {
    const auto messages = a->controller->timeline().messages();
    for (int k = 0; k < messages.size(); ++k)
      if (messages[k].id == id) return k;
    return -1;
  }
  // Fills only the ids. Showing in chat, deleting and forwarding find their message by these and
  // need no URL.
  MediaGalleryItem itemFor(int64_t id) const {
    MediaGalleryItem item;
    item.messageId = id;
    item.chatId = chat;
    return item;
  }

  // Passed to the gallery as the only folder from which an own local copy may be read.
  TempDir trusted;
  // Lies outside that folder. It holds the refused local file and, in a subfolder, the decrypted
  // copies.
  TempDir temp;
  std::unique_ptr<ConversationSelection> selection;
  std::unique_ptr<Gallery> gallery;
  // One entry for each time the gallery asked for the viewer, so its size also shows that nothing
  // was opened.
  std::vector<Gallery::Presentation> shown;
  std::vector<ConversationSelection::ScopeSheet> scopeSheets;
  std::optional<QString> scopeAnswer;
  std::optional<int64_t> target;
  QStringList loads;
  // The on and off calls in order. Comparing the whole list shows that the loader went on once and
  // off once.
  QList<bool> loader;
  int closes = 0;
  std::shared_ptr<const AppNotification> lastToast;
  QStringList seen;
};

// Each row sets the URL, the token and the tag that one message must give. The same download path
// gets the token on the test's server and none on a foreign host.
TEST_F(GalleryTest, ItemsTakeTheirUrlTokenAndLocalFileByTheMessage) {
  a->open(chat);
  Gallery& g = makeGallery(false);
  const QString mineLocal = trusted.path() + "/files/mine.png";
  const QString outside = temp.path() + "/elsewhere.png";
  // Both files really exist, so the outside one is turned down for its place and not because it is
  // missing.
  for (const QString& p : {mineLocal, outside}) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png");
  }
  const QString own = fileUrl("7");
  struct Case {
    const char* name;
    Message message;
    // nullopt means that the message gives no gallery item, and the remaining columns are then not
    // looked at.
    std::optional<QString> url;
    bool video;
    std::optional<QString> token;
    // Images carry "image_", the message id and the URL in use. Videos have no tag.
    std::optional<QString> heroTag;
  };
  const std::vector<Case> cases = {
      {"an image on our server gets the token", withMeta(1, MessageType::image, Json{{"file", {{"url", toStd(own)}}}}),
       own, false, QString("T0K"), "image_1_" + own},
      {"a foreign host never does",
       withMeta(2, MessageType::image, Json{{"file_url", "https://cdn.example/api/v1/files/9/download"}}),
       QString("https://cdn.example/api/v1/files/9/download"), false, std::nullopt,
       QString("image_2_https://cdn.example/api/v1/files/9/download")},
      {"an encrypted image is left out",
       withMeta(3, MessageType::image, Json{{"file", {{"url", toStd(own)}, {"encrypted_payload", true}}}}),
       std::nullopt, false, std::nullopt, std::nullopt},
      {"an encrypted video is in, without a tag",
       withMeta(4, MessageType::video, Json{{"file", {{"url", toStd(own)}, {"encrypted_payload", "true"}}}}), own, true,
       QString("T0K"), std::nullopt},
      {"a file named clip.MOV is a video",
       withMeta(5, MessageType::file,
                Json{{"file", {{"url", toStd(own)}, {"mime", "application/octet-stream"}, {"name", "clip.MOV"}}}}),
       own, true, QString("T0K"), std::nullopt},
      {"a plain document is no gallery item",
       withMeta(6, MessageType::file, Json{{"file", {{"url", toStd(own)}, {"mime", "application/pdf"}}}}), std::nullopt,
       false, std::nullopt, std::nullopt},
      {"an own local copy inside the program's folders",
       withMeta(8, MessageType::image, Json{{"file", {{"url", toStd(own)}, {"local_path", toStd(mineLocal)}}}}, true),
       mineLocal, false, std::nullopt, "image_8_" + mineLocal},
      {"another sender's local path is not read",
       withMeta(9, MessageType::image, Json{{"file", {{"url", toStd(own)}, {"local_path", toStd(mineLocal)}}}}), own,
       false, QString("T0K"), "image_9_" + own},
      {"an own path outside the program's folders is not read",
       withMeta(10, MessageType::image, Json{{"file", {{"url", toStd(own)}, {"local_path", toStd(outside)}}}}, true),
       own, false, QString("T0K"), "image_10_" + own},
      {"a file URL of another sender is not read",
       withMeta(11, MessageType::image, Json{{"file_url", toStd("file://" + mineLocal)}}), std::nullopt, false,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<MediaGalleryItem> item = g.buildMediaGalleryItem(c.message);
    // The one row that does not follow the table: an item is expected although its URL column is
    // empty, and it only has to differ from the local path. The name is turned into a std::string
    // so that the text is compared and not the pointer.
    if (c.name == std::string("a file URL of another sender is not read")) {
      ASSERT_TRUE(item);
      EXPECT_NE(item->url, mineLocal);
      continue;
    }
    ASSERT_EQ(item.has_value(), c.url.has_value());
    if (!item) continue;
    EXPECT_EQ(item->url, *c.url);
    EXPECT_EQ(item->isVideo, c.video);
    EXPECT_EQ(item->authToken, c.token);
    EXPECT_EQ(item->heroTag, c.heroTag);
    EXPECT_EQ(item->messageId, c.message.id);
  }
}

// The tapped item is looked up among the chat's items by its URL and by whether it is a video, so
// "img1" opens at index 1 of three.
TEST_F(GalleryTest, TheGalleryOpensAtTheTappedItemAndNotForAnUnknownOne) {
  const auto ids = storeImages(b->slot, 3);
  a->openAndStart(chat);
  Gallery& g = makeGallery();
  ASSERT_EQ(g.buildChatMediaGallery().size(), 3u);
  MediaGalleryItem tapped;
  tapped.url = fileUrl("img1");
  g.openChatMediaGallery(row(ids[1]), tapped);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].initialIndex, 1);
  EXPECT_EQ(shown[0].items[0].caption, QString("фото 0"));
  // The same URL marked as a video matches no item. Nothing is presented and the count stays at
  // one.
  tapped.isVideo = true;
  g.openChatMediaGallery(row(ids[1]), tapped);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(GalleryTest, AlbumClicksStartToggleAndExtendTheSelection) {
  const auto ids = storeImages(b->slot, 4);
  a->openAndStart(chat);
  Gallery& g = makeGallery();
  // The index is read from the list as it stands now, because the selection works by position.
  auto image = [&](int64_t id) { return AlbumImage{fileUrl("x"), id, indexOf(id), false, Json()}; };
  // Outside selection mode a secondary click starts it with that image's message.
  g.albumSelect(image(ids[1]), false);
  EXPECT_TRUE(a->controller->isSelectionMode());
  EXPECT_EQ(a->controller->selectedCount(), 1);
  // Shift with an anchor: the range from it.
  g.albumSelect(image(ids[3]), true);
  EXPECT_EQ(a->controller->selectedCount(), 3);
  // A plain tap toggles.
  g.albumSelect(image(ids[2]), false);
  EXPECT_EQ(a->controller->selectedCount(), 2);
  EXPECT_FALSE(a->controller->isMessageSelected(row(ids[2])));
  // An image whose index is outside the list does nothing.
  g.albumSelect(AlbumImage{fileUrl("x"), 0, 99, false, Json()}, false);
  EXPECT_EQ(a->controller->selectedCount(), 2);
}

// The viewer needs files, so each decrypted image is written to one that only its owner can read
// and that lives no longer than the viewer.
TEST_F(GalleryTest, EncryptedAlbumImagesArePrivateCopiesGoneWhenTheViewerCloses) {
  const auto ids = storeImages(b->slot, 2);
  a->openAndStart(chat);
  Gallery& g = makeGallery();
  const Json key{{"nonce", "n"}, {"mac", "m"}, {"encrypted_keys", {{"1:d", "k"}}}};
  // Two name cases. The slash in "a/b.jpg" must not lead into another folder and becomes an
  // underscore, while "photo" has no extension and gives way to a name made from the message id.
  Json named = key;
  named["name"] = "a/b.jpg";
  Json bare = key;
  bare["name"] = "photo";
  const std::vector<AlbumImage> album = {{fileUrl("e0"), ids[0], indexOf(ids[0]), true, named},
                                         {fileUrl("e1"), ids[1], indexOf(ids[1]), true, bare}};
  // Index 5 is outside an album of two. Nothing is presented, and the loader list checked further
  // down shows that the loader did not start either.
  g.albumOpen(album, 5);
  EXPECT_TRUE(shown.empty());
  g.albumOpen(album, 1);
  // Opening decrypts in the background, so the presentation arrives only after events have run.
  ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }));
  EXPECT_EQ(loader, (QList<bool>{true, false}));
  // The whole album is decrypted, in album order, although the second image was the one tapped.
  EXPECT_EQ(loads, (QStringList{fileUrl("e0"), fileUrl("e1")}));
  const Gallery::Presentation& p = shown[0];
  EXPECT_EQ(p.initialIndex, 1);
  ASSERT_EQ(p.items.size(), 2u);
  const QString dir = temp.path() + "/private/";
  // The name is built from the chat id, a part the test does not fix, the position in the album
  // and the cleaned file name.
  EXPECT_TRUE(p.items[0].url.startsWith(dir + QString("tamrix_enc_%1_").arg(chat)));
  EXPECT_TRUE(p.items[0].url.endsWith("_0_a_b.jpg")) << p.items[0].url.toStdString();
  EXPECT_TRUE(p.items[1].url.endsWith(QString("_1_encrypted-image-%1.png").arg(ids[1])));
  EXPECT_EQ(p.items[1].caption, QString("фото 1"));
  for (const MediaGalleryItem& item : p.items) {
    EXPECT_EQ(modeOf(item.url), 0600u);
    QFile f(item.url);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("decrypted "));
  }
  // p still refers to the recorded presentation, so its paths can be checked after the files are
  // gone.
  g.viewerClosed();
  for (const MediaGalleryItem& item : p.items) EXPECT_FALSE(QFile::exists(item.url));

  // One image without its key material fails the whole album; the loader goes once.
  loader.clear();
  std::vector<AlbumImage> broken = album;
  // The file info is shared and constant, so the test copies it, removes the nonce and puts in a
  // new pointer. The first album keeps its own data.
  Json withoutNonce = broken[1].info();
  withoutNonce.erase("nonce");
  broken[1].fileInfo = std::make_shared<const Json>(std::move(withoutNonce));
  runTask(g.openEncryptedAlbumImageFullscreen(broken, 0));
  // The count is still one from the first opening: the good first image is not shown alone.
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(loader, (QList<bool>{true, false}));
  EXPECT_EQ(takeToasts(),
            QStringList{"Не удалось открыть зашифрованное изображение: Недостаточно данных для расшифровки"});
}

TEST_F(GalleryTest, ShowInChatClosesTheViewerAndJumpsAfterItsPause) {
  const auto ids = storeImages(b->slot, 2);
  a->openAndStart(chat);
  Gallery& g = makeGallery();
  // The call runs until its pause on the test's clock and is not awaited, since waiting would hang
  // until that clock moves. By now the viewer is closed but nothing is highlighted.
  auto showing = g.showGalleryItemInChat(itemFor(ids[0]));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(state->highlightedMessageKey());
  // Waits until the pause has been armed before moving the clock, otherwise the step could be
  // spent too early.
  ASSERT_TRUE(advanceWhenArmed(clock, Gallery::kShowInChatDelay));
  ASSERT_TRUE(waitUntil([&] { return state->highlightedMessageKey().has_value(); }));
  EXPECT_EQ(*state->highlightedMessageKey(), QString::number(ids[0]));
}

// One answer covers a mixed choice, and the scope is then worked out for each message by who sent
// it.
TEST_F(GalleryTest, DeletingMixedItemsDeletesOwnForEveryoneAndOthersForMe) {
  const auto theirs = storeImages(b->slot, 2);
  // Starting at minute 5 puts the own image after the two from the other member.
  const auto mine = storeImages(a->slot, 1, 5);
  a->openAndStart(chat);
  Gallery& g = makeGallery();
  scopeAnswer = ConversationSelection::kMixed;
  runTask(g.deleteGalleryItems({itemFor(theirs[0]), itemFor(mine[0]), itemFor(theirs[1])}));
  ASSERT_EQ(scopeSheets.size(), 1u);
  EXPECT_EQ(scopeSheets[0].title, "Удалить 3 сообщений?");
  EXPECT_EQ(takeToasts(), QStringList{"Удалено 3 сообщений"});
  const FakeChatServer::Chat* stored = chats.chat(chat);
  // The own one is gone for every member; the others only for A.
  EXPECT_EQ(stored->messages.size(), 2u);
  const auto hidden = stored->hiddenFor.find(a->slot);
  ASSERT_NE(hidden, stored->hiddenFor.end());
  EXPECT_EQ(hidden->second.size(), 2u);
  // The other member must not have anything hidden, since those two deletions concern one account
  // only.
  EXPECT_EQ(stored->hiddenFor.count(b->slot), 0u);

  // An id that is not in the chat leaves nothing to delete, and that is reported instead of being
  // passed over.
  runTask(g.deleteGalleryItems({itemFor(424242)}));
  EXPECT_EQ(takeToasts(), QStringList{"Не удалось найти сообщения для удаления"});
}

// A failure on one item does not stop the rest, but the summary then reports the error and not a
// success.
TEST_F(GalleryTest, ForwardingSeveralItemsReportsTheFirstFailure) {
  const auto ids = storeImages(b->slot, 2);
  const Json created = runTask(
      a->api->post(QStringLiteral("/chat"),
                   Json{{"type", "group"}, {"title", "другой"}, {"member_slot_ids", Json::array({toStd(b->slot)})}}));
  // The new chat's id may come inside a chat object or at the top level of the reply, so both
  // forms are read.
  const Json& idField = created.contains("chat") ? created["chat"]["id"] : created["id"];
  ASSERT_TRUE(idField.is_number_integer()) << created.dump();
  const int64_t other = idField.get<int64_t>();
  a->openAndStart(chat);
  Gallery& g = makeGallery();
  target = other;
  // The path names the message by its uuid and not by its numeric id, so only the first image's
  // request gets the error.
  const QString firstPath = QStringLiteral("/chat/%1/messages/%2/forward").arg(chat).arg(row(ids[0]).uuid.value_or(""));
  chats.script("POST", firstPath, FakeChatServer::Scripted{500, 0, QStringLiteral("сломано")});
  runTask(g.forwardGalleryItems({itemFor(ids[0]), itemFor(ids[1])}));
  const QStringList first = takeToasts();
  // Just the progress and the error: a success toast here would hide that one item was lost.
  ASSERT_EQ(first.size(), 2);
  EXPECT_EQ(first[0], "Пересылка 2 сообщений...");
  EXPECT_TRUE(first[1].startsWith("Ошибка пересылки: ")) << first[1].toStdString();
  // The second went through all the same.
  EXPECT_EQ(chats.chat(other)->messages.size(), 1u);

  // The scripted error has been used up, so the same two items now both go through.
  runTask(g.forwardGalleryItems({itemFor(ids[0]), itemFor(ids[1])}));
  EXPECT_EQ(takeToasts(), (QStringList{"Пересылка 2 сообщений...", "Переслано 2 сообщений"}));
  runTask(g.forwardGalleryItems({}));
  EXPECT_EQ(takeToasts(), QStringList{"Не удалось найти сообщения для пересылки"});
}

// The album's loader over the real caches and the loopback file server: decrypted for this
// device once, then served from the decrypted-media cache.
class EncryptedAlbumLoader : public ConversationTest {
protected:
  void SetUp() override {
    // Set before the base fixture starts, as in the gallery fixture, and put back at the end of
    // TearDown.
    ApiConfig::configure(mediaLoopbackHosts());
    ConversationTest::SetUp();
    files.install(service);
    store = platform::BoxStore::open(scratch.file("hive"));
    prefs = platform::Preferences::open(scratch.file("prefs"));
    activeSlot = std::make_unique<ActiveSlot>(*prefs, secure, hostChannel);
    media = std::make_unique<MediaCacheService>(scratch.file("support"), store.get(), cacheClock);
    // The cache learns where to find the account and the default server before it is initialised
    // below.
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(service.baseUrl());
    // The account's slot becomes active before the cache initialises, so the source handed to it
    // already has an answer.
    runTask(activeSlot->setActive(a->slot));
    runTask(media->initialize([] { return std::optional<QString>(); }));
    decrypted = std::make_unique<DecryptedMediaCacheService>(scratch.file("support"), cacheClock);
    // Uses the same slot as the media cache, so both caches work for one account.
    decrypted->setSlot(a->slot);
  }
  void TearDown() override {
    // Holds plain pointers to the store and the active slot, so it goes while both are still
    // there.
    media.reset();
    ConversationTest::TearDown();
    ApiConfig::configure(ServerHostSettings{});
  }
  // Makes a full set on each call, so the missing-port test can blank one entry without touching
  // other tests. The caches are passed as plain pointers that the fixture owns.
  Gallery::EncryptedImageServices imageServices() {
    Gallery::EncryptedImageServices services;
    services.media = media.get();
    services.decrypted = decrypted.get();
    const QString token = auth.issueAccessToken(a->slot);
    services.token = [token] { return std::optional<QString>(token); };
    // The callback copies these two pointers and not the fixture, so the account must outlive each
    // loader made from them.
    UnifiedDecryptService* decrypt = a->decrypt.get();
    CurrentIdentity* identity = &a->identity;
    services.decrypt = [decrypt, identity](QByteArray bytes, Json keys, Json meta, QString mac, QString nonce) {
      return decrypt->decryptFileAttachment(*identity, std::move(bytes), std::move(keys), std::move(meta),
                                            std::move(mac), std::move(nonce));
    };
    return services;
  }
  Gallery::EncryptedImageLoader loader() { return Gallery::encryptedImageLoader(imageServices()); }
  // Returns the message of the expected exception type, and a fixed text if nothing was thrown, so
  // the comparison fails with readable output. Exceptions of other types are not caught here.
  static QString failureOf(QCoro::Task<QByteArray> task) {
    try {
      runTask(std::move(task));
    } catch (const AppException& e) {
      return e.message();
    }
    return QStringLiteral("no failure");
  }

  TempDir scratch;
  FakeFileServer files{auth};
  ManualClock cacheClock;
  // Declared before the storage service that is built on it. Members are destroyed in reverse, so
  // each one goes before those it uses.
  platform::MemorySecureStore secureMemory;
  SecureStorageService secure{secureMemory};
  platform::HostChannel hostChannel;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ActiveSlot> activeSlot;
  std::unique_ptr<MediaCacheService> media;
  std::unique_ptr<DecryptedMediaCacheService> decrypted;
};

TEST_F(EncryptedAlbumLoader, RefusesToBeMadeWithoutTheDecryptedMediaCache) {
  using Services = Gallery::EncryptedImageServices;
  // Blanks one port in an otherwise full set. The refusal has to come when the loader is made, not
  // when the first image is opened.
  expectEachMissingPortNamed<Services>(
      {{"decrypted", [](Services& s) { s.decrypted = nullptr; }}}, [this] { return imageServices(); },
      [](Services services) { Gallery::encryptedImageLoader(std::move(services)); });
}

// Runs the whole path: encrypt for the members, upload the encrypted bytes, then download and
// decrypt them through the loader.
TEST_F(EncryptedAlbumLoader, DecryptsOnceForThisDeviceAndNamesWhatIsMissing) {
  const QByteArray picture("\x89PNG картинка");
  // The sender is among the members too, so the file keys also cover the account that will open
  // it.
  const Json members = Json::array({Json{{"user_id", a->userId}}, Json{{"user_id", b->userId}}});
  const std::optional<Json> sealed =
      runTask(a->messages->encryptFileForSending(picture, members, a->identity, *a->api));
  ASSERT_TRUE(sealed);
  // The encrypted bytes come as Base64 text, while the server must hold the raw bytes that a
  // download returns.
  const QString id = files.addFile(
      a->slot, QByteArray::fromBase64(QByteArray::fromStdString((*sealed)["encrypted_bytes"])), "photo.png");
  const QString url = service.baseUrl() + "/api/v1/files/" + id + "/download";
  Json info{{"id", toStd(id)},
            {"nonce", (*sealed)["nonce"]},
            {"mac", (*sealed)["mac"]},
            {"encrypted_keys", (*sealed)["encrypted_keys"]}};
  // Copied only when the encryption produced it, so the loader is not handed a null in its place.
  if (sealed->contains("encrypted_keys_meta")) info["encrypted_keys_meta"] = (*sealed)["encrypted_keys_meta"];
  const Gallery::EncryptedImageLoader load = loader();
  EXPECT_EQ(runTask(load(info, url)), picture);
  // Counted after the first load, so the test does not depend on how many requests that one
  // needed.
  const int downloads = files.downloadRequests();
  // From the decrypted-media cache: no second download.
  EXPECT_EQ(runTask(load(info, url)), picture);
  EXPECT_EQ(files.downloadRequests(), downloads);

  // The missing nonce is reported although this file's decrypted bytes were cached by the loads
  // above.
  Json noNonce = info;
  noNonce.erase("nonce");
  EXPECT_EQ(failureOf(load(noNonce, url)), "Недостаточно данных для расшифровки");
  // Both the id and the URL change, so neither can lead to the cached file. Only the start of the
  // message is compared, because the rest depends on the failed request.
  Json gone = info;
  gone["id"] = "file-404";
  EXPECT_TRUE(failureOf(load(gone, service.baseUrl() + "/api/v1/files/file-404/download"))
                  .startsWith("Ошибка загрузки файла: "));
}

}  // namespace

}  // namespace conversation_media_gallery_test
