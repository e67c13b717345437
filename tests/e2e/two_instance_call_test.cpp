// A video call between two accounts, each in a program instance of its own process with the main
// window's wiring, meeting only through one loopback service: A calls B from their direct chat,
// B's window rings and B accepts, both reach connected over WebRTC and show the active call, A
// hangs up and B's call ends, and each side keeps one entry of its call history. This process is
// account A; account B is a child run of this same test program (`TwoInstanceCallPeer.DISABLED_Account`)
// that answers JSON commands (`e2e/child_program.h`); every assertion stays here.

#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "calls/core/call_service.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "e2e/child_program.h"
#include "e2e/program_instance.h"
#include "features/calls/screens/active_call_view.h"
#include "features/calls/screens/call_control_button.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "platform/video_texture_registry.h"
#include "services/api/api_service.h"
#include "services/call_events/call_phase.h"
#include "support/dev_routes.h"
#include "support/fake_auth_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "widgets/glass/header_icon_action.h"

#include <QDir>
#include <QTest>

#include <set>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::ProgramInstance;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using tamrix::testing::e2e::ran;
using tamrix::testing::e2e::Watchdog;

constexpr const char* kPeerTest = "TwoInstanceCallPeer.DISABLED_Account";
constexpr const char* kPeerServerEnv = "TAMRIX_E2E_PEER_SERVER";
constexpr const char* kPeerRootEnv = "TAMRIX_E2E_PEER_ROOT";
constexpr auto kWholeRunBound = 200s;

// No sound card or camera here: test sources stand in for them, in both processes.
void useTestMedia() {
  qputenv("TAMRIX_CALL_MICROPHONE", "audiotestsrc is-live=true wave=sine");
  qputenv("TAMRIX_CALL_CAMERA", "videotestsrc is-live=true");
  qputenv("TAMRIX_CALL_SPEAKER", "fakesink sync=false");
}
const std::map<QString, QString> kTestMedia{{"TAMRIX_CALL_MICROPHONE", "audiotestsrc is-live=true wave=sine"},
                                            {"TAMRIX_CALL_CAMERA", "videotestsrc is-live=true"},
                                            {"TAMRIX_CALL_SPEAKER", "fakesink sync=false"}};

// The active call view the window shows, if any.
tamrix::ActiveCallView* shownCallView(const ProgramInstance& instance) {
  QWidget* window = instance.app().window();
  for (tamrix::ActiveCallView* view : window->findChildren<tamrix::ActiveCallView*>())
    if (view->isVisible()) return view;
  return nullptr;
}

// The captions of the call controls a person can press now.
Json shownControls(const ProgramInstance& instance) {
  Json captions = Json::array();
  if (tamrix::ActiveCallView* view = shownCallView(instance)) {
    for (tamrix::CallControlButton* button : view->controls())
      if (button->isVisible() && button->isEnabled()) captions.push_back(button->text().toStdString());
  }
  return captions;
}

// Clicks the shown call control captioned `caption`; empty, or why not.
std::string press(const ProgramInstance& instance, const QString& caption) {
  tamrix::ActiveCallView* view = shownCallView(instance);
  if (!view) return "no active call view on screen";
  for (tamrix::CallControlButton* button : view->controls()) {
    if (button->text() != caption || !button->isVisible() || !button->isEnabled()) continue;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return {};
  }
  return "no control \"" + caption.toStdString() + "\"";
}

Json rgbAt(const QImage& image, double x, double y) {
  const QColor c = image.pixelColor(int(x * (image.width() - 1)), int(y * (image.height() - 1)));
  return Json::array({c.red(), c.green(), c.blue()});
}

