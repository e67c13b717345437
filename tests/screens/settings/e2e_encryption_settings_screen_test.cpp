// The end-to-end key screen over the loopback service and an in-memory secret store; screenshots
// in build/screenshots/.
#include "screens/settings/e2e_encryption_settings_screen.h"

#include "design/glass_theme_host.h"
#include "features/settings/data/encryption_keys_api.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "services/account/device_id_helper.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/contacts_fixture.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/qr_decode.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/qr_code_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace e2e_encryption_settings_screen_test {

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::decodeQr;
using tamrix::testing::runTask;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

namespace {

GlassStyle shotStyle(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// A prepared pair, so the screens do not wait for RSA generation.
QMap<QString, QString> fixedPair() {
  // Built on the first call and shared afterwards, so all tests compare against the same pair. The
  // lambda uses a fixture of its own, which leaves the stores of the calling test untouched.
  static const QMap<QString, QString> pair = [] {
    tamrix::testing::ContactsFixture f;
    EncryptionService encryption(f.keyScope, f.e2eStore, f.prefs.get(), f.clock);
    return runTask(encryption.generateRSAKeyPair());
  }();
  return pair;
}

// Adds the screen and its services to the contacts fixture. The usual order is to store keys and
// contacts, set a scanner if wanted, and then call open(), since the screen loads its state when
// it is opened.
struct ScreenFixture : tamrix::testing::ContactsFixture {
  DeviceIdHelper deviceIds{*prefs,
                           {[] { return QStringLiteral("ThinkPad X1"); }, [] { return QStringLiteral("desk"); }}};
  AppNotificationService toasts{clock};
  // The value itself carries nothing; the member exists for its initializer. It runs right after
  // the toast service is built, so the process-wide pointer is set before any screen can be
  // created.
  bool installed = [this] {
    AppNotificationService::setInstance(&toasts);
    return true;
  }();
  // The body runs before any member is destroyed. The window goes first, while its services are
  // still alive, and then the pointer is cleared before the toast service it points to disappears.
  ~ScreenFixture() {
    host.reset();
    AppNotificationService::setInstance(nullptr);
  }
  EncryptionService encryption{keyScope, e2eStore, prefs.get(), clock};
  ContactKeysService contactKeys{e2eStore};
  std::unique_ptr<GlassThemeHost> host;
  E2EEncryptionSettingsScreen* screen = nullptr;
  // Read by open(), so it must be set before that. Left empty, it stands for a program without a
  // scanner.
  std::function<void(QPointer<QWidget>, std::function<void()>)> scanner;

  // Puts the prepared pair into the store directly, so the screen finds a device that already has
  // keys.
  void withKeys() {
    runTask(encryption.savePrivateKey(fixedPair().value(QStringLiteral("privateKey"))));
    runTask(encryption.savePublicKey(fixedPair().value(QStringLiteral("publicKey"))));
  }
  // Stores two contacts that differ in id and name only: 102 is called Карла and 103 has no name,
  // which lets a test see the text shown in place of a missing one.
  void withContacts() {
    ContactKeysService& contacts = contactKeys;
    ContactPublicKey carla;
    carla.userId = 102;
    carla.publicKey = QStringLiteral("RSA-PUBLIC:v1:0a:0b");
    carla.name = QStringLiteral("Карла");
    carla.source = QStringLiteral("server");
    carla.version = 2;
    runTask(contacts.saveContactPublicKey(carla));
    ContactPublicKey nameless = carla;
    nameless.userId = 103;
    nameless.name.reset();
    nameless.source = QStringLiteral("server");
    runTask(contacts.saveContactPublicKey(nameless));
  }
  // Builds a window whose services point into this fixture, and returns once the screen has
  // finished loading.
  void open(bool dark, bool embedded = false, QSize size = {480, 1100}) {
    host = std::make_unique<GlassThemeHost>(shotStyle(dark));
    host->resize(size);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    E2EEncryptionSettingsScreen::Services services;
    services.encryption = &encryption;
    services.contactKeys = &contactKeys;
    services.keys = keys.get();
    services.server = std::make_shared<EncryptionKeysApi>(*api);
    services.deviceIds = &deviceIds;
    services.preferences = prefs.get();
    services.clock = &clock;
    services.slotId = [] { return QStringLiteral("AB12CD"); };
    services.user = [] { return std::optional<Json>(Json{{"display_name", "Анна"}}); };
    // Hands out the prepared pair, so a generation started from the screen ends without computing
    // an RSA key.
    services.generatePair = []() -> QCoro::Task<QMap<QString, QString>> { co_return fixedPair(); };
    // Copied, not moved, so the fixture keeps its scanner and a later open() would get it as well.
    services.openQrScanner = scanner;
    E2EEncryptionSettingsScreen::Options options;
    options.embedded = embedded;
    options.onBack = [] {};
    screen = new E2EEncryptionSettingsScreen(std::move(services), options);
    layout->addWidget(screen);
    host->show();
    // The stores are read asynchronously. Without this wait a test could take the loading state
    // for a device without keys.
    ASSERT_TRUE(waitUntil([&] { return !screen->controller().state().loading; }));
    QCoreApplication::processEvents();
  }
  // Lets pending events run before it looks, which makes it usable as the condition of a wait:
  // each try sees the newest state. Gives null when no shown widget has the name.
  template <typename T = QWidget>
  T* visible(const QString& name) {
    QCoreApplication::processEvents();
    for (T* w : host->findChildren<T*>(name))
      if (w->isVisibleTo(host.get())) return w;
    return nullptr;
  }
  // Collects the labels that are shown within the root, judged against the whole window, so text
  // in a collapsed part does not count. The root is dereferenced and must not be null.
  QStringList texts(QWidget* root) {
    QStringList all;
    for (QLabel* label : root->findChildren<QLabel*>())
      if (label->isVisibleTo(host.get())) all << label->text();
    return all;
  }
  void shot(const QString& name) { EXPECT_FALSE(saveScreenshot(host.get(), name).isEmpty()); }
};

QString theme(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

}  // namespace

// Three device states per theme, each with a fixture of its own so that no stored key leaks into
// the next: no keys, keys with contacts, and keys alone in the embedded form.
TEST(E2eSettingsScreen, ShowsTheStateOfTheKeysInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    {
      ScreenFixture f;
      f.open(dark);
      EXPECT_TRUE(f.visible("action_quick"));
      EXPECT_TRUE(f.visible("action_generate"));
      // Regenerating makes sense only for an existing pair, so without keys just the two ways to
      // set one up are offered.
      EXPECT_FALSE(f.visible("action_regenerate"));
      EXPECT_TRUE(f.texts(f.visible("e2eStatus")).contains(QStringLiteral("Ключи не настроены")));
      f.shot(QStringLiteral("e2e_settings_no_keys_") + theme(dark));
    }
    {
      ScreenFixture f;
      f.withKeys();
      f.withContacts();
      f.open(dark);
      for (const char* name : {"action_qr", "action_scan", "action_regenerate", "action_delete_keys", "action_delete_all"})
        EXPECT_TRUE(f.visible(QString::fromLatin1(name))) << name;
      QWidget* contacts = f.visible("e2eContacts");
      ASSERT_TRUE(contacts);
      const QStringList shown = f.texts(contacts);
      EXPECT_TRUE(shown.contains(QStringLiteral("Карла")));
      EXPECT_TRUE(shown.contains(QStringLiteral("Контакт")));
      // Built from the stored fields of Карла: id 102, version 2 and the source "server" in
      // capitals.
      EXPECT_TRUE(shown.contains(QStringLiteral("ID: 102 · v2 · SERVER")));
      f.shot(QStringLiteral("e2e_settings_keys_contacts_") + theme(dark));
    }
    {
      ScreenFixture f;
      f.withKeys();
      f.open(dark, true, {560, 900});
      EXPECT_FALSE(f.screen->frame()->appBar());
      EXPECT_FALSE(f.visible("e2eContacts"));  // keys, but no contacts' keys yet
      f.shot(QStringLiteral("e2e_settings_embedded_") + theme(dark));
    }
  }
}

// Opens the dialog through the controller and compares three forms of the same data: the drawn
// code, the services it came from and the text put on the clipboard.
TEST(E2eSettingsScreen, TheOwnQrDialogReadsBackAsTheContactCard) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    ScreenFixture f;
    f.withKeys();
    f.open(dark, false, {480, 900});
    f.visible<GlassCard>("action_qr");
    f.screen->controller().showMyQrCode();
    // The card needs keys and a device id that are fetched asynchronously, so the dialog does not
    // have to be there when the call returns.
    ASSERT_TRUE(waitUntil([&] { return f.screen->openDialog() != nullptr; }));
    GlassOverlay* dialog = f.screen->openDialog();
    auto* qr = dialog->findChild<QrCodeView*>(QStringLiteral("ownQr"));
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->width(), 280);
    // What is drawn, read by an independent decoder, is the contact card with this device's keys.
    QImage drawn(qr->size() * 2, QImage::Format_RGB32);
    // A view 280 wide gives an image of 560 pixels. The ratio lets the painter keep the view's
    // coordinates and still use all of them.
    drawn.setDevicePixelRatio(2);
    // A new QImage has undefined contents, so what the view leaves unpainted would be noise to the
    // decoder.
    drawn.fill(Qt::white);
    {
      // The block ends the painter before the image is read.
      QPainter painter(&drawn);
      qr->render(&painter);
    }
    const std::optional<QString> decoded = decodeQr(drawn);
    ASSERT_TRUE(decoded);
    const ContactQRData card = ContactQRData::fromQRString(*decoded);
    EXPECT_EQ(card.userId, QStringLiteral("AB12CD"));
    EXPECT_EQ(card.publicKey, fixedPair().value(QStringLiteral("publicKey")));
    // The identity key and the device id belong to this fixture, so the expected values are asked
    // from its services instead of written out here.
    EXPECT_EQ(card.identityPublicKey, runTask(f.keys->getPublicKeyBase64()));
    EXPECT_EQ(card.deviceId, runTask(f.deviceIds.getDeviceId()));
    EXPECT_EQ(card.displayName, QStringLiteral("Анна"));
    f.shot(QStringLiteral("e2e_settings_qr_dialog_") + theme(dark));

    QGuiApplication::clipboard()->clear();
    dialog->findChild<QAbstractButton*>(QStringLiteral("copyKey"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fixedPair().value(QStringLiteral("publicKey")));
    ASSERT_TRUE(f.toasts.current());
    EXPECT_EQ(f.toasts.current()->message, QStringLiteral("✅ Публичный ключ скопирован"));
    EXPECT_TRUE(f.screen->openDialog());  // still open
  }
}

