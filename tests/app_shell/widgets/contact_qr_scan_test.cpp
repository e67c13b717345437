// The own profile's scan of a contact's QR code, the way the person does it: the scanner sheet
// over the window, the camera (frames handed to its scanner, a code drawn on them) reading the
// contact's card, the key confirmation dialog answered, and the contact's chat row in the list.
#include "app_shell/widgets/contact_qr_scan.h"

#include "design/glass_theme_host.h"
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "features/devices/controllers/camera_qr_scanner.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/qr_contact_service.h"
#include "support/qr_video_frames.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/qr_code_view.h"

#include <QAbstractButton>
#include <QTest>

using namespace tamrix;
using namespace tamrix::testing;

namespace contact_qr_scan_test {

class ContactQrScanTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    installOwnKeys(0);
    make();
  }
  ContactQrScan::Ports ports(QWidget* window) {
    ContactQrScan::Ports p;
    p.special = [] {
      QrScanContext context;
      context.isShown = [] { return true; };
      return context;
    };
    ApiService* client = api.get();
    E2eSecretStore* secrets = &e2eStore;
    Clock* time = &clock;
    p.contacts = [client, secrets, time](QrKeyConfirmationPort* confirm) {
      return std::make_unique<QRContactService>(QRContactService::Deps{client, secrets, confirm, time});
    };
    p.clock = &clock;
    p.window = window;
    return p;
  }
  ChatEncryptionType badge(int64_t chatId) const {
    for (const ChatListItemVM& row : list->items())
      if (row.chatId == chatId) return row.encryptionType;
    return ChatEncryptionType::none;
  }
};

// Carla's device registered her key with the server; her card, read by the camera here and
// confirmed by the person, turns her chat from "server" to "verified". A picture of the same
// card does not: only the camera can vouch for the keys a card carries.
TEST_F(ContactQrScanTest, AContactScannedWithTheCameraShowsTheVerifiedBadgeOnItsChatRow) {
  Peer carla = addPeer();
  registerDevice(carla, QStringLiteral("dev-carla"), publicKeyOf(3));
  const Json chat{{"id", 41},
                  {"type", "direct"},
                  {"title", "Carla"},
                  {"members", Json::array({Json{{"user_id", me.userId}, {"slot_id", toStd(me.slot)}},
                                           Json{{"user_id", carla.userId}, {"slot_id", toStd(carla.slot)}}})}};
  holdChats({chat});
  runTask(list->badges().resolveModes());
  ASSERT_EQ(badge(41), ChatEncryptionType::server);

  ContactQRData card;
  card.userId = carla.slot;
  card.publicKey = publicKeyOf(3);
  card.displayName = QStringLiteral("Carla");
  card.timestamp = clock.nowUtc();
  const QString code = card.toQRString();

  GlassThemeHost window(GlassStyle::forDark(false));
  window.resize(480, 900);
  window.show();
  // A picture of the card adds Carla but vouches for nothing.
  ASSERT_TRUE(runTask(ContactQrScan::handle(ports(&window), code, QrContactSource::image), std::chrono::seconds(20)));
  runTask(list->badges().resolveModes());
  EXPECT_EQ(badge(41), ChatEncryptionType::server);
  int handled = 0;
  ContactQrScan::Ports scanning = ports(&window);
  scanning.onHandled = [&handled] { ++handled; };
  QPointer<GlassOverlay> sheet = ContactQrScan::open(scanning);
  ASSERT_TRUE(sheet);
  CameraQrScanner* camera = sheet->findChild<CameraQrScanner*>();
  ASSERT_TRUE(camera);
  camera->handleFrame(nv12Frame(cameraShot(QrCodeView::renderImage(code, 560), QSize(1280, 720), 0.95)));
  // The sheet closes on the code and the confirmation asks; the person compares and confirms.
  QAbstractButton* confirm = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        confirm = window.findChild<QAbstractButton*>(QStringLiteral("scanned_key_confirm"));
        return confirm && confirm->isVisibleTo(&window);
      },
      std::chrono::seconds(20)));
  EXPECT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<ContactPublicKey> stored = runTask(contacts.getContactPublicKey(carla.userId));
    return stored && stored->isVerified && stored->source == QStringLiteral("qr");
  }));
  // Whoever opened the sheet hears once that its code was dealt with (the keys' screen lists it).
  EXPECT_TRUE(waitUntil([&] { return handled == 1; }));
  runTask(list->badges().resolveModes());
  EXPECT_EQ(badge(41), ChatEncryptionType::verified);
}

}  // namespace contact_qr_scan_test