// The video tiles a window shows: what each paints, and what its own pixels hold at a few places
// (the stage of the parent's video, the colour bars of a `videotestsrc`, is not one colour).
Json tilesOf(const ProgramInstance& instance) {
  Json tiles = Json::array();
  tamrix::ActiveCallView* view = shownCallView(instance);
  if (!view) return tiles;
  std::vector<tamrix::ParticipantVideoTile*> shown = view->tiles();
  shown.push_back(view->pipTile());
  for (tamrix::ParticipantVideoTile* tile : shown) {
    if (!tile || !tile->isVisible() || tile->width() < 20) continue;
    Json seen = Json::object();
    seen["local"] = tile->inputs().isLocal;
    seen["pip"] = tile == view->pipTile();
    seen["webrtc"] = tile->picture() == tamrix::ParticipantVideoTile::Picture::webRtc;
    seen["frame"] = tile->hasFrame();
    seen["mirrored"] = tile->mirrored();
    const QImage pixels = tile->grab().toImage();
    std::set<QRgb> colours;
    for (int i = 1; i < 10; ++i) colours.insert(pixels.pixel(i * (pixels.width() - 1) / 10, pixels.height() * 2 / 5));
    seen["colours"] = int(colours.size());
    seen["left"] = rgbAt(pixels, 0.1, 0.4);
    seen["right"] = rgbAt(pixels, 0.9, 0.4);
    // The camera's own frame as the tile would cover it unmirrored.
    const std::optional<int> texture = tile->inputs().streamTextureId;
    const QImage source = texture ? instance.graph().processServices().videoTextures().frame(*texture) : QImage();
    if (!source.isNull()) {
      const QImage covered = tamrix::ParticipantVideoTile::scaleToCover(source, tile->size(), false);
      seen["source_left"] = rgbAt(covered, 0.1, 0.4);
      seen["source_right"] = rgbAt(covered, 0.9, 0.4);
    }
    tiles.push_back(seen);
  }
  return tiles;
}

// A tile showing decoded video whose row of pixels holds several colours.
const Json* paintingTile(const Json& seen, bool local) {
  if (!seen.is_object() || !seen.contains("tiles")) return nullptr;
  for (const Json& tile : seen.at("tiles"))
    if (tile.value("local", !local) == local && tile.value("webrtc", false) && tile.value("frame", false) &&
        tile.value("colours", 0) >= 3)
      return &tile;
  return nullptr;
}

// What a window shows of the call, as JSON; the parent's side reads its own the same way.
Json look(const ProgramInstance& instance) {
  Json seen = Json::object();
  seen["location"] = instance.app().currentLocation().toStdString();
  seen["wired"] = instance.graph().notificationService() != nullptr;
  const bool hasCalls = instance.graph().hasCallService();
  seen["phase"] = hasCalls ? tamrix::callPhaseName(instance.graph().calls().state().phase).toStdString() : "";
  seen["history"] = hasCalls ? int(instance.graph().calls().callHistory().size()) : -1;
  seen["controls"] = shownControls(instance);
  if (hasCalls) {
    seen["video_invite"] = instance.graph().calls().hasPendingVideoInvite();
    // The call's own log, for the report of a call that did not come through.
    const QStringList lines = instance.graph().calls().log().lines();
    Json tail = Json::array();
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
      tail.push_back(lines[i].toStdString());
    seen["log"] = tail;
  }
  Json views = Json::array();
  for (tamrix::ActiveCallView* view : instance.app().window()->findChildren<tamrix::ActiveCallView*>())
    views.push_back(view->isVisible());
  seen["views"] = views;
  seen["tiles"] = tilesOf(instance);
  return seen;
}

bool shows(const Json& seen, const std::string& caption) {
  if (!seen.is_object() || !seen.contains("controls")) return false;
  for (const Json& control : seen.at("controls"))
    if (control.get<std::string>() == caption) return true;
  return false;
}
std::string phaseOf(const Json& seen) { return seen.is_object() ? seen.value("phase", std::string()) : ""; }

// --- The child run: account B ------------------------------------------------------------------

Json run(ProgramInstance& instance, const Json& command) {
  const std::string what = command.value("do", std::string());
  Json reply{{"ok", true}};
  if (what == "look") {
    reply["seen"] = look(instance);
  } else if (what == "open_call") {
    // What a tap on the incoming call's system notification opens; the child has no session bus,
    // so no notification is shown to tap.
    instance.go(QStringLiteral("/call"));
    reply["ok"] = waitUntil([&] { return shownCallView(instance) != nullptr; }, 10s);
    reply["seen"] = look(instance);
  } else if (what == "press") {
    const std::string why = press(instance, QString::fromStdString(command.value("caption", std::string())));
    if (!why.empty()) {
      reply["ok"] = false;
      reply["why"] = why;
    }
  } else {
    reply["ok"] = false;
  }
  return reply;
}