// "Сканировать QR-код" opens the program's scanner over the screen's window, and the key the scan
// added is listed once the scan was dealt with. A screen without a scanner says only that.
TEST(E2eSettingsScreen, ScanningOpensTheScannerAndListsTheKeyItAdded) {
  ScreenFixture f;
  f.withKeys();
  QPointer<QWidget> over;
  // Stays empty until the screen calls the scanner, so the check after the press tells whether it
  // was opened.
  std::function<void()> handled;
  // Only keeps what it was given. The test then plays the scanner itself: it stores a key and
  // reports the scan as dealt with.
  f.scanner = [&](QPointer<QWidget> window, std::function<void()> done) {
    over = window;
    handled = std::move(done);
  };
  f.open(false);
  GlassCard* scan = f.visible<GlassCard>(QStringLiteral("action_scan"));
  ASSERT_TRUE(scan);
  scan->pressHost();
  ASSERT_TRUE(handled);
  // The scanner has to be laid over the whole window, not over the screen inside it.
  EXPECT_EQ(over.data(), f.host.get());
  EXPECT_FALSE(f.toasts.current());
  EXPECT_FALSE(f.visible(QStringLiteral("contact_104")));
  // What the scanner stores for a contact's card the person confirmed.
  ContactPublicKey dina;
  dina.userId = 104;
  dina.publicKey = QStringLiteral("RSA-PUBLIC:v1:0c:0d");
  dina.name = QStringLiteral("Дина");
  dina.source = QStringLiteral("qr");
  runTask(f.contactKeys.saveScannedQrContactKey(dina));
  // The key was saved behind the screen's back; this call is what tells the screen to read the
  // list again, and the reading takes a moment.
  handled();
  EXPECT_TRUE(waitUntil([&] { return f.visible(QStringLiteral("contact_104")) != nullptr; }));

  // Its toast service replaces the first fixture's as the process-wide one, so the message below
  // must turn up in bare.toasts.
  ScreenFixture bare;
  bare.withKeys();
  bare.open(false);
  bare.visible<GlassCard>(QStringLiteral("action_scan"))->pressHost();
  ASSERT_TRUE(bare.toasts.current());
  EXPECT_EQ(bare.toasts.current()->message, QStringLiteral("QR-сканер недоступен"));
}

