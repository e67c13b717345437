/*
 * Drives a ProfileController against a loopback HTTP service and checks three things after each
 * step: the requests and data that reached the service, the controller's state, and the toasts
 * shown. The controller reaches the outside through ProfilePorts, which the fixture fills partly
 * with the real sources over the REST client and partly with lambdas that record into its own
 * members. The request log, the toasts and the replaced routes last for a whole test, so steps
 * that count something first clear the log or take the toasts. Tasks are run to their end with
 * runTask, except where two calls have to overlap.
 */
#include "features/profile/controllers/profile_controller.h"

#include "features/profile/controllers/profile_sources.h"
#include "features/profile/data/profile_api.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_profile_server.h"
#include "support/fake_service.h"
#include "support/toast_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using tamrix::AvatarItem;
using tamrix::Json;
using tamrix::ProfileController;
using tamrix::ProfilePorts;
using tamrix::testing::FakeProfileServer;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// One signed-in account on the loopback service's development routes, with the session held
// here as the auth provider would hold it, and the views the screen would open recorded.
class ProfileControllerTest : public ::testing::Test {
protected:
  // The order matters: the client needs the address of the started service, and the access token
  // needs the account to exist. The spaces around the `about` text are deliberate, as a later test
  // expects them trimmed on load.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(temp.isValid());
    routes = tamrix::testing::installDevRoutes(service);
    routes.auth->addAccount(QByteArray(32, 'a'), kSlot);
    routes.auth->account(kSlot)->displayName = QStringLiteral("Анна");
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(kSlot), &clock});
    user = Json{{"display_name", "Анна"}, {"about", "  тихо  "}};
  }

  // Begins with the real sources and then replaces what would touch the session, the screen or the
  // user. Call it again for each controller: remote() builds its calls over the `api` of that
  // moment, and one test swaps `api` halfway.
  ProfilePorts ports() {
    ProfilePorts p = tamrix::ProfileSources::ports({remote(), nullptr, nullptr, nullptr, nullptr});
    p.tempDir = temp.path();
    p.slotId = [this]() -> std::optional<QString> { return slot; };
    p.user = [this]() -> std::optional<Json> { return user; };
    p.updateUser = [this](Json next) -> QCoro::Task<void> {
      user = next;
      co_return;
    };
    // Stands in for the session reading its profile again. The lambda uses its captured `this`
    // after the co_await, so the lambda object has to stay alive until the task has finished.
    p.refreshUserProfile = [this]() -> QCoro::Task<void> {
      ++refreshes;
      auto asking = api->get(QStringLiteral("/auth/me"));
      const Json reply = co_await asking;
      // A reply without `user` leaves the held profile as it was.
      if (reply.contains("user")) user = reply["user"];
    };
    p.fullReset = [this]() -> QCoro::Task<void> {
      ++resets;
      co_return;
    };
    p.navigate = [this](QString location) { navigated << location; };
    p.confirm = [this](QString, QString, QString) -> QCoro::Task<bool> {
      bool yes = answer;
      co_return yes;
    };
    p.card = [this](QString slotId, std::optional<QString>) -> QCoro::Task<QString> {
      // Thrown inside a coroutine, so the error comes out where the task is awaited, not where the
      // port is called.
      if (cardFails) throw std::runtime_error("no key");
      co_return QStringLiteral("tamrix://contact?data=") + slotId;
    };
    p.openPicture = [this](std::optional<QString>, std::optional<QString> url, std::optional<QString>) {
      // A picture without an address is recorded as an empty string, so the number of entries is
      // still the number of openings.
      openedPictures << url.value_or(QString());
    };
    p.openGallery = [this](std::vector<AvatarItem> items, int, std::optional<QString>) {
      openedGalleries.push_back(items);
    };
    return p;
  }

  // Writes a small real image and returns its path. The format is named outright, so the content
  // is PNG whatever the suffix of `name`. The check is EXPECT because gtest's ASSERT macros return
  // without a value and do not compile in a function that returns one.
  QString picture(const QString& name) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QString path = temp.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
  }

  // Fills the account's gallery with `count` entries through the service itself.
  void fill(int count) {
    for (int i = 0; i < count; ++i) {
      const QString url = QStringLiteral("/avatars/old-%1.png").arg(i);
      runTask(api->post(QStringLiteral("/users/me/avatars"), Json{{"avatar_url", tamrix::toStd(url)}}));
    }
    // Drops the POSTs made here, so that writes() and countOf() see only what the controller sends
    // afterwards. It also drops whatever the test had logged before.
    service.clearRequests();
  }

  std::vector<QString> galleryUrls() {
    std::vector<QString> urls;
    for (const auto& avatar : routes.profiles->avatarsOf(kSlot)) urls.push_back(avatar.url);
    return urls;
  }

  // The gallery writes in the order they reached the service.
  QStringList writes() {
    QStringList out;
    for (const auto& request : service.requests()) {
      // The prefix also matches the addresses of single entries, such as a DELETE of one avatar.
      // Reads are left out, so loading the gallery does not disturb the expected order.
      if (request.path.startsWith(QLatin1String("/api/v1/users/me/avatars")) && request.method != "GET")
        out << request.method;
      if (request.path == QLatin1String("/api/v1/files/upload")) out << QStringLiteral("UPLOAD");
    }
    return out;
  }

  // Every toast so far: the queue shows the next one only on a later turn of the event loop.
  QStringList shownToasts() {
    // Waits until no toast is queued or on screen and then takes the list, which leaves it empty.
    // Tests therefore also call this and ignore the result, to keep earlier toasts out of the next
    // check.
    waitUntil([&] {
      toasts.all();
      return toasts.service().waitingCount() == 0 && !toasts.service().current();
    });
    return toasts.take();
  }

  static inline const QString kSlot = QStringLiteral("ANNA01");
  // Declared ahead of the members built with it: members are constructed in this order and
  // destroyed in reverse, so the clock outlives the toast recorder and the client.
  tamrix::ManualClock clock;
  tamrix::testing::ToastRecorder toasts{clock};
  tamrix::testing::FakeService service;
  tamrix::testing::DevRoutes routes;
  QTemporaryDir temp;
  std::unique_ptr<tamrix::ApiService> api;
  // The profile's calls over the REST client of the moment, each kept as long as the test runs.
  std::vector<std::unique_ptr<tamrix::ProfileApi>> remotes;
  // The returned pointer stays good when the vector grows, because only the unique_ptrs move and
  // not the objects they own.
  tamrix::ProfileApi* remote() { return remotes.emplace_back(std::make_unique<tamrix::ProfileApi>(*api)).get(); }
  // The session as the ports report it. Tests change `user` directly to set up a profile, and read
  // it back to see what the controller wrote through updateUser.
  std::optional<QString> slot = kSlot;
  std::optional<Json> user;
  bool answer = true;
  bool cardFails = false;
  int refreshes = 0;
  int resets = 0;
  QStringList navigated;
  QStringList openedPictures;
  std::vector<std::vector<AvatarItem>> openedGalleries;
};