TEST(TwoInstanceCallPeer, DISABLED_Account) {
  const QString server = qEnvironmentVariable(kPeerServerEnv);
  const QString root = qEnvironmentVariable(kPeerRootEnv);
  ASSERT_FALSE(server.isEmpty() || root.isEmpty()) << "started by TwoInstanceCall tests only";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Watchdog watchdog(kWholeRunBound);
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);

  ProgramInstance instance(root);
  instance.app().window()->show();
  const QString slot = instance.createAccount();
  ASSERT_FALSE(slot.isEmpty());
  tamrix::testing::e2e::answerParent(Json{{"n", 0}, {"ready", true}, {"slot", slot.toStdString()}});
  ASSERT_TRUE(
      tamrix::testing::e2e::serveParent([&](const Json& command) { return run(instance, command); }, kWholeRunBound));
}

// --- The parent run: account A -----------------------------------------------------------------

class Peer : public tamrix::testing::e2e::ChildProgram {
public:
  Peer(const QString& server, const QString& root) : ChildProgram(kPeerTest, root, withMedia(server, root)) {}

  Json lookUntil(const std::function<bool(const Json&)>& holds, std::chrono::milliseconds timeout) {
    const Json reply = callUntil(
        Json{{"do", "look"}},
        [&](const Json& answer) {
          return answer.contains("seen") && answer.at("seen").is_object() && holds(answer.at("seen"));
        },
        timeout);
    return reply.is_object() && reply.contains("seen") ? reply.at("seen") : Json::object();
  }

private:
  static std::map<QString, QString> withMedia(const QString& server, const QString& root) {
    std::map<QString, QString> env = kTestMedia;
    env[kPeerServerEnv] = server;
    env[kPeerRootEnv] = root + "/data";
    return env;
  }
};

class TwoInstanceCall : public ::testing::Test {
protected:
  void SetUp() override {
    useTestMedia();
    routes = tamrix::testing::installDevRoutes(server);
    routes.contacts->setListsEveryAccount(true);
    ASSERT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    ASSERT_TRUE(QDir().mkpath(root.path() + "/a") && QDir().mkpath(root.path() + "/b"));
  }
  void TearDown() override { tamrix::AppConfig::resetForTests(); }

  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
};