// Opens four dialogs in two themes, cancels each, and checks that neither the stored private key
// nor the server was touched. Each round has a fixture of its own, so the request counts start at
// zero.
TEST(E2eSettingsScreen, EachDialogAsksBeforeItActs) {
  struct Case {
    const char* name;
    const char* action;
    const char* dialog;
  };
  const std::vector<Case> cases = {
      {"regenerate", "action_regenerate", "regenerate_dialog"},
      {"delete_keys", "action_delete_keys", "delete_keys_dialog"},
      {"delete_all", "action_delete_all", "delete_all_dialog"},
      {"delete_contact", nullptr, "confirm_dialog"},
  };
  for (const bool dark : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + theme(dark).toStdString());
      ScreenFixture f;
      f.withKeys();
      f.withContacts();
      f.open(dark, false, {480, 1000});
      // Taken before the dialog opens and compared after the cancel, so a key that was deleted or
      // replaced would show.
      const auto before = f.secureItem(QLatin1String(EncryptionService::kPrivateKeyItem));
      // Deleting a single contact has no action card, so its case carries a null action and goes
      // through the button in the row of contact 102.
      if (c.action) {
        GlassCard* card = f.visible<GlassCard>(QString::fromLatin1(c.action));
        ASSERT_TRUE(card);
        card->pressHost();
      } else {
        QWidget* row = f.visible("contact_102");
        ASSERT_TRUE(row);
        row->findChild<QAbstractButton*>(QStringLiteral("deleteContact"))->click();
      }
      ASSERT_TRUE(waitUntil([&] { return f.screen->openDialog() != nullptr; }));
      GlassOverlay* overlay = f.screen->openDialog();
      // The object name tells which question was opened, so a wrong dialog cannot pass.
      ASSERT_TRUE(overlay->findChild<GlassDialog*>(QString::fromLatin1(c.dialog)));
      f.shot(QStringLiteral("e2e_settings_dialog_") + QString::fromLatin1(c.name) + QLatin1Char('_') + theme(dark));
      // "Отмена" changes nothing.
      for (QAbstractButton* button : overlay->findChildren<QAbstractButton*>())
        if (button->text() == QStringLiteral("Отмена")) button->click();
      QCoreApplication::processEvents();
      EXPECT_EQ(f.secureItem(QLatin1String(EncryptionService::kPrivateKeyItem)), before);
      // Counts requests that reached the loopback service. A change sent to the server alone would
      // not show in the local key checked above.
      EXPECT_EQ(f.service.countOf("DELETE", "/api/v1/encryption/keys"), 0);
      EXPECT_EQ(f.service.countOf("DELETE", "/api/v1/encryption/messages"), 0);
      EXPECT_EQ(f.service.countOf("DELETE", "/api/v1/encryption/contacts/102"), 0);
      // Nothing may be left running after a cancel.
      EXPECT_FALSE(f.screen->controller().state().loading);
    }
  }
}