// Each case replaces the last entry of a gallery and ends with as many entries as it began: either
// the new picture took the place of the old, or the old one is still there. What differs is the
// order of the writes, which decides whether a failure can lose the old avatar.
TEST_F(ProfileControllerTest, ReplacingKeepsTheOldAvatarUnlessTheNewOneIsStored) {
  struct Case {
    const char* name;
    // 5 is a full gallery. With 3 there is room to add the new entry first and delete the old one
    // last, so a refusal leaves nothing to undo.
    int gallery;
    bool uploadFails;
    bool refusePost;
    QStringList writes;
    bool oldKept;
    bool newStored;
  };
  const Case cases[] = {
      // A full gallery makes room only after the upload, and takes the old entry back when the new
      // one is refused.
      {"full, stored", 5, false, false, {"UPLOAD", "DELETE", "POST"}, false, true},
      {"full, refused", 5, false, true, {"UPLOAD", "DELETE", "POST", "POST"}, true, false},
      {"full, upload fails", 5, true, false, {}, true, false},
      {"room left", 3, false, false, {"UPLOAD", "POST", "DELETE"}, false, true},
      {"room left, refused", 3, false, true, {"UPLOAD", "POST"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one account, so the entries left by the case before are deleted first.
    for (const auto& avatar : routes.profiles->avatarsOf(kSlot))
      runTask(api->del(QStringLiteral("/users/me/avatars/%1").arg(avatar.id)));
    fill(c.gallery);
    ProfileController controller(ports(), clock);
    const std::vector<AvatarItem> items = runTask(controller.fetchUserAvatars());
    ASSERT_EQ(static_cast<int>(items.size()), c.gallery);
    const AvatarItem old = items.back();
    // The service holds the address as it was posted, for example /avatars/old-4.png when the
    // gallery has 5 entries.
    const QString oldUrl = routes.profiles->avatarsOf(kSlot).back().url;
    // Set only after fill(), whose own POSTs would otherwise use up the refusal. It covers a
    // single add, so in the full gallery the POST of the new entry fails and the next one, which
    // takes the old entry back, succeeds.
    if (c.refusePost) routes.profiles->refuseNextAdd(500);
    // missing.png is never created, so this upload fails before any request goes out, and writes()
    // stays empty.
    const QString file = c.uploadFails ? temp.filePath("missing.png") : picture("new.png");
    shownToasts();

    runTask(controller.replaceAvatar(old, file, c.gallery));

    if (c.uploadFails) {
      EXPECT_EQ(writes(), QStringList{}) << "nothing of the gallery changes before the upload";
    } else {
      EXPECT_EQ(writes().mid(1), c.writes.mid(1));
      EXPECT_EQ(writes().value(0), QStringLiteral("UPLOAD"));
    }
    const std::vector<QString> urls = galleryUrls();
    // The entry taken back carries the address the client read, made absolute.
    const auto kept = std::count_if(urls.begin(), urls.end(), [&](const QString& u) { return u.endsWith(oldUrl); });
    // Exactly one: an old entry that was put back twice would fail here as well.
    EXPECT_EQ(kept == 1, c.oldKept);
    EXPECT_EQ(static_cast<int>(urls.size()), c.gallery);
    const bool storedNew =
        std::any_of(urls.begin(), urls.end(), [](const QString& u) { return u.contains("/files/"); });
    EXPECT_EQ(storedNew, c.newStored);
    const QStringList shown = shownToasts();
    ASSERT_FALSE(shown.isEmpty());
    // The error toast has to appear when the new picture was not stored and must be absent when it
    // was; comparing the two booleans checks both directions.
    EXPECT_EQ(shown.last().startsWith(QStringLiteral("Ошибка замены аватара: ")), !c.newStored)
        << shown.last().toStdString();
    EXPECT_FALSE(controller.state().progress);
    service.clearRequests();
  }
}

TEST_F(ProfileControllerTest, UploadsMarkTheFirstMainFallBackToTheProfileAndNeverOverlap) {
  ProfileController controller(ports(), clock);
  const QString file = picture("first.png");
  // Two uploads at once: the second returns before it sends anything.
  auto first = controller.uploadAvatar(file, true);
  // A QCoro task runs as soon as it is called, up to its first suspension. So `first` is already
  // under way when this second call begins, and the single upload counted below is its own.
  runTask(controller.uploadAvatar(file, false));
  runTask(std::move(first));
  EXPECT_EQ(service.countOf("POST", "/api/v1/files/upload"), 1);
  ASSERT_EQ(routes.profiles->avatarsOf(kSlot).size(), 1u);
  // Keeps the body of the last POST to the gallery; GETs to the same address are skipped.
  Json posted;
  for (const auto& request : service.requestsTo("/api/v1/users/me/avatars"))
    if (request.method == "POST") posted = request.json().value_or(Json());
  EXPECT_EQ(posted.value("is_main", false), true) << "the first avatar is the main one";
  EXPECT_EQ(shownToasts(), QStringList{"Аватар добавлен"});
  EXPECT_TRUE(user->contains("avatar_url"));

  // A full gallery refuses the entry: the picture becomes the profile photo instead.
  fill(4);
  // The gallery now holds 1 + 4 = 5 entries. The upload itself still goes through; only adding the
  // entry is refused, and the address is then sent with a PATCH of the profile.
  runTask(controller.uploadAvatar(file, false));
  EXPECT_EQ(routes.profiles->avatarsOf(kSlot).size(), 5u);
  EXPECT_EQ(service.countOf("PATCH", "/api/v1/crypto-users/me"), 1);
  EXPECT_EQ(shownToasts(), QStringList{"Фото профиля обновлено"});
  // Session and server must hold the same address, character for character.
  EXPECT_EQ(routes.auth->account(kSlot)->avatarUrl, tamrix::toQString((*user)["avatar_url"].get<std::string>()));
}

// `refreshes` counts up over the whole test: 0 after a reply that carries the new address, 1 after
// one that lacks it, 2 after a deletion.
TEST_F(ProfileControllerTest, MainAndDeletionFollowTheServersProfile) {
  fill(2);
  ProfileController controller(ports(), clock);
  const auto items = runTask(controller.fetchUserAvatars());
  ASSERT_EQ(items.size(), 2u);
  runTask(controller.setMainAvatar(*items.back().id));
  EXPECT_EQ(refreshes, 0) << "the reply names the new main picture";
  // The service lists the main entry first, so old-1.png, which was last in the client's list, is
  // now at the front.
  EXPECT_EQ(routes.profiles->avatarsOf(kSlot).front().id, *items.back().id);
  EXPECT_TRUE(tamrix::toQString((*user)["avatar_url"].get<std::string>()).endsWith("old-1.png"));

  // A reply without the address: the profile is read back from the server.
  service.onJson("PATCH", QStringLiteral("/api/v1/users/me/avatars/%1/main").arg(*items.front().id),
                 Json{{"ok", true}});
  runTask(controller.setMainAvatar(*items.front().id));
  EXPECT_EQ(refreshes, 1);

  runTask(controller.deleteAvatar(*items.back().id));
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(routes.profiles->avatarsOf(kSlot).size(), 1u);
  shownToasts();
  // No entry has this id, so the service answers 404, and the toast has to carry that status.
  runTask(controller.deleteAvatar(999));
  const QStringList shown = shownToasts();
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_TRUE(shown.last().startsWith(QStringLiteral("Ошибка удаления аватара: [404]")))
      << shown.join("|").toStdString();
}

// Feeds the controller canned gallery replies: a list with flawed entries, a reply with no list at
// all, and a server error. The first two are read without an error and only the last sets
// galleryError.
TEST_F(ProfileControllerTest, TheGalleryReadsLenientlyAndTheHeaderFallsBackToTheProfilePicture) {
  user = Json{{"display_name", "Анна"}, {"avatar_url", "/avatars/profile.png"}};
  service.onJson("GET", "/api/v1/users/me/avatars",
                 Json{{"avatars", Json::array({Json{{"id", 1}, {"avatar_url", ""}}, Json{{"id", "2"}},
                                               Json{{"id", "3"}, {"avatar_url", "/a/3.png"}, {"is_main", "true"}}})}});
  ProfileController controller(ports(), clock);
  const auto items = runTask(controller.fetchUserAvatars());
  // One of three entries survives: the first has an empty address and the second has none. The
  // third is kept although its id is the string "3", which is read as the number 3.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().id, 3);
  EXPECT_FALSE(items.front().isMain) << "only the JSON value true marks the main entry";

  // Replaces the reply above. A body without `avatars` counts as an empty gallery, which is what
  // brings in the profile picture.
  service.onJson("GET", "/api/v1/users/me/avatars", Json{{"ok", true}});
  // Takes the profile picture from the session into the state; headerItems() can fall back to it
  // once the gallery turns out empty.
  controller.loadUserData();
  runTask(controller.reloadGallery());
  EXPECT_FALSE(controller.state().galleryError);
  const auto header = controller.headerItems();
  ASSERT_EQ(header.size(), 1u);
  EXPECT_TRUE(header.front().isMain);
  // The profile holds a relative address; the header gives it with the service's base address in
  // front.
  EXPECT_EQ(header.front().url, service.baseUrl() + "/avatars/profile.png");
  // With only the profile picture to show, the single-picture view opens and not the gallery.
  runTask(controller.viewAvatar());
  EXPECT_EQ(openedPictures, QStringList{service.baseUrl() + "/avatars/profile.png"});
  EXPECT_TRUE(openedGalleries.empty());

  service.onJson("GET", "/api/v1/users/me/avatars", Json{{"detail", "boom"}}, 500);
  runTask(controller.reloadGallery());
  EXPECT_TRUE(controller.state().galleryError);
  EXPECT_TRUE(shownToasts().isEmpty()) << "a failed load shows its row, not a toast";
}

// Goes through a save, three drops and a failed save on one controller, so each part starts from
// the state the one before left. The name saved first is still expected in the request that the
// dropped picture causes.
TEST_F(ProfileControllerTest, SavingAndDroppingWriteTheProfileTheServerReadsBack) {
  ProfileController controller(ports(), clock);
  controller.loadUserData();
  EXPECT_EQ(controller.aboutText(), "тихо");
  controller.editName(QStringLiteral("  Анна К. "));
  // 200 characters go in and 160 are kept. The cut happens while editing, so the draft already has
  // the length that is saved.
  controller.editAbout(QString(200, QLatin1Char('x')));
  EXPECT_EQ(controller.aboutText().size(), 160);
  EXPECT_TRUE(controller.state().hasChanges);
  runTask(controller.saveProfile());
  EXPECT_FALSE(controller.state().hasChanges);
  // The spaces typed around the name are gone by the time it reaches the server.
  EXPECT_EQ(routes.auth->account(kSlot)->displayName, "Анна К.");
  EXPECT_EQ(routes.auth->account(kSlot)->about, QString(160, QLatin1Char('x')));
  EXPECT_EQ(shownToasts(), QStringList{"Профиль обновлён"});

  // Drops: a folder and a text file are refused without a request; a picture given as a file URL
  // with an escaped space is uploaded and sent with the profile.
  QDir(temp.path()).mkdir("folder");
  QFile text(temp.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("hello");
  text.close();
  runTask(controller.handleDrop(temp.filePath("folder")));
  runTask(controller.handleDrop(temp.filePath("notes.txt")));
  EXPECT_EQ(shownToasts().join("|").toStdString(),
            "Можно перетащить только файл изображения|Поддерживаются только изображения");
  // The space in the name and the upper-case suffix are both part of the test: the path has to be
  // unescaped and the suffix must not be taken for a foreign type.
  const QString spaced = picture("my photo.PNG");
  service.clearRequests();
  runTask(controller.handleDrop(QStringLiteral("file://") + QString(spaced).replace(" ", "%20")));
  EXPECT_EQ(service.countOf("POST", "/api/v1/files/upload"), 1);
  // The drop saves at once and sends the profile fields along with the picture, not the picture
  // alone.
  const Json body = *service.requestsTo("/api/v1/crypto-users/me").back().json();
  EXPECT_TRUE(body.contains("avatar_url"));
  EXPECT_EQ(body.value("display_name", std::string()), "Анна К.");
  // The draft is cleared after a successful save, so a later save does not upload the same file
  // again.
  EXPECT_FALSE(controller.state().draftAvatarFile);
  EXPECT_FALSE(routes.auth->account(kSlot)->avatarUrl.isEmpty());

  EXPECT_EQ(shownToasts(), QStringList{"Профиль обновлён"});

  // A failed save keeps the edit and the draft so that Save stays offered.
  service.onJson("PATCH", "/api/v1/crypto-users/me", Json{{"detail", "nope"}}, 400);
  controller.editName(QStringLiteral("Другая"));
  runTask(controller.saveProfile());
  EXPECT_TRUE(controller.state().hasChanges);
  EXPECT_FALSE(controller.state().saving);
  EXPECT_TRUE(shownToasts().value(0).startsWith(QStringLiteral("Не удалось сохранить: [400]")));
}

// The cleanup request decides what follows. If it succeeds, no DELETE is sent; on 503 the account
// is deleted with a DELETE; on 400 nothing more happens. The local reset and the move to
// onboarding come only after one of the first two.
TEST_F(ProfileControllerTest, DeletionCleansUpFirstAndDeletesOutrightOnlyAfterA503) {
  struct Case {
    const char* name;
    int cleanupStatus;  // 0: the service's own route
    int deletes;
    int resets;
  };
  // The case with the service's own route has to come first, because onJson replaces that route
  // for the rest of the test.
  const Case cases[] = {{"cleaned up", 0, 0, 1}, {"clean-up unavailable", 503, 1, 1}, {"clean-up refused", 400, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that went through has removed the account. The next one needs it again, together with
    // a client that has a new token, and ports() must be called after this so that the controller
    // uses that client.
    if (!routes.auth->account(kSlot)) {
      routes.auth->addAccount(QByteArray(32, 'a'), kSlot);
      api = std::make_unique<tamrix::ApiService>(
          tamrix::ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(kSlot), &clock});
    }
    if (c.cleanupStatus)
      service.onJson("POST", "/api/v1/account/slot/delete-cleanup", Json{{"detail", "later"}}, c.cleanupStatus);
    service.clearRequests();
    resets = 0;
    navigated.clear();
    shownToasts();
    ProfileController controller(ports(), clock);
    runTask(controller.deleteAccount());
    EXPECT_EQ(service.countOf("DELETE", "/api/v1/crypto-users/me"), c.deletes);
    EXPECT_EQ(resets, c.resets);
    EXPECT_EQ(navigated, c.resets ? QStringList{"/onboarding"} : QStringList{});
    // Staying busy goes with a reset; after a refusal the state is free again, so the user can
    // retry.
    EXPECT_EQ(controller.state().saving, c.resets == 1) << "a deletion that goes on to onboarding stays busy";
    if (!c.resets) {
      EXPECT_TRUE(shownToasts().last().startsWith(QStringLiteral("Ошибка удаления: [400]")));
    }
  }
  // One entry for three cases: the canned 503 and 400 replies answer in place of the service's
  // route, which is where the reason is recorded.
  EXPECT_EQ(routes.profiles->cleanupReasons(), std::vector<QString>{"self_delete"});
}

// The rule under test is the order: the new public key goes to the server first and the pair is
// stored only after that succeeded. Storing first would leave the device, after a refusal, with a
// key the server does not publish.
TEST_F(ProfileControllerTest, NewKeysAreStoredOnlyOnceTheServerTookThem) {
  // The slot's key store as the program keeps it, with the pair in use before.
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService secure{memory};
  tamrix::SecureStorageE2eSecretStore secrets{secure};
  tamrix::KeyCacheScope scope;
  auto prefs = tamrix::platform::Preferences::open(temp.filePath(QStringLiteral("prefs")));
  auto encryption = std::make_shared<tamrix::EncryptionService>(scope, secrets, prefs.get(), clock);
  // Generating and saving are separate steps, so a pair can exist without being the one in use.
  // These saves make this pair the one in use.
  const QMap<QString, QString> old = runTask(encryption->generateRSAKeyPair());
  runTask(encryption->savePrivateKey(old.value("privateKey")));
  runTask(encryption->savePublicKey(old.value("publicKey")));
  // Takes only the three key ports from the real sources and leaves the fixture's recording ports
  // for everything else.
  auto keyPorts = [&] {
    ProfilePorts p = ports();
    const ProfilePorts keys = tamrix::ProfileSources::ports({remote(), nullptr, nullptr, nullptr, nullptr, encryption});
    p.newKeyPair = keys.newKeyPair;
    p.storeKeyPair = keys.storeKeyPair;
    p.ownKeyPair = keys.ownKeyPair;
    return p;
  };

  struct Case {
    const char* name;
    std::optional<int> refused;  // the status the server answers the key with, none: taken
  };
  // Taken first: the refusals replace the service's route.
  const Case cases[] = {{"taken", std::nullopt}, {"forbidden", 403}, {"refused", 422}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read again for each case, because the "taken" case changes the stored pair that the later
    // ones have to find untouched.
    const std::optional<QString> before = runTask(encryption->getPublicKey());
    const std::optional<QString> beforePrivate = runTask(encryption->getPrivateKey());
    if (c.refused) service.onJson("POST", "/api/v1/encryption/keys", Json{{"detail", "Нет"}}, *c.refused);
    ProfileController controller(keyPorts(), clock);
    runTask(controller.regenerateKeys());
    EXPECT_FALSE(controller.state().saving);
    const QStringList shown = shownToasts();
    // Exactly one toast: a success message next to the error, or the reverse, would fail here.
    ASSERT_EQ(shown.size(), 1);
    if (c.refused) {
      EXPECT_EQ(runTask(encryption->getPublicKey()), before) << "the pair in use stays";
      EXPECT_EQ(runTask(encryption->getPrivateKey()), beforePrivate);
      EXPECT_TRUE(shown[0].startsWith("Ошибка: ")) << shown[0].toStdString();
      EXPECT_TRUE(shown[0].endsWith("Ключи не изменены: используются прежние")) << shown[0].toStdString();
    } else {
      const std::optional<QString> now = runTask(encryption->getPublicKey());
      ASSERT_TRUE(now);
      EXPECT_NE(now, before);
      EXPECT_EQ(routes.contacts->publishedKeyOf(kSlot), *now) << "the server knows the key that is stored";
      EXPECT_EQ(shown[0], "Ключи перегенерированы");
    }
  }
}

// The slot's key store in memory, refusing writes the test names from the moment it is armed.
class RefusingKeyStore final : public tamrix::platform::SecureStore {
public:
  // Keeps a reference and does not own the store, so `memory` has to outlive this object.
  explicit RefusingKeyStore(tamrix::platform::MemorySecureStore& memory) : _memory(memory) {}
  QCoro::Task<tamrix::platform::SecureReadResult> read(QString service, QString account) override {
    return _memory.read(service, account);
  }
  QCoro::Task<tamrix::platform::SecureWriteResult> write(QString service, QString account, QString value) override {
    // `refuses` is tested before the call because calling an empty std::function throws; while it
    // is empty, nothing is refused. The failure is set up right before the write is passed on, so
    // it is this write that fails.
    if (refuses && refuses(account))
      _memory.injectFailure(tamrix::platform::MemorySecureStore::Operation::write, {4, "Access denied"});
    return _memory.write(service, account, value);
  }
  QCoro::Task<tamrix::platform::SecureWriteResult> remove(QString service, QString account) override {
    return _memory.remove(service, account);
  }
  bool canListAccounts() const override { return _memory.canListAccounts(); }
  QCoro::Task<tamrix::platform::SecureListResult> accounts(QString service) override {
    return _memory.accounts(service);
  }
  std::function<bool(const QString& account)> refuses;

private:
  tamrix::platform::MemorySecureStore& _memory;
};

// The server took the new public key, then the device's store will not keep the new private one:
// contacts must not go on encrypting to a key whose private half is nowhere. The pair in use stays
// stored, the server gets its public key back, and the toast says so.
TEST_F(ProfileControllerTest, ANewPairTheStoreRefusesAfterTheServerTookItGivesTheServerTheOldKeyBack) {
  struct Case {
    const char* name;
    std::function<bool(const QString&)> refuses;
  };
  const Case cases[] = {
      {"every write", [](const QString&) { return true; }},
      {"the private key alone", [](const QString& item) { return item == "rsa_private_key_v1"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamrix::platform::MemorySecureStore memory;
    // Each object here is built on the one before it, and locals are destroyed in reverse, so none
    // outlives what it refers to.
    RefusingKeyStore store{memory};
    tamrix::SecureStorageService secure{store};
    tamrix::SecureStorageE2eSecretStore secrets{secure};
    tamrix::KeyCacheScope scope;
    // A preferences path of its own for each case, keys0 and keys1, so the second does not start
    // with what the first one stored.
    auto prefs = tamrix::platform::Preferences::open(temp.filePath(QStringLiteral("keys%1").arg(n++)));
    auto encryption = std::make_shared<tamrix::EncryptionService>(scope, secrets, prefs.get(), clock);
    const QMap<QString, QString> old = runTask(encryption->generateRSAKeyPair());
    runTask(encryption->savePrivateKey(old.value("privateKey")));
    runTask(encryption->savePublicKey(old.value("publicKey")));
    const std::optional<QString> oldPublic = runTask(encryption->getPublicKey());
    ASSERT_TRUE(oldPublic);
    ProfilePorts p = ports();
    const ProfilePorts keys = tamrix::ProfileSources::ports({remote(), nullptr, nullptr, nullptr, nullptr, encryption});
    p.newKeyPair = keys.newKeyPair;
    p.storeKeyPair = keys.storeKeyPair;
    p.ownKeyPair = keys.ownKeyPair;
    // The log is not cleared between the cases, so the requests are counted from here.
    const int posts = service.countOf("POST", "/api/v1/encryption/keys");
    // Armed only now: the old pair had to be stored first, and a refusal during that setup would
    // leave nothing to fall back on.
    store.refuses = c.refuses;
    ProfileController controller(p, clock);
    runTask(controller.regenerateKeys());
    // Disarmed before the checks, so that they look at what was kept and no longer at a store that
    // refuses.
    store.refuses = nullptr;

    EXPECT_FALSE(controller.state().saving);
    EXPECT_EQ(service.countOf("POST", "/api/v1/encryption/keys"), posts + 2) << "the new key, then the old again";
    EXPECT_EQ(runTask(encryption->getPrivateKey()), old.value("privateKey")) << "the pair in use stays stored";
    // What contacts encrypt to next is the key whose private half this device holds.
    EXPECT_EQ(routes.contacts->publishedKeyOf(kSlot), runTask(encryption->getPublicKey()));
    // The comparison above would also hold if both sides had moved to the new key; this one ties
    // them to the old key.
    EXPECT_EQ(routes.contacts->publishedKeyOf(kSlot), *oldPublic);
    const QStringList shown = shownToasts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Ошибка: ")) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith("Ключи не изменены: используются прежние")) << shown[0].toStdString();
  }
}

TEST_F(ProfileControllerTest, QrSharesOnceAtATimeAndCarryOnlyARealDisplayName) {
  // Only `name` is set, not `display_name`, so the first shared text must come without a name
  // line.
  user = Json{{"name", "anna"}};
  QStringList texts;
  QStringList files;
  ProfilePorts p = ports();
  p.shareText = [&](QString text) { texts << text; };
  // Records the share before it suspends, so `files` and `texts` show it while it is still open.
  p.shareFile = [&](QString file, QString text) -> QCoro::Task<bool> {
    files << file;
    texts << text;
    // The share stays open until the test clock moves on.
    auto waiting = clock.sleep(1s);
    co_await waiting;
    co_return true;
  };
  p.copyText = [&](QString text) { texts << text; };
  ProfileController controller(p, clock);
  // While the card is being built only a warning shows.
  runTask(controller.shareQrAsImage([] { return QByteArray("png"); }));
  EXPECT_EQ(shownToasts(), QStringList{"QR-код еще готовится, попробуйте через пару секунд"});

  runTask(controller.generateQrData());
  EXPECT_EQ(controller.state().qrData, "tamrix://contact?data=ANNA01");
  auto first = controller.shareQrAsImage([] { return QByteArray("png"); });
  // Made while the first share is still under way, so it has to return without a second file; the
  // count below proves it.
  runTask(controller.shareQrAsImage([] { return QByteArray("png"); }));
  // The clock may move only once the share is asleep on it. Moved earlier, the sleep would start
  // from the later time and still have its full second to wait.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 1s));
  runTask(std::move(first));
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(QFileInfo(files.front()).fileName().startsWith("tamrix-qr-ANNA01-"));
  EXPECT_EQ(QFileInfo(files.front()).path(), temp.path());
  // One entry also shows that the overlapping share left no text behind.
  EXPECT_EQ(texts, QStringList{"Мой QR в Tamrix\nID: ANNA01"}) << "`name` alone gives no name line";

  // Nothing rendered: the text share.
  texts.clear();
  user = Json{{"display_name", "Анна"}};
  // Empty image bytes mean that nothing can be written to a file, so the text port is used, with a
  // different wording and the display name as its last line.
  runTask(controller.shareQrAsImage([] { return QByteArray(); }));
  EXPECT_EQ(texts, QStringList{"Добавь меня в Tamrix!\nМой ID: ANNA01\nИмя: Анна"});

  // A card that cannot be built leaves the slot link and the warning.
  cardFails = true;
  runTask(controller.generateQrData());
  // The fallback link holds the slot id alone, and qrMissingKey tells the screen to warn about it.
  EXPECT_EQ(controller.state().qrData, "tamrix://contact/ANNA01");
  EXPECT_TRUE(controller.state().qrMissingKey);

  // The copied mark clears two seconds after the last copy.
  controller.copySlotId();
  clock.advance(1500ms);
  // Copying again restarts the two seconds. At the next check 3000 ms have passed since the first
  // copy but 1500 since the second, so the mark is still set; 600 more make 2100 and clear it. A
  // timer left over from the first copy would have cleared it too soon.
  controller.copySlotId();
  clock.advance(1500ms);
  EXPECT_TRUE(controller.state().slotIdCopied);
  clock.advance(600ms);
  EXPECT_FALSE(controller.state().slotIdCopied);
}

}  // namespace