TEST_F(TwoInstanceCall, AVideoCallFromTheDirectChatConnectsOnBothAndEndsOnBothWithOneHistoryEntryEach) {
  Watchdog watchdog(kWholeRunBound);
  Peer peer(server.baseUrl(), root.path() + "/b");
  const Json ready = peer.ready(90s);
  ASSERT_TRUE(ready.is_object()) << peer.output();
  const QString slotB = QString::fromStdString(ready.value("slot", std::string()));
  ASSERT_FALSE(slotB.isEmpty());
  ProgramInstance a(root.path() + "/a");
  a.app().window()->show();
  const QString slotA = a.createAccount();
  ASSERT_FALSE(slotA.isEmpty());
  // Both run with the main window's wiring: the router of server events hears the invite.
  ASSERT_NE(a.graph().notificationService(), nullptr);
  ASSERT_TRUE(peer.lookUntil([](const Json& seen) { return seen.value("wired", false); }, 10s).is_object());

  // The direct chat of A and B, made on A's account with a first message; A opens it from its chat
  // list.
  tamrix::SystemClock clock;
  tamrix::ApiService api(
      tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(slotA), &clock});
  const Json made = runTask(api.post(
      QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({slotB.toStdString()})}}));
  const int64_t chat = made.at("id").get<int64_t>();
  // A chat's first message is what brings it to the members' lists live.
  runTask(api.post(QStringLiteral("/chat/%1/messages").arg(chat), Json{{"text", "созвонимся?"}}));
  {
    tamrix::ChatListRowsView* rows = nullptr;
    std::optional<int> position;
    ASSERT_TRUE(waitUntil(
        [&] {
          tamrix::ChatScreen* chats = a.chatScreen();
          rows = chats ? chats->rowsView() : nullptr;
          if (!rows || !rows->rows()) return false;
          for (size_t i = 0; i < rows->rows()->size(); ++i)
            if ((*rows->rows())[i].item.chatId == chat) position = int(i);
          return position.has_value();
        },
        30s))
        << "the direct chat never came to A's chat list";
    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*position).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return a.conversation() && a.conversation()->chatId == chat; }, 20s));
  }

  // "Видео" of the conversation's header places the call.
  tamrix::HeaderIconAction* video = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        tamrix::ChatConversationScreen* screen = a.conversationScreen();
        tamrix::ConversationHeaderBar* header = screen ? screen->headerBar() : nullptr;
        video = header ? header->actionButton(tamrix::HeaderAction::videoCall) : nullptr;
        return video && video->isVisible() && video->isEnabled();
      },
      20s))
      << "no \"Видео\" in the direct chat's header";
  QTest::mouseClick(video, Qt::LeftButton, {}, video->rect().center());
  ASSERT_TRUE(waitUntil([&] { return !a.graph().calls().state().currentCallId().isEmpty(); }, 20s))
      << "the tap placed no call: " << phaseOf(look(a));

  // B's program rings; the call screen it opens offers "Принять", and B accepts.
  ASSERT_EQ(phaseOf(peer.lookUntil([](const Json& seen) { return phaseOf(seen) == "ringingIn"; }, 30s)), "ringingIn")
      << peer.output();
  const Json opened = peer.call(Json{{"do", "open_call"}});
  ASSERT_TRUE(ran(opened)) << tamrix::dumpJson(opened).toStdString() << "\n" << peer.output();
  const Json ringing = peer.lookUntil([](const Json& seen) { return shows(seen, "Принять"); }, 10s);
  ASSERT_TRUE(shows(ringing, "Принять")) << tamrix::dumpJson(ringing).toStdString() << "\n" << peer.output();
  EXPECT_EQ(phaseOf(ringing), "ringingIn");
  ASSERT_TRUE(ran(peer.call(Json{{"do", "press"}, {"caption", "Принять"}}))) << peer.output();

  // Both reach the connected phase over WebRTC (each side's end-to-end sealed signaling opened by
  // the other) and show the active call with "Завершить".
  const auto joined = [](const Json& seen) { return phaseOf(seen) == "connected" && shows(seen, "Завершить"); };
  const Json joinedB = peer.lookUntil(joined, 30s);
  ASSERT_TRUE(joined(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString();
  ASSERT_TRUE(waitUntil([&] { return joined(look(a)); }, 30s)) << "A: " << tamrix::dumpJson(look(a)).toStdString();

  // A's camera, decoded at B, paints B's tile of A; A's own tile shows the camera mirrored.
  const Json painted = peer.lookUntil([](const Json& seen) { return paintingTile(seen, false) != nullptr; }, 30s);
  ASSERT_NE(paintingTile(painted, false), nullptr)
      << "B: " << tamrix::dumpJson(painted.value("tiles", Json())).toStdString();
  Json own;
  ASSERT_TRUE(waitUntil(
      [&] {
        own = look(a);
        return paintingTile(own, true) != nullptr;
      },
      20s))
      << "A: " << tamrix::dumpJson(own.value("tiles", Json())).toStdString();
  const Json& ownTile = *paintingTile(own, true);
  EXPECT_TRUE(ownTile.value("mirrored", false));
  ASSERT_TRUE(ownTile.contains("source_left")) << tamrix::dumpJson(ownTile).toStdString();
  const auto distance = [](const Json& x, const Json& y) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += std::abs(x[i].get<int>() - y[i].get<int>());
    return d;
  };
  // The tile's left is the camera's right, and the other way round.
  EXPECT_LT(distance(ownTile.at("left"), ownTile.at("source_right")),
            distance(ownTile.at("left"), ownTile.at("source_left")))
      << tamrix::dumpJson(ownTile).toStdString();
  EXPECT_LT(distance(ownTile.at("right"), ownTile.at("source_left")),
            distance(ownTile.at("right"), ownTile.at("source_right")))
      << tamrix::dumpJson(ownTile).toStdString();

  // A hangs up; B's call ends within a few seconds, and each side keeps one history entry.
  ASSERT_EQ(press(a, QStringLiteral("Завершить")), "");
  EXPECT_TRUE(waitUntil([&] { return phaseOf(look(a)) == "ended" || phaseOf(look(a)) == "idle"; }, 10s))
      << phaseOf(look(a));
  const Json ended =
      peer.lookUntil([](const Json& seen) { return phaseOf(seen) == "ended" || phaseOf(seen) == "idle"; }, 5s);
  EXPECT_TRUE(phaseOf(ended) == "ended" || phaseOf(ended) == "idle") << tamrix::dumpJson(ended).toStdString();
  EXPECT_TRUE(waitUntil([&] { return look(a).value("history", -1) == 1; }, 10s)) << look(a).value("history", -1);
  const Json kept = peer.lookUntil([](const Json& seen) { return seen.value("history", -1) == 1; }, 10s);
  EXPECT_EQ(kept.value("history", -1), 1);

  EXPECT_TRUE(peer.quit()) << peer.output();
}

}  // namespace