// Sets the last generation 31 days back and moves the test clock forward, so the delayed reminder
// appears without any real waiting for it.
TEST(E2eSettingsScreen, TheReminderShowsOverTheScreen) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    ScreenFixture f;
    f.withKeys();
    // The clock is fixed before open(), as the screen compares the stored date with it. At this
    // time, 31 days earlier is 1 May 2026, 12:00 UTC; the date is stored as local time text.
    f.clock.setNow(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
    f.prefs->setString(QLatin1String(E2eSettingsController::kLastKeyGenerationDate),
                       f.clock.nowUtc().toLocalTime().addDays(-31).toString(Qt::ISODateWithMs));
    f.open(dark, false, {480, 900});
    EXPECT_FALSE(f.screen->openDialog());
    // The dialog was not there right after loading. Moving the clock by two seconds is enough to
    // bring it up.
    f.clock.advance(2000ms);
    ASSERT_TRUE(waitUntil([&] { return f.screen->openDialog() != nullptr; }));
    GlassOverlay* overlay = f.screen->openDialog();
    ASSERT_TRUE(overlay->findChild<GlassDialog*>(QStringLiteral("reminder_dialog")));
    // The dialog has several labels, so one that starts with the count of days is enough; the text
    // after the number is left open.
    bool says31 = false;
    for (QLabel* label : overlay->findChildren<QLabel*>())
      says31 = says31 || label->text().startsWith(QStringLiteral("Прошло 31 дней"));
    EXPECT_TRUE(says31);
    f.shot(QStringLiteral("e2e_settings_reminder_") + theme(dark));
  }
}

}  // namespace e2e_encryption_settings_screen_test
