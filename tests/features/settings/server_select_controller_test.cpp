/*
 * Tests server selection through a controller placed over a real provider, with named test hosts
 * and a latency probe that answers without the network. Most checks act on the controller and then
 * read both sides, the rows it would show and the state the provider holds. The host configuration
 * and the probe are static state of ApiConfig, so setup installs them before the provider is built
 * and teardown puts them back. URL validation is static and needs no fixture.
 */
#include "features/settings/server_select_controller.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace server_select_controller_test {

using namespace tamrix;

namespace {

const QString P = "p.example", S = "s.example", F = "127.0.0.3";

class ServerSelect : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(tamrix::testing::namedHosts());
    // Each host gets the same answer whatever the arguments, so latency cannot favour one over
    // another.
    ApiConfig::setLatencyProbe(
        [](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<int> { return answer(9999); });
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    servers = std::make_unique<ServerProvider>(api, *prefs);
    controller = std::make_unique<ServerSelectController>(*servers);
  }
  // The controller holds on to the provider, so it goes first. The static configuration is reset
  // only once both are gone; left in place, it would leak into later tests.
  void TearDown() override {
    controller.reset();
    servers.reset();
    ApiConfig::setLatencyProbe({});
    ApiConfig::configure(ServerHostSettings{});
  }
  static QCoro::Task<int> answer(int latency) { co_return latency; }
  // The rows are copied into a member so that the returned reference outlives the call. The next
  // call replaces them, so a row needed for longer must be copied by the caller. An unknown host
  // records a failure and yields the first row, which requires a list that is not empty.
  const ManagedServerRow& row(const QString& host) {
    _rows = controller->rows();
    for (const auto& r : _rows)
      if (r.host == host) return r;
    ADD_FAILURE() << host.toStdString();
    return _rows.front();
  }

  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  ManualClock clock;
  ApiService api{ApiServiceOptions{std::nullopt, nullptr, std::nullopt, &clock}};
  std::unique_ptr<ServerProvider> servers;
  std::unique_ptr<ServerSelectController> controller;
  std::vector<ManagedServerRow> _rows;
};

TEST(ServerUrlValidator, NamesTheFaultOfATypedUrl) {
  const std::optional<QString> none;
  const QString scheme = "URL должен начинаться с http:// или https://";
  const QString host = "Не указан host";
  const QString plain = "http:// разрешён только для локального сервера";
  struct Case {
    const char* text;
    std::optional<QString> error;
  } cases[] = {
      {"", none},
      {"   ", none},
      {"https://my.server:8443", none},
      {"  https://my.server  ", none},
      {"HTTPS://MY.SERVER", none},
      {"http://127.0.0.1:8080", none},
      {"http://localhost:8080", none},
      {"http://[::1]:8080", none},
      {"ftp://my.server", scheme},
      {"my.server", scheme},
      {"https://", host},
      {"http://my.server", plain},
      {"HTTP://192.168.1.5", plain},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ServerSelectController::validateUrl(QString::fromUtf8(c.text)), c.error) << c.text;
}

TEST_F(ServerSelect, FullAutoRowsHaveNoRadiosAndIgnoreTapsWhileTheirSwitchesWork) {
  ASSERT_EQ(controller->mode(), NetworkRoutingMode::fullAuto);
  for (const ManagedServerRow& r : controller->rows()) EXPECT_FALSE(r.showsRadio) << r.host.toStdString();
  // The preferred host is read rather than assumed, so the check holds whichever host is the
  // default.
  const QString preferred = servers->preferredHost();
  controller->selectRow(S);
  EXPECT_EQ(servers->preferredHost(), preferred);
  EXPECT_EQ(servers->routingMode(), NetworkRoutingMode::fullAuto);
  // The same row that ignored a tap must obey its switch, and the change has to reach the provider
  // as well.
  controller->setHostEnabled(S, false);
  EXPECT_FALSE(row(S).enabled);
  EXPECT_FALSE(servers->isHostEnabled(S));
}

