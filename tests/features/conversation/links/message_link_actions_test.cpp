/*
 * Taps links and slot ids through MessageLinkActions and checks where each one ends up: the in-app
 * view, the desktop, the Telegram sheet or a contact request. Each test builds its own
 * LinkFixture, whose opener and sheet callback just record what they are given, while contact
 * requests go to the fixture's service. Toasts pass through a global instance that the fixture
 * sets and clears, so two fixtures must not be alive at once.
 */
#include "features/conversation/links/message_link_actions.h"

#include "services/contacts/contact_qr_data.h"
#include "services/contacts/contacts_fixture.h"
#include "services/contacts/qr_contact_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/recording_url_opener.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using tamrix::testing::ContactsFixture;
using tamrix::testing::RecordingUrlOpener;
using tamrix::testing::runTask;

namespace {

struct LinkFixture : ContactsFixture {
  RecordingUrlOpener opener;
  QRContactService qr{{api.get(), &e2eStore, nullptr, &clock}};
  AppNotificationService toasts{clock};
  QList<TelegramLinkParseResult> sheets;
  // Declared last, so it is destroyed before the opener, the service and the list it uses. The
  // callback captures this, so the fixture must stay where it was built. Being a pointer, it can
  // be destroyed by a test while a task is still pending.
  std::unique_ptr<MessageLinkActions> actions = std::make_unique<MessageLinkActions>(MessageLinkActions::Deps{
      &opener, &qr, &clock, [this](const TelegramLinkParseResult& link) { sheets.append(link); }});

  LinkFixture() { AppNotificationService::setInstance(&toasts); }
  // Runs before the members are destroyed, so the global pointer is cleared while toasts still
  // exists.
  ~LinkFixture() { AppNotificationService::setInstance(nullptr); }

  std::vector<Json> contactPosts() const {
    std::vector<Json> out;
    // A POST whose body is not readable JSON still counts, as a null entry.
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1/contacts")))
      if (r.method == "POST") out.push_back(r.json().value_or(Json()));
    return out;
  }
};

TEST(MessageLinkActions, WebLinksTryTheInAppViewThenTheDesktop) {
  LinkFixture f;
  runTask(f.actions->tapLink(QStringLiteral("www.example.com/a?b=1")));
  ASSERT_EQ(f.opener.inApp.size(), 1);
  EXPECT_EQ(f.opener.inApp[0], QUrl(QStringLiteral("https://www.example.com/a?b=1")));
  EXPECT_EQ(f.opener.external, f.opener.inApp);

  // The lists keep the first tap's entries, hence two in-app tries below but still one external.
  f.opener.inAppWorks = true;
  runTask(f.actions->tapLink(QStringLiteral("https://example.com/b")));
  EXPECT_EQ(f.opener.inApp.size(), 2);
  EXPECT_EQ(f.opener.external.size(), 1);  // shown in the view: not opened twice
}

TEST(MessageLinkActions, NothingButHttpReachesTheOpener) {
  LinkFixture f;
  for (const char* url :
       {"file:///etc/passwd", "smb://host/share", "myapp://x", "tamrix://device-link?code=1", "tamrix://auth?qr=abc"}) {
    runTask(f.actions->tapLink(QString::fromLatin1(url)));
    // Called directly as well, so the scheme check has to hold without tapLink in front of it.
    f.actions->openExternal(QString::fromLatin1(url));
  }
  runTask(f.actions->tapLink(QStringLiteral("https://t.me/chan_x")));
  EXPECT_TRUE(f.opener.inApp.isEmpty());
  EXPECT_TRUE(f.opener.external.isEmpty());
  ASSERT_EQ(f.sheets.size(), 1);  // the Telegram link opens its sheet, never the browser
  EXPECT_EQ(f.sheets[0].canonicalUrl, QStringLiteral("https://t.me/chan_x"));
  EXPECT_TRUE(f.contactPosts().empty());
  EXPECT_FALSE(f.toasts.current());
}

TEST(MessageLinkActions, AContactCardInAMessageAddsItsSlotIdOnly) {
  LinkFixture f;
  ContactQRData card;
  card.userId = QStringLiteral("CD34EF");
  card.publicKey = QStringLiteral("RSA-PUBLIC:v1:aa11:10001");
  card.displayName = QStringLiteral("Мария");
  card.timestamp = f.clock.nowUtc();
  runTask(f.actions->tapLink(card.toQRString()));
  ASSERT_EQ(f.contactPosts().size(), 1u);
  EXPECT_EQ(f.contactPosts()[0], (Json{{"slot_id", "CD34EF"}}));
  EXPECT_EQ(f.service.countOf("POST", "/api/v1/encryption/contacts"), 0);
  // Reads the same store the QR service was given, so a key saved from the card would show up
  // here.
  ContactKeysService keys{f.e2eStore};
  EXPECT_FALSE(runTask(keys.getContactPublicKey(f.auth.account(QStringLiteral("CD34EF"))->userId)));
  ASSERT_TRUE(f.toasts.current());
  EXPECT_EQ(f.toasts.current()->type, AppNotifyType::success);
}

TEST(MessageLinkActions, UnreadableContactsAreToldAndNothingIsAdded) {
  LinkFixture f;
  const struct {
    bool link;
    const char* text;
    const char* toast;
  } cases[] = {
      {true, "tamrix://contact?data=%%%", "Не удалось распознать ссылку контакта"},
      {false, "", "Не удалось распознать ID контакта"},
  };
  for (const auto& c : cases) {
    runTask(c.link ? f.actions->tapLink(QString::fromUtf8(c.text)) : f.actions->tapSlotId(QString::fromUtf8(c.text)));
    ASSERT_TRUE(f.toasts.current()) << c.text;
    EXPECT_EQ(f.toasts.current()->type, AppNotifyType::error);
    EXPECT_EQ(f.toasts.current()->message, QString::fromUtf8(c.toast));
    // Otherwise the first case's toast would still be current when the second case looks for its
    // own.
    f.toasts.dismissCurrent();
  }
  EXPECT_TRUE(f.contactPosts().empty());
}

TEST(MessageLinkActions, AResultArrivingAfterTheListIsGoneShowsNothing) {
  LinkFixture f;
  auto adding = f.actions->tapSlotId(QStringLiteral("ef56gh"));
  // The test still holds the task: its request is sent all the same, and just the toast is
  // dropped.
  f.actions.reset();
  runTask(std::move(adding));
  EXPECT_EQ(f.contactPosts().size(), 1u);
  EXPECT_FALSE(f.toasts.current());
}

}  // namespace
