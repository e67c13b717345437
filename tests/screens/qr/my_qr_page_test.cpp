/*
 * Follows the /my-qr route from the router through the page host to the screen, with a signed-in
 * account, and back again. The slot id must travel from the sign-in state into the card source,
 * and the screen's back signal must return the router to the root.
 */
#include "screens/qr/my_qr_page.h"

#include "app_shell/screens/main_window.h"
#include "router/router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/qr/my_qr_code_screen.h"
#include "services/contacts/own_contact_card_source.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::FakeRouterAuth;
using tamrix::testing::waitUntil;

namespace {

class EchoCards : public OwnContactCardSource {
public:
  QString slot;
  QCoro::Task<QString> generateCardText(QString slotId, std::optional<QString>) override {
    // Kept so the test can see which slot was asked for. The answer comes without suspending:
    // K7M2QX gives "card of K7M2QX".
    slot = slotId;
    co_return QStringLiteral("card of ") + slotId;
  }
};

TEST(MyQrPage, TheRouteShowsTheAccountsCardAndBackPopsIt) {
  FakeRouterAuth auth;
  auth.set(FakeRouterAuth::signedIn(QStringLiteral("K7M2QX")));
  Router router(auth, "/");
  auto cards = std::make_shared<EchoCards>();
  MyQrPageServices services{router, cards, nullptr};
  MainWindow window;
  window.resize(480, 800);
  AppPageHost host(router, window.pages(), [&services](const PageSpec& page, QWidget* parent) {
    return createMyQrPage(page, parent, services);
  });
  router.push("/my-qr");
  // Ends the page transition at once, so the current page is the one just pushed.
  host.finishTransition();
  auto* screen = qobject_cast<MyQrCodeScreen*>(host.currentPage());
  ASSERT_NE(screen, nullptr);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
  EXPECT_EQ(cards->slot, QStringLiteral("K7M2QX"));
  EXPECT_EQ(screen->cardText(), QStringLiteral("card of K7M2QX"));
  EXPECT_FALSE(screen->isEmbedded());
  Q_EMIT screen->backRequested();
  ASSERT_TRUE(waitUntil([&] { return router.location() == QStringLiteral("/"); }));
}

}  // namespace