TEST_F(ServerSelect, ADisabledHostIgnoresTapsUntilItsSwitchTurnsItBackOn) {
  // Full auto shows no radios and ignores taps, so the mode has to change before a refused tap
  // says anything about the disabled host.
  controller->chooseMode(NetworkRoutingMode::prioritized);
  controller->setHostEnabled(S, false);
  // A copy, because later calls to row() overwrite the vector behind the reference.
  const ManagedServerRow disabled = row(S);
  EXPECT_TRUE(disabled.showsRadio);
  EXPECT_FALSE(disabled.enabled);
  controller->selectRow(S);
  EXPECT_NE(servers->preferredHost(), S);
  controller->setHostEnabled(S, true);
  controller->selectRow(S);
  EXPECT_EQ(servers->preferredHost(), S);
  EXPECT_TRUE(row(S).radioChecked);
  EXPECT_FALSE(row(P).radioChecked);

  controller->chooseMode(NetworkRoutingMode::locked);
  controller->selectRow(F);
  EXPECT_EQ(servers->lockedHost(), F);
  EXPECT_TRUE(row(F).radioChecked);
  // The endpoint is taken from the provider, so the test fixes the layout of the text without
  // fixing an address.
  EXPECT_EQ(controller->statusText(), "Режим: Hard Lock\nEndpoint: " + *servers->selectedServer());
}

TEST_F(ServerSelect, TheLastEnabledHostStaysOn) {
  controller->setHostEnabled(S, false);
  controller->setHostEnabled(F, false);
  int redraws = 0;
  // Connected only after the two accepted changes, so the counter sees nothing but the refused
  // one.
  QObject::connect(controller.get(), &ServerSelectController::changed, [&] { ++redraws; });
  controller->setHostEnabled(P, false);
  EXPECT_TRUE(row(P).enabled);
  // The refused change still redraws, so the switch springs back.
  EXPECT_GE(redraws, 1);
}

TEST_F(ServerSelect, TheEditorSetsOnlyAUsableUrlAndClearingRemovesTheError) {
  controller->showEditor();
  controller->setUrlText("ftp://x.example");
  EXPECT_TRUE(controller->urlError());
  EXPECT_FALSE(controller->canSetUrl());
  EXPECT_FALSE(controller->submitUrl());
  // Empty text has no error and yet cannot be set: canSetUrl() asks for more than the absence of
  // an error.
  controller->setUrlText("");
  EXPECT_FALSE(controller->urlError());
  EXPECT_FALSE(controller->canSetUrl());

  // A plain-http server off this machine is refused in the editor, before the provider is asked.
  const std::optional<QString> before = servers->selectedServer();
  controller->setUrlText("http://dev.example:8080");
  EXPECT_EQ(controller->urlError(), "http:// разрешён только для локального сервера");
  EXPECT_FALSE(controller->submitUrl());
  EXPECT_EQ(servers->selectedServer(), before);
  EXPECT_TRUE(controller->editorShown());

  // The spaces around the URL are dropped on submission, as the selected server below shows.
  controller->setUrlText("  https://dev.example:8443 ");
  ASSERT_TRUE(controller->canSetUrl());
  // One accepted submission has four effects: the server is selected, the mode becomes locked, the
  // editor closes and its text is emptied.
  EXPECT_TRUE(controller->submitUrl());
  EXPECT_EQ(servers->selectedServer(), "https://dev.example:8443");
  EXPECT_EQ(controller->mode(), NetworkRoutingMode::locked);
  EXPECT_FALSE(controller->editorShown());
  EXPECT_TRUE(controller->urlText().isEmpty());
}

TEST_F(ServerSelect, ModeTextsFollowTheMode) {
  // No mode has been chosen yet, so these texts belong to full auto, the starting mode.
  EXPECT_EQ(controller->modeDescription(),
            "p.example держится как primary, s переключается только при устойчиво лучших метриках.");
  EXPECT_EQ(controller->serversHint(), "Auto-режим использует метрики и primary-bias на p.example");
  controller->chooseMode(NetworkRoutingMode::prioritized);
  EXPECT_EQ(controller->serversHint(), "Выберите приоритетный сервер (fallback сохраняется)");
  controller->chooseMode(NetworkRoutingMode::locked);
  EXPECT_EQ(controller->modeDescription(), "Жесткая фиксация одного сервера без автоматического fallback.");
}

}  // namespace

}  // namespace server_select_controller_test
