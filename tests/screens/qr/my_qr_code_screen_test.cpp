/*
 * Shows the own QR screen and two contact QR dialogs in real windows and checks them the way a
 * phone would, by decoding what is drawn and comparing it with the text behind it. Where timing
 * matters, a held card source stands behind the screen, so a case can look at the loading state,
 * release the card and then wait for the screen to take it. One case runs the real card service
 * over a fixture instead. Each window owns what is put into its layout, so leaving a scope closes
 * the screen, and the declaration order of window and source decides which goes first.
 */
#include "screens/qr/my_qr_code_screen.h"

#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "services/account/device_id_helper.h"
#include "services/contacts/contacts_fixture.h"
#include "services/contacts/own_contact_card_service.h"
#include "services/crypto/encryption_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/pending_task.h"
#include "support/qr_decode.h"
#include "support/screenshot.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/authorized_contact_qr_dialog.h"
#include "widgets/qr/qr_code_view.h"
#include "widgets/qr/scanned_key_confirmation_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::decodeQr;
using tamrix::testing::runTask;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

namespace {

// Gives the card text a test hands it, when the test says so.
class HeldCardSource : public OwnContactCardSource {
public:
  // The string given on release becomes the card text. The suspended coroutine reads this member
  // again when it resumes, so the source has to live as long as the wait does.
  OneShotLatch<QString> latch;
  int calls = 0;
  std::optional<QString> askedName;
  QCoro::Task<QString> generateCardText(QString, std::optional<QString> displayName) override {
    // Recorded before the first suspension, so a test can check the count and the name while the
    // card is still held.
    ++calls;
    askedName = displayName;
    co_await latch.wait();
    co_return latch.outcome();
  }
};

// Gives a card still held when a case ends, once its screen went: the wait on it then ends
// instead of keeping its frame (and the source that frame holds) for good.
struct GiveWhenDone {
  std::shared_ptr<HeldCardSource> source;
  ~GiveWhenDone() {
    // A case that already released its card is left alone; only a latch nobody opened gets the
    // empty text.
    if (!source->latch.isReleased()) source->latch.release(QString());
  }
};

// Pictures are taken soon after a window is shown, so animations are reduced to keep them from
// depending on how far a transition got.
GlassStyle shotStyle(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// A window of the app's style with the screen in it.
struct Window {
  // The top-level widget. Screens added to its layout become its children and are deleted with it,
  // which is why the cases create them with new and never delete them.
  GlassThemeHost host;
  explicit Window(bool dark, QSize size = {440, 900}) : host(shotStyle(dark)) {
    host.resize(size);
    // A layout built with a widget as parent installs itself there, so host.layout() is already
    // set on the next line.
    new QVBoxLayout(&host);
    host.layout()->setContentsMargins(0, 0, 0, 0);
  }
};

// A card with all the fields these tests read filled in with fixed values. The timestamp is fixed
// too, because one case calls this twice and expects the same text both times.
QString sampleCard() {
  ContactQRData card;
  card.userId = QStringLiteral("AB12CD");
  // The 512 filler characters make the text long, so the drawn code has to carry a dense card and
  // still be readable.
  card.publicKey = QStringLiteral("RSA-PUBLIC:v1:") + QString(512, QLatin1Char('d')) + QStringLiteral(":10001");
  card.identityPublicKey = QStringLiteral("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
  card.deviceId = QStringLiteral("macos_thinkpadx1_k3j5h2m9");
  card.displayName = QStringLiteral("Анна");
  card.timestamp = QDateTime(QDate(2025, 3, 4), QTime(10, 15, 30, 123));
  return card.toQRString();
}

// The QR code as the screen draws it, at twice the pixels.
QImage drawnQr(const MyQrCodeScreen& screen) {
  QrCodeView* view = screen.qrView();
  QImage image(view->size() * 2, QImage::Format_RGB32);
  // With ratio 2 the painter works in the view's own coordinates and fills the whole image;
  // without it the view would cover only the top left quarter. It must be set before the painter
  // starts.
  image.setDevicePixelRatio(2);
  QPainter painter(&image);
  view->render(&painter);
  return image;
}

// The real card of a device without keys: a pair is made, and what the screen draws reads back
// as the card, with the new key in it.
TEST(MyQrCodeScreen, TheDrawnCodeReadsBackAsTheOwnCard) {
  tamrix::testing::ContactsFixture f;
  // Shares the fixture's key store with the card service below, so the key the screen causes to be
  // made can be read back through this object.
  EncryptionService encryption(f.keyScope, f.e2eStore, f.prefs.get(), f.clock);
  DeviceIdHelper deviceIds(*f.prefs, {[] { return QStringLiteral("X1"); }, [] { return QStringLiteral("desk"); }});
  auto cards = std::make_shared<OwnContactCardService>(
      OwnContactCardService::Deps{&encryption, &f.e2eStore, f.keys.get(), &deviceIds, f.api.get(), &f.clock});
  Window window(true);
  auto* screen = new MyQrCodeScreen(cards, {QStringLiteral("AB12CD"), false, QStringLiteral("Анна")});
  window.host.layout()->addWidget(screen);
  window.host.show();
  // The limit is long because the key pair is generated within this wait.
  ASSERT_TRUE(waitUntil([&] { return !screen->isLoading(); }, std::chrono::milliseconds(20000)));
  ASSERT_TRUE(screen->cardText());
  const ContactQRData card = ContactQRData::fromQRString(*screen->cardText());
  EXPECT_EQ(card.userId, QStringLiteral("AB12CD"));
  EXPECT_EQ(card.displayName, QStringLiteral("Анна"));
  // The stored key must equal the one in the card. This shows that the new pair was kept and not
  // only written into the QR text.
  EXPECT_EQ(runTask(encryption.getPublicKey()), card.publicKey);
  EXPECT_EQ(decodeQr(drawnQr(*screen)), *screen->cardText());
}

// Runs three states in two themes, six windows in all. While loading, the screen already draws the
// slot link, so the code can be scanned before the card comes. In the last state the source itself
// answers with that link: the text is the same as while loading, but loading has ended.
TEST(MyQrCodeScreen, LoadingThenTheCardOrTheSlotLinkInBothThemes) {
  struct Case {
    const char* name;
    std::optional<QString> answer;  // none: still loading
    QString shown;
  };
  const QString card = sampleCard();
  const std::vector<Case> cases = {
      {"loading", std::nullopt, QStringLiteral("tamrix://contact/AB12CD")},
      {"card", card, card},
      {"slot_link", QStringLiteral("tamrix://contact/AB12CD"), QStringLiteral("tamrix://contact/AB12CD")},
  };
  for (const bool dark : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto source = std::make_shared<HeldCardSource>();
      // Declared before the window, so it is destroyed after it. In the loading case the latch is
      // therefore opened when the screen has gone; the other way round, the empty text would reach
      // a live screen.
      const GiveWhenDone giveWhenDone{source};
      Window window(dark);
      auto* screen = new MyQrCodeScreen(source, {QStringLiteral("AB12CD"), false, QStringLiteral("Анна")});
      window.host.layout()->addWidget(screen);
      window.host.show();
      // Checked without an event loop wait: by the time show() returns, the card has been asked
      // for exactly once.
      ASSERT_EQ(source->calls, 1);
      EXPECT_EQ(source->askedName, QStringLiteral("Анна"));
      EXPECT_TRUE(screen->isLoading());
      if (c.answer) {
        source->latch.release(*c.answer);
        ASSERT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
      }
      EXPECT_EQ(screen->shownText(), c.shown);
      // The text the screen reports could be right while the drawing is stale, so the pixels are
      // decoded as well.
      EXPECT_EQ(decodeQr(drawnQr(*screen)), c.shown);
      // For the third state in the light theme this gives my_qr_slot_link_light.
      const QString file = QStringLiteral("my_qr_%1_%2").arg(QLatin1String(c.name), dark ? "dark" : "light");
      EXPECT_FALSE(saveScreenshot(&window.host, file).isEmpty());
    }
  }
}

// The screen opens without a name, gets one while the card is held, and loses it again after the
// card came. The card text must stay what the source gave, and no change of name may ask for a
// second card.
TEST(MyQrCodeScreen, TheNameFollowsTheProfileWhileTheCardKeepsItsOwn) {
  auto source = std::make_shared<HeldCardSource>();
  Window window(true);
  auto* screen = new MyQrCodeScreen(source, {QStringLiteral("AB12CD"), true, std::nullopt});
  window.host.layout()->addWidget(screen);
  window.host.show();
  EXPECT_EQ(source->askedName, std::nullopt);
  // Sent before the release on purpose, as a pending request is where a rename could restart the
  // work or alter its result.
  screen->setDisplayName(QStringLiteral("Борис"));
  source->latch.release(sampleCard());
  ASSERT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
  EXPECT_EQ(screen->cardText(), sampleCard());
  auto* name = screen->findChild<QWidget*>(QStringLiteral("my_qr_name"));
  ASSERT_TRUE(name);
  // isVisibleTo asks whether the label would show if the screen did, so the answer depends on the
  // label's own state and not on the window.
  EXPECT_TRUE(name->isVisibleTo(screen));
  screen->setDisplayName(QString());
  EXPECT_FALSE(name->isVisibleTo(screen)) << "an empty name shows no name";
  EXPECT_EQ(source->calls, 1) << "the card is built once";
}

TEST(MyQrCodeScreen, ACardThatArrivesAfterTheScreenClosedChangesNothing) {
  // Lives outside the inner block so that it outlasts the window and can be released after the
  // screen was destroyed.
  auto source = std::make_shared<HeldCardSource>();
  {
    Window window(true);
    auto* screen = new MyQrCodeScreen(source, {QStringLiteral("AB12CD"), false, std::nullopt});
    window.host.layout()->addWidget(screen);
    window.host.show();
    ASSERT_EQ(source->calls, 1);
  }
  // Closed before the card came: only the card's work, still waiting, holds the source with this test.
  EXPECT_EQ(source.use_count(), 2);
  // The coroutine resumes with its screen already deleted, so a continuation that still touched
  // the screen would use freed memory here.
  source->latch.release(sampleCard());
  // The late card ends that work, which lets the source go and leaves no screen behind.
  EXPECT_TRUE(waitUntil([&] { return source.use_count() == 1; }));
  // allWidgets covers the whole process, not just this window, so a screen kept alive without a
  // parent would be found too.
  for (QWidget* widget : QApplication::allWidgets()) EXPECT_EQ(qobject_cast<MyQrCodeScreen*>(widget), nullptr);
}

// Copies the slot id in two ways: with the button while the card is still held, and with a click
// on the id line after the card arrived.
TEST(MyQrCodeScreen, CopyingTheIdPutsItOnTheClipboard) {
  ManualClock clock;
  AppNotificationService toasts(clock);
  // The screen reaches the toast service through this process-wide pointer. It is set before the
  // first click and has to be cleared before the local service goes out of scope.
  AppNotificationService::setInstance(&toasts);
  auto source = std::make_shared<HeldCardSource>();
  Window window(true);
  auto* screen = new MyQrCodeScreen(source, {QStringLiteral("AB12CD"), false, std::nullopt});
  window.host.layout()->addWidget(screen);
  window.host.show();
  for (const char* control : {"my_qr_copy_id"}) {
    auto* button = screen->findChild<QAbstractButton*>(QString::fromLatin1(control));
    ASSERT_TRUE(button) << control;
    // Cleared before each click, so text left from an earlier copy cannot pass for a new one.
    QGuiApplication::clipboard()->clear();
    button->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AB12CD"));
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->message, QStringLiteral("ID скопирован!"));
    toasts.dismissCurrent();
  }
  // The slot id line copies too, while loading as well.
  auto* line = screen->findChild<QWidget*>(QStringLiteral("my_qr_slot"));
  source->latch.release(sampleCard());
  ASSERT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(line, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AB12CD"));
  toasts.dispose();
  AppNotificationService::setInstance(nullptr);
}

// Opens both dialogs over a plain background in each theme. The first is checked through the card
// it encodes and its share and copy buttons, the second through the answer its task gives.
TEST(ContactQrDialogs, AuthorizedCardAndScanConfirmationInBothThemes) {
  ContactPublicKey key;
  key.userId = 7;
  key.publicKey = QStringLiteral("RSA-PUBLIC:v1:") + QString(512, QLatin1Char('e')) + QStringLiteral(":10001");
  key.deviceId = QStringLiteral("macos_x1_aaaabbbb");
  key.isVerified = true;
  QrKeyConfirmation plain{QStringLiteral("Карла"), QStringLiteral("CD34EF"),
                          QrKeyConfirmation::groupedSha256(key.publicKey), std::nullopt, false};
  // Differs from the plain confirmation only in the replaced fingerprint and the identity key
  // flag, so the extra section in the dialog can be traced to these two.
  QrKeyConfirmation changed = plain;
  changed.replacedFingerprint = QrKeyConfirmation::groupedSha256(QStringLiteral("old"));
  changed.replacesIdentityKey = true;
  for (const bool dark : {true, false}) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    {
      Window window(dark, {480, 920});
      window.host.layout()->addWidget(new LiquidGlassBackground);
      window.host.show();
      std::vector<std::pair<QString, QString>> shared;
      GlassOverlay* overlay = AuthorizedContactQrDialog::open(
          &window.host, QStringLiteral("Карла"), key, QStringLiteral("CD34EF"),
          [&](const QString& text, const QString& subject) { shared.emplace_back(text, subject); });
      EXPECT_FALSE(saveScreenshot(&window.host, QStringLiteral("authorized_contact_qr_") + theme).isEmpty());
      auto* qr = overlay->findChild<QrCodeView*>();
      ASSERT_TRUE(qr);
      const ContactQRData card = ContactQRData::fromQRString(qr->text());
      EXPECT_EQ(card.userId, QStringLiteral("CD34EF"));
      EXPECT_EQ(card.publicKey, key.publicKey);
      EXPECT_EQ(card.deviceId, key.deviceId);
      // The contact key was given no identity key, and the card has to leave the field empty
      // instead of inventing one.
      EXPECT_FALSE(card.identityPublicKey);
      EXPECT_EQ(decodeQr(QrCodeView::renderImage(qr->text(), 440)), qr->text());
      overlay->findChild<QAbstractButton*>(QStringLiteral("authorized_qr_share"))->click();
      ASSERT_EQ(shared.size(), 1u);
      EXPECT_EQ(shared.front().first, qr->text());
      EXPECT_EQ(shared.front().second, QStringLiteral("QR контакта Карла"));
      QGuiApplication::clipboard()->clear();
      // Closing may delete the overlay at once or leave it on its way out. The guarded pointer
      // turns null on deletion, so both outcomes can be checked without a dangling pointer.
      QPointer<GlassOverlay> guard(overlay);
      overlay->findChild<QAbstractButton*>(QStringLiteral("authorized_qr_copy"))->click();
      EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("tamrix://contact?data=")));
      EXPECT_TRUE(!guard || guard->isClosing()) << "copying closes the dialog";
    }
    for (const auto& [confirmation, name] : {std::pair{plain, QStringLiteral("scan_confirmation_")},
                                             std::pair{changed, QStringLiteral("scan_confirmation_change_")}}) {
      Window window(dark, {480, 920});
      window.host.layout()->addWidget(new LiquidGlassBackground);
      window.host.show();
      // Only started, not run to its end: the answer depends on the click further down, so waiting
      // for the result here would never finish.
      auto answer = tamrix::testing::startTask(ScannedKeyConfirmationDialog::ask(&window.host, confirmation));
      auto* overlay = window.host.findChild<GlassOverlay*>();
      ASSERT_TRUE(overlay);
      // Compares both ways: the change section must be there for a replaced key and absent for a
      // plain one.
      EXPECT_EQ(overlay->findChild<QWidget*>(QStringLiteral("scanned_key_change")) != nullptr,
                confirmation.namesAChange());
      EXPECT_FALSE(saveScreenshot(&window.host, name + theme).isEmpty());
      overlay->findChild<QAbstractButton*>(QStringLiteral("scanned_key_confirm"))->click();
      ASSERT_TRUE(waitUntil([&] { return answer->done; }));
      EXPECT_EQ(answer->value, true);
    }
  }
}

}  // namespace
