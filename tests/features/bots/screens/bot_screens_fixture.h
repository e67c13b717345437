/*
 * Sets up a fake backend with two accounts and a chat, then a set of page services whose pickers
 * and navigation are lambdas over fixture members. A test prepares server data and `scanned`, puts
 * a page into a themed window with place or show, and drives it through button, overlay and texts,
 * which search that window. These lookups use `host` without a null test, so they need a placed
 * page and must not follow host.reset(). Navigation requests are not carried out but noted as
 * lines in `pushed`.
 */
#pragma once

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/bots/data/bots_api.h"
#include "features/bots/screens/bot_screen_services.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_bot_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {

// The value is a by-value parameter and so lives in the coroutine frame; the caller's variable may
// change or go while the task is alive.
template <typename T>
QCoro::Task<T> given(T value) {
  co_return value;
}

inline QString themeName(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// A signed-in owner on the loopback service, a chat of his, and the bot pages' services with the
// chat picker answering that chat and the QR scanner replaced by a hook that hands over a text.
class BotScreensFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // Has to come first, since the base URL is read below. A failed ASSERT leaves SetUp, and gtest
    // then skips the test body.
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("OWNER1"));
    const QString other = routes.auth->addAccount(QByteArray(32, 'b'), QStringLiteral("FRIEND"));
    chatId = routes.chats->createChat(me, {other}, QStringLiteral("group"), QStringLiteral("Команда"));
    // The token is issued for `me`, so the requests of the pages run as that account.
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    services = std::make_shared<BotScreenServices>();
    services->api = std::make_shared<BotsApi>(*rest);
    services->clock = &clock;
    services->integrationSite = QStringLiteral("https://site.example");
    services->publicLinkBase = QStringLiteral("https://site.example");
    services->pickChat = [this](QPointer<QWidget>, bool) { return given(std::optional<int64_t>(chatId)); };
    // Reads the member on each call, so a test can change the answer between two scans; unset, it
    // hands over no text.
    services->scanQr = [this](QPointer<QWidget>) { return given(scanned); };
    services->openSentMessages = [this](QString id, QString name) { pushed << "history " + id + " " + name; };
    services->openWebhookSetup = [this](QString id, QString name) { pushed << "webhook " + id + " " + name; };
    services->openWebhookLog = [this](QString id, QString name) { pushed << "log " + id + " " + name; };
    // A missing id is written as "-": no id with the name "x" gives "pair - x".
    services->openPairConnect = [this](std::optional<QString> id, QString name) {
      pushed << "pair " + id.value_or("-") + " " + name;
    };
  }
  // Destroys the page while the services and the server it uses still exist.
  void TearDown() override { host.reset(); }

  // A page of type `T` built inside a window of a theme, as the page host builds it.
  template <typename T, typename... Args>
  T* place(bool dark, QSize size, Args&&... args) {
    GlassStyle style = GlassStyle::forDark(dark);
    // Keeps waits for dialogs short and pictures steady.
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(size);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is passed as the last argument, so the constructor of `T` must end with the
    // parent. The window owns the page: the returned pointer is dead after host.reset() or the
    // next place.
    T* page = new T(std::forward<Args>(args)..., host.get());
    layout->addWidget(page);
    host->show();
    QCoreApplication::processEvents();
    return page;
  }
  static QSize pageSize() { return {440, 780}; }

  // `page` in a window of a theme.
  void show(QWidget* page, bool dark, QSize size = {440, 780}) {
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(size);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Here the caller built the page beforehand; this hands its ownership to the window.
    page->setParent(host.get());
    layout->addWidget(page);
    host->show();
    QCoreApplication::processEvents();
  }
  // Whole texts of visible labels, the QLabel ones first and then the GlassText ones, so the order
  // says nothing about the place on screen.
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList all;
    for (QLabel* label : host->findChildren<QLabel*>())
      if (label->isVisibleTo(host.get())) all << label->text();
    for (GlassText* text : host->findChildren<GlassText*>())
      if (text->isVisibleTo(host.get())) all << text->text();
    return all;
  }
  // Needs an exact match with the text, the accessible name or the tooltip, and takes the first
  // visible hit. Null when there is none, so a test that clicks the result directly relies on the
  // button being there.
  QAbstractButton* button(const QString& name) {
    QCoreApplication::processEvents();
    for (QAbstractButton* b : host->findChildren<QAbstractButton*>())
      if (b->isVisible() && (b->text() == name || b->accessibleName() == name || b->toolTip() == name)) return b;
    return nullptr;
  }
  // An overlay that has begun to close no longer counts, so a wait for null can end before its
  // widget is gone.
  GlassOverlay* overlay() {
    QCoreApplication::processEvents();
    for (GlassOverlay* o : host->findChildren<GlassOverlay*>())
      if (o->isVisible() && !o->isClosing()) return o;
    return nullptr;
  }
  bool waitOverlay() { return waitUntil([&] { return overlay() != nullptr && overlay()->progress() >= 1.0; }); }
  void shoot(const QString& name) { EXPECT_FALSE(saveScreenshot(host.get(), name).isEmpty()); }

  // Members die in reverse order: the window first, then the services, the API client, and last
  // the server and the clock they point to. Keep this order when adding a member.
  ManualClock clock{QDateTime::currentDateTimeUtc()};
  ToastRecorder toasts{clock};
  FakeService service;
  DevRoutes routes;
  QString me;
  int64_t chatId = 0;
  std::unique_ptr<ApiService> rest;
  BotServices services;
  std::optional<QString> scanned;
  QStringList pushed;
  std::unique_ptr<GlassThemeHost> host;
};

}  // namespace tamrix::testing
