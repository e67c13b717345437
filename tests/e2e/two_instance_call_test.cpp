// Calls between two accounts, each in a program instance of its own process with the main window's
// wiring, meeting only through one loopback service: A calls B from their direct chat, B's window
// rings and B accepts, both reach connected and show the active call, A hangs up and B's call
// ends, and each side keeps one entry of its call history. A video call goes over WebRTC; a voice
// call whose route both chose QUIC in the call security screen carries its audio through the
// service's QUIC relay. This process is account A; account B is a child run of this same test
// program (`TwoInstanceCallPeer.DISABLED_Account`) that answers JSON commands
// (`e2e/child_program.h`); every assertion stays here.

#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "calls/call_log_tally.h"
#include "calls/controls/call_controls.h"
#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/history/call_history_entry.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_p2p/quic_p2p_service.h"
#include "calls/quic_video/quic_video_media_service.h"
#include "calls/transport/call_quic_media_pipeline.h"
#include "calls/transport/call_transport.h"
#include "calls/transport/call_transport_negotiator.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc/webrtc_stats_report.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "e2e/call_probe.h"
#include "e2e/child_program.h"
#include "e2e/program_instance.h"
#include "features/calls/controllers/call_badges_model.h"
#include "features/calls/controllers/call_history_presentation.h"
#include "features/calls/screens/active_call/active_call_view.h"
#include "features/calls/screens/invite_participants_sheet.h"
#include "features/chat/domain/entities/call_message_data.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "features/settings/call_security_settings_controller.h"
#include "platform/quic/quic_library.h"
#include "platform/video_texture_registry.h"
#include "providers/connectivity_provider.h"
#include "screens/settings/call_security_settings_screen.h"
#include "services/api/api_service.h"
#include "services/call_events/call_phase.h"
#include "services/quic/quic_server_addressing.h"
#include "strings/tr.h"
#include "support/dev_routes.h"
#include "support/fake_auth_server.h"
#include "support/fake_call_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/service_entrance.h"
#include "support/service_exit.h"
#include "support/temp_dir.h"
#include "support/tone_strength.h"
#include "widgets/call_panel/call_panel_window.h"
#include "widgets/glass/call_control_button.h"
#include "widgets/glass/header_icon_action.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>

namespace two_instance_call_test {

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::ProgramInstance;
using tamrix::testing::runTask;
using tamrix::testing::scaled;
using tamrix::testing::waitUntil;
using tamrix::testing::e2e::countRings;
using tamrix::testing::e2e::pressOnPanel;
using tamrix::testing::e2e::ran;
using tamrix::testing::e2e::ringsSeen;
using tamrix::testing::e2e::shownPanel;
using tamrix::testing::e2e::Watchdog;

constexpr const char* kPeerTest = "TwoInstanceCallPeer.DISABLED_Account";
constexpr const char* kPeerServerEnv = "TAMRIX_E2E_PEER_SERVER";
constexpr const char* kPeerRootEnv = "TAMRIX_E2E_PEER_ROOT";
constexpr const char* kPeerQuicPortEnv = "TAMRIX_E2E_PEER_QUIC_PORT";
// Where B's QUIC to its own loopback goes when B runs in a namespace of its own: the parent's end.
constexpr const char* kPeerQuicHostEnv = "TAMRIX_E2E_PEER_QUIC_HOST";
// What `scripts/run --local` names for a development run: the loopback service's QUIC CA.
constexpr const char* kDevQuicCaEnv = "TAMRIX_DEV_QUIC_CA";
// Stretched with the build's waits on media, so a slow run that passes is not cut short.
constexpr auto kWholeRunBound = std::chrono::duration_cast<std::chrono::seconds>(scaled(200s));
// A run in network namespaces of its own (see `TwoInstanceCallLinkChange`): the mark of the inner
// run, and what B's child run is given there: the folder of the socket files its service port is
// carried through, and the address of its end of the pair.
constexpr const char* kInNamespaceEnv = "TAMRIX_E2E_IN_NAMESPACE";
constexpr const char* kPeerSocketsEnv = "TAMRIX_E2E_PEER_SOCKETS";
constexpr const char* kPeerAddressEnv = "TAMRIX_E2E_PEER_ADDRESS";
constexpr const char* kParentEnd = "hand-a";
constexpr const char* kChildEnd = "hand-b";
// The service's two managed hosts, each carried into B's namespace through a socket file.
const QStringList kServiceHosts{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Each program's microphone sings a pitch of its own, told by the folder it runs in (A here, B
// and C in their child runs). Two microphones on one pitch are each other's perfect echo: the echo
// canceller of a side playing the other's tone may take its own microphone's tone out as that
// tone's echo (within a second or two, or never, as the two happen to line up), and from then on
// the other side decodes a near-silent stream.
QString microphoneOf(const QString& member) {
  static const std::map<QString, int> pitches{{"a", 440}, {"b", 660}, {"c", 1100}};
  const auto pitch = pitches.find(member);
  return QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1")
      .arg(pitch == pitches.end() ? 440 : pitch->second);
}

// No sound card or camera here: test sources stand in for them, in both processes.
void useTestMedia() {
  qputenv("TAMRIX_CALL_MICROPHONE", microphoneOf(QStringLiteral("a")).toUtf8());
  qputenv("TAMRIX_CALL_CAMERA", "videotestsrc is-live=true");
  qputenv("TAMRIX_CALL_SPEAKER", "fakesink sync=false");
}
const std::map<QString, QString> kTestMedia{{"TAMRIX_CALL_CAMERA", "videotestsrc is-live=true"},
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

// The captions of the call window's buttons a person can press now.
Json panelControls() {
  Json captions = Json::array();
  if (tamrix::CallPanelWindow* panel = shownPanel())
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
      if (button->isVisible() && button->isEnabled()) captions.push_back(button->text().toStdString());
  return captions;
}

// What the call window says: its status, the caption it paints for it, its encryption chips'
// texts, its sound output and its quality line.
Json panelState() {
  Json state = Json::object();
  tamrix::CallPanelWindow* panel = shownPanel();
  if (!panel) return state;
  const Json& payload = panel->payload();
  const QString status = QString::fromStdString(payload.value("status", std::string()));
  state["status"] = status.toStdString();
  state["caption"] = tamrix::CallPanelWindow::statusText(status, payload.value("durationSec", int64_t(0)),
                                                         payload.value("ringWaitSeconds", int64_t(0)))
                         .toStdString();
  Json chips = Json::array();
  if (payload.contains("securityChips"))
    for (const Json& chip : payload.at("securityChips")) chips.push_back(chip.value("text", std::string()));
  state["chips"] = chips;
  state["device"] = payload.value("deviceSource", std::string());
  state["quality"] = payload.value("connectionQuality", std::string());
  return state;
}

// The chips the call screen's header draws for the call as the window's graph holds it.
Json screenChips(const ProgramInstance& instance) {
  const tamrix::CallScreenMedia media = instance.graph().callScreen().media();
  return Json::array({tamrix::CallBadgesModel::encryption(media).text.toStdString(),
                      tamrix::CallBadgesModel::mediaProtection(media).text.toStdString()});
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
    seen["quic_texture"] = tile->picture() == tamrix::ParticipantVideoTile::Picture::quic;
    seen["frame"] = tile->hasFrame();
    seen["mirrored"] = tile->mirrored();
    const QImage pixels = tile->grab().toImage();
    std::set<QRgb> colours;
    for (int i = 1; i < 10; ++i) colours.insert(pixels.pixel(i * (pixels.width() - 1) / 10, pixels.height() * 2 / 5));
    seen["colours"] = int(colours.size());
    seen["left"] = rgbAt(pixels, 0.1, 0.4);
    seen["right"] = rgbAt(pixels, 0.9, 0.4);
    // The camera's own frame as the tile would cover it unmirrored.
    const std::optional<int> texture = tile->picture() == tamrix::ParticipantVideoTile::Picture::quic
                                           ? tile->inputs().quicTextureId
                                           : tile->inputs().streamTextureId;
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

// How many `transport-selected` of `value` this side sent.
int selectionsSent(tamrix::CallService& calls, const std::string& value) {
  int count = 0;
  for (const tamrix::CallLog::Event& event : calls.log().events())
    if (event.name == QLatin1String("CALL_TRANSPORT_SELECTED") && event.fields.value("direction", "") == "outbound" &&
        event.fields.value("selected", "") == value)
      ++count;
  return count;
}

// The call's QUIC media as the call service runs it.
Json quicMediaOf(tamrix::CallService& calls) {
  Json quic = Json::object();
  quic["active"] = calls.isQuicMediaActive();
  quic["reason"] = calls.state().lastPhaseReason.toStdString();
  quic["selected_quic"] = selectionsSent(calls, "quic");
  quic["selected_webrtc"] = selectionsSent(calls, "webrtc");
  quic["remote_streams"] = int(calls.remoteStreams().size());
  if (tamrix::QuicMediaService* media = calls.transport().pipeline().media()) {
    quic["rx"] = media->counters().rxCount;
    quic["tx"] = media->counters().txCount;
    quic["writes"] = media->counters().playbackWrites;
    quic["opus"] = media->opusEnabled();
  }
  if (tamrix::QuicVideoMediaService* video = calls.controls().quicVideo()) {
    quic["video_tx"] = video->txVideoFrames();
    quic["video_rx"] = video->rxVideoFrames();
  }
  return quic;
}

// The call's transport events with their fields, for the report of a call that did not come
// through QUIC.
std::string transportEventsOf(tamrix::CallService& calls) {
  std::string out;
  for (const tamrix::CallLog::Event& event : calls.log().events())
    if (event.name.startsWith(QLatin1String("CALL_QUIC")) || event.name.startsWith(QLatin1String("CALL_TRANSPORT")) ||
        event.name.startsWith(QLatin1String("CALL_MEDIA")))
      out += event.name.toStdString() + " " + tamrix::dumpJson(event.fields).toStdString() + "\n";
  return out;
}

// Every event a call kept, then the last lines of its log: the report of a call that went wrong.
std::string callLogOf(tamrix::CallService& calls) {
  std::string out;
  for (const tamrix::CallLog::Event& event : calls.log().events())
    out += event.name.toStdString() + " " + tamrix::dumpJson(event.fields).toStdString() + "\n";
  out += "---- call log:\n";
  for (const QString& line : calls.log().lines()) out += line.toStdString() + "\n";
  return out;
}

// Chooses "quic" in the call security screen's transport selector, as a person does, and comes
// back to the chat list; empty, or why not.
std::string chooseQuicRoute(ProgramInstance& instance) {
  using namespace std::chrono_literals;
  // The settings show their sections beside the list in a wide window.
  QWidget* window = instance.app().window();
  const QSize size = window->size();
  window->resize(1280, 860);
  instance.go(QStringLiteral("/settings/calls-security"));
  tamrix::CallSecuritySettingsScreen* screen = nullptr;
  if (!waitUntil(
          [&] {
            screen = nullptr;
            for (auto* shown : instance.app().window()->findChildren<tamrix::CallSecuritySettingsScreen*>())
              if (shown->isVisible()) screen = shown;
            return screen && !screen->controller().state().loading;
          },
          scaled(10s)))
    return "no call security screen at " + instance.app().currentLocation().toStdString();
  if (!screen->controller().transportSelectorEnabled()) return "the transport selector is disabled";
  screen->controller().selectTransport(QStringLiteral("quic"));
  if (screen->controller().state().transportMode != QLatin1String("quic")) return "the selector kept another mode";
  instance.go(QStringLiteral("/"));
  window->resize(size);
  if (!instance.landsOn(QStringLiteral("/"))) return "did not come back to the main screen";
  return {};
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
  seen["panel"] = panelControls();
  seen["window"] = panelState();
  seen["rings"] = ringsSeen;
  if (hasCalls) {
    seen["screen_chips"] = screenChips(instance);
    // The newest history entry's status as the calls tab's row says it.
    const auto& history = instance.graph().calls().callHistory();
    if (!history.empty())
      seen["history_status"] = tamrix::CallHistoryPresentation::rowStatus(history.front()).text.toStdString();
  }
  // The newest call message of the open conversation, as its card is titled.
  if (tamrix::ChatController* chat = instance.conversation()) {
    for (const tamrix::Message& message : chat->timeline().messages())
      if (message.type == tamrix::MessageType::call)
        seen["call_message"] = tamrix::CallMessageData::fromJson(message.metadata ? *message.metadata : Json())
                                   .title(message.senderId == instance.graph().calls().currentUserId().value_or(-1))
                                   .toStdString();
  }
  if (hasCalls) {
    seen["video_invite"] = instance.graph().calls().hasPendingVideoInvite();
    // The call's own log, for the report of a call that did not come through.
    const QStringList lines = instance.graph().calls().log().lines();
    Json tail = Json::array();
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i)
      tail.push_back(lines[i].toStdString());
    seen["log"] = tail;
    seen["quic"] = quicMediaOf(instance.graph().calls());
  }
  Json views = Json::array();
  for (tamrix::ActiveCallView* view : instance.app().window()->findChildren<tamrix::ActiveCallView*>())
    views.push_back(view->isVisible());
  seen["views"] = views;
  seen["tiles"] = tilesOf(instance);
  return seen;
}

bool shows(const Json& seen, const std::string& caption, const char* where = "controls") {
  if (!seen.is_object() || !seen.contains(where)) return false;
  for (const Json& control : seen.at(where))
    if (control.get<std::string>() == caption) return true;
  return false;
}
std::string phaseOf(const Json& seen) { return seen.is_object() ? seen.value("phase", std::string()) : ""; }

// The WebRTC audio the window decodes from each remote member, by user id: packets, the level of
// the last window measured and the totals of all audio decoded (energy and seconds).
Json heardOf(const ProgramInstance& instance) {
  Json heard = Json::object();
  tamrix::WebRTCService* webrtc = instance.graph().callWebRtc();
  if (!webrtc || !instance.graph().hasCallService()) return heard;
  std::vector<int64_t> peers;
  for (const auto& [peer, stream] : instance.graph().calls().remoteStreams())
    if (!stream.audioTracks.empty()) peers.push_back(peer);
  for (int64_t peer : peers) {
    const tamrix::WebRtcStatsReports reports = runTask(webrtc->statsReportsForPeer(int(peer)), scaled(5s));
    for (const tamrix::WebRtcStatsReport& report : reports) {
      if (report.type != QLatin1String("inbound-rtp") || report.values.value("kind", std::string()) != "audio")
        continue;
      heard[std::to_string(peer)] = Json{{"packets", report.values.value("packetsReceived", int64_t(0))},
                                         {"level", report.values.value("audioLevel", 0.0)},
                                         {"energy", report.values.value("totalAudioEnergy", 0.0)},
                                         {"seconds", report.values.value("totalSamplesDuration", 0.0)}};
      break;
    }
  }
  return heard;
}

// Every connection's RTP reports, by peer, for a failure's message: which streams each end sends
// and receives, by SSRC, and how many packets.
Json rtpOf(const ProgramInstance& instance) {
  Json out = Json::object();
  tamrix::WebRTCService* webrtc = instance.graph().callWebRtc();
  if (!webrtc) return out;
  for (int peer : webrtc->peerUserIds()) {
    Json list = Json::array();
    try {
      const tamrix::WebRtcStatsReports reports = runTask(webrtc->statsReportsForPeer(peer), scaled(5s));
      for (const tamrix::WebRtcStatsReport& report : reports) {
        if (!report.type.endsWith(QLatin1String("-rtp"))) continue;
        Json r{{"type", report.type.toStdString()}};
        for (const char* key : {"ssrc", "kind", "packetsReceived", "packetsSent", "bytesReceived", "bytesSent"})
          if (report.values.contains(key)) r[key] = report.values.at(key);
        list.push_back(r);
      }
    } catch (const std::exception& e) {
      list.push_back(Json{{"error", e.what()}});
    }
    out[std::to_string(peer)] = list;
  }
  return out;
}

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
    reply["ok"] = waitUntil([&] { return shownCallView(instance) != nullptr; }, scaled(10s));
    reply["seen"] = look(instance);
  } else if (what == "log") {
    reply["lines"] = callLogOf(instance.graph().calls());
  } else if (what == "quic_fallback") {
    // What the program does when its QUIC media cannot go on (a failed start, a lost clone).
    const std::set<int64_t> moved =
        runTask(instance.graph().calls().transport().negotiator().migrateQuicPeersToWebRtcForCurrentCall(
                    QStringLiteral("media_start_failed")),
                scaled(20s));
    reply["moved"] = moved.size();
  } else if (what == "heard") {
    reply["heard"] = heardOf(instance);
    reply["user_id"] = instance.graph().calls().currentUserId().value_or(0);
  } else if (what == "rtp") {
    reply["rtp"] = rtpOf(instance);
  } else if (what == "link") {
    // The call as B's own network sees it: its ICE with `peer`, and whether it has a network.
    tamrix::CallService& calls = instance.graph().calls();
    const std::optional<QString> ice =
        instance.graph().callWebRtc()
            ? instance.graph().callWebRtc()->getIceConnectionStateForPeer(int(command.value("peer", int64_t(0))))
            : std::nullopt;
    reply["ice"] = ice && (ice->endsWith(QStringLiteral("Connected")) || ice->endsWith(QStringLiteral("Completed")));
    reply["network"] = instance.graph().connectivity().hasNetwork();
    reply["phase"] = tamrix::callPhaseName(calls.state().phase).toStdString();
    reply["call_id"] = calls.state().currentCallId().toStdString();
  } else if (what == "cut") {
    reply["ok"] = sh(std::string("ip addr flush dev ") + kChildEnd);
  } else if (what == "restore") {
    reply["ok"] = sh("ip addr add " + command.value("address", std::string()) + " dev " + kChildEnd);
  } else if (what == "drop_udp") {
    // Every UDP packet through B's end of the pair is dropped, both ways; the link and its
    // address stay, so the machine reports no change of network.
    const std::string end = kChildEnd;
    reply["ok"] =
        sh("nft add table inet tamrix_silence && "
           "nft add chain inet tamrix_silence in '{ type filter hook input priority 0; }' && "
           "nft add chain inet tamrix_silence out '{ type filter hook output priority 0; }' && "
           "nft add rule inet tamrix_silence in iifname " +
           end +
           " meta l4proto udp drop && "
           "nft add rule inet tamrix_silence out oifname " +
           end + " meta l4proto udp drop");
  } else if (what == "pass_udp") {
    reply["ok"] = sh("nft delete table inet tamrix_silence");
  } else if (what == "relay_only") {
    // B's end of the pair passes UDP to and from the QUIC listener alone: B and A cannot reach
    // each other directly, the relay still carries the call.
    const std::string end = kChildEnd;
    const std::string port = std::to_string(command.value("port", 0));
    reply["ok"] =
        sh("nft add table inet tamrix_relay_only && "
           "nft add chain inet tamrix_relay_only in '{ type filter hook input priority 0; }' && "
           "nft add chain inet tamrix_relay_only out '{ type filter hook output priority 0; }' && "
           "nft add rule inet tamrix_relay_only in iifname " +
           end + " udp sport != " + port +
           " drop && "
           "nft add rule inet tamrix_relay_only out oifname " +
           end + " udp dport != " + port + " drop");
  } else if (what == "p2p") {
    tamrix::QuicP2PService* p2p = instance.graph().calls().transport().pipeline().p2p();
    reply["state"] = p2p ? tamrix::QuicP2PService::stateName(p2p->state()).toStdString() : "";
  } else if (what == "route_quic") {
    const std::string why = chooseQuicRoute(instance);
    if (!why.empty()) {
      reply["ok"] = false;
      reply["why"] = why;
    }
  } else if (what == "ring_time") {
    instance.graph().calls().setRingTimeout(std::chrono::seconds(command.value("seconds", int64_t(60))));
  } else if (what == "poll_incoming") {
    // One incoming poll, to its end: what the server lists now reaches the call service.
    runTask(instance.graph().calls().incomingPoll().checkForIncomingCalls(), scaled(15s));
    reply["seen"] = look(instance);
  } else if (what == "press_security") {
    tamrix::CallPanelWindow* panel = shownPanel();
    QAbstractButton* line = panel ? panel->findChild<QAbstractButton*>(QStringLiteral("security")) : nullptr;
    reply["ok"] = line && line->isVisible();
    if (line && line->isVisible()) QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
    reply["opened"] = waitUntil([&] { return shownCallView(instance) != nullptr; }, scaled(10s));
  } else if (what == "press" || what == "press_panel") {
    const QString caption = QString::fromStdString(command.value("caption", std::string()));
    const std::string why = what == "press" ? press(instance, caption) : pressOnPanel(caption);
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
  // In a network namespace of its own: its end of the pair comes from the parent, and the
  // service's port on its own loopback goes on to the parent's namespace through socket files.
  tamrix::testing::ServiceEntrance entrance;
  if (const QString sockets = qEnvironmentVariable(kPeerSocketsEnv); !sockets.isEmpty()) {
    const std::string end = kChildEnd;
    ASSERT_TRUE(sh("ip link set lo up"));
    ASSERT_TRUE(waitUntil(
        [&] { return sh("ip link show " + end + " >/dev/null 2>&1") || (tamrix::testing::spinFor(50ms), false); }, 30s))
        << "the pair's end never came into this namespace";
    ASSERT_TRUE(sh("ip link set " + end + " addrgenmode none && ip addr add " +
                   qEnvironmentVariable(kPeerAddressEnv).toStdString() + " dev " + end + " && ip link set " + end +
                   " up"));
    ASSERT_TRUE(entrance.open(sockets, kServiceHosts, quint16(QUrl(server).port())));
  }
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);
  // The parent's QUIC listener listens on a port of its own.
  if (const int quicPort = qEnvironmentVariableIntValue(kPeerQuicPortEnv); quicPort > 0) {
    tamrix::QuicServerAddressing::install(tamrix::testing::loopbackAddressing(quint16(quicPort)));
    // In a namespace of its own the listener is on the parent's end of the pair: what B sends to
    // its own loopback's QUIC port goes there, as if the listener were local.
    if (const QString host = qEnvironmentVariable(kPeerQuicHostEnv); !host.isEmpty()) {
      const std::string port = std::to_string(quicPort);
      ASSERT_TRUE(
          sh("echo 1 > /proc/sys/net/ipv4/conf/all/route_localnet && nft add table ip tamrix_quic && "
             "nft add chain ip tamrix_quic out '{ type nat hook output priority -100; }' && "
             "nft add rule ip tamrix_quic out ip daddr 127.0.0.1 udp dport " +
             port + " dnat to " + host.toStdString() +
             " && "
             "nft add chain ip tamrix_quic post '{ type nat hook postrouting priority 100; }' && "
             "nft add rule ip tamrix_quic post oifname " +
             std::string(kChildEnd) + " masquerade"));
    }
  }

  ProgramInstance instance(root);
  instance.app().window()->show();
  countRings(instance);
  const QString slot = instance.createAccount();
  ASSERT_FALSE(slot.isEmpty());
  tamrix::testing::e2e::answerParent(Json{{"n", 0}, {"ready", true}, {"slot", slot.toStdString()}});
  ASSERT_TRUE(
      tamrix::testing::e2e::serveParent([&](const Json& command) { return run(instance, command); }, kWholeRunBound));
}

// --- The parent run: account A -----------------------------------------------------------------

class Peer : public tamrix::testing::e2e::ChildProgram {
public:
  Peer(const QString& server, const QString& root, const std::map<QString, QString>& extraEnv = {},
       const QStringList& launcher = {})
      : ChildProgram(kPeerTest, root, withMedia(server, root, extraEnv), launcher) {}

  Json lookUntil(const std::function<bool(const Json&)>& holds, std::chrono::milliseconds timeout) {
    const Json reply = callUntil(
        Json{{"do", "look"}},
        [&](const Json& answer) {
          return answer.contains("seen") && answer.at("seen").is_object() && holds(answer.at("seen"));
        },
        timeout);
    return reply.is_object() && reply.contains("seen") ? reply.at("seen") : Json::object();
  }
  // The program's whole call log, for a failure's message.
  std::string log() { return call(Json{{"do", "log"}}).value("lines", std::string()); }

private:
  static std::map<QString, QString> withMedia(const QString& server, const QString& root,
                                              const std::map<QString, QString>& extraEnv) {
    std::map<QString, QString> env = kTestMedia;
    env[QStringLiteral("TAMRIX_CALL_MICROPHONE")] = microphoneOf(QFileInfo(root).fileName());
    // What a test names wins over the shared test media (a camera of its own, say).
    for (const auto& [name, value] : extraEnv) env[name] = value;
    env[kPeerServerEnv] = server;
    env[kPeerRootEnv] = root + "/data";
    // Under the sanitizers a call's peers unwind each allocation's stack by frame pointers only,
    // as `scripts/test --sanitize` asks: unwound in full, most of a peer's main thread went to
    // unwinding, and three of them with live media sent their offers seconds late. Their leak
    // check at exit still runs, with the suppressions those shorter stacks need.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
      const QString peers = qEnvironmentVariable((QByteArray("TAMRIX_PEER_") + name).constData());
      if (!peers.isEmpty()) env[QLatin1String(name)] = peers;
    }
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

  // B's program, ready with its account; A's program in this process with its own.
  void startBoth(const std::map<QString, QString>& peerEnv = {}) {
    peer = std::make_unique<Peer>(server.baseUrl(), root.path() + "/b", peerEnv);
    const Json ready = peer->ready(90s);
    ASSERT_TRUE(ready.is_object()) << peer->output();
    slotB = QString::fromStdString(ready.value("slot", std::string()));
    ASSERT_FALSE(slotB.isEmpty());
    a = std::make_unique<ProgramInstance>(root.path() + "/a");
    a->app().window()->show();
    slotA = a->createAccount();
    ASSERT_FALSE(slotA.isEmpty());
    // Both run with the main window's wiring: the router of server events hears the invite.
    ASSERT_NE(a->graph().notificationService(), nullptr);
    ASSERT_TRUE(peer->lookUntil([](const Json& seen) { return seen.value("wired", false); }, scaled(10s)).is_object());
  }

  // The direct chat of A and B, made on A's account with a first message; A opens it from its chat
  // list and taps `action` of the conversation's header, which places the call.
  void placeFromDirectChat(tamrix::HeaderAction action) {
    tamrix::SystemClock clock;
    tamrix::ApiService api(
        tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(slotA), &clock});
    const Json made = runTask(api.post(
        QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({slotB.toStdString()})}}));
    const int64_t chat = made.at("id").get<int64_t>();
    // A chat's first message is what brings it to the members' lists live.
    runTask(api.post(QStringLiteral("/chat/%1/messages").arg(chat), Json{{"text", "созвонимся?"}}));
    tamrix::ChatListRowsView* rows = nullptr;
    std::optional<int> position;
    ASSERT_TRUE(waitUntil(
        [&] {
          tamrix::ChatScreen* chats = a->chatScreen();
          rows = chats ? chats->rowsView() : nullptr;
          if (!rows || !rows->rows()) return false;
          for (size_t i = 0; i < rows->rows()->size(); ++i)
            if ((*rows->rows())[i].item.chatId == chat) position = int(i);
          return position.has_value();
        },
        scaled(30s)))
        << "the direct chat never came to A's chat list";
    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*position).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return a->conversation() && a->conversation()->chatId == chat; }, scaled(20s)));

    tamrix::HeaderIconAction* button = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          tamrix::ChatConversationScreen* screen = a->conversationScreen();
          tamrix::ConversationHeaderBar* header = screen ? screen->headerBar() : nullptr;
          button = header ? header->actionButton(action) : nullptr;
          return button && button->isVisible() && button->isEnabled();
        },
        scaled(20s)))
        << "no call action in the direct chat's header";
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !a->graph().calls().state().currentCallId().isEmpty(); }, scaled(20s)))
        << "the tap placed no call: " << phaseOf(look(*a));
  }

  // B's program rings; its call window offers "Принять", and B accepts there.
  void acceptVoiceOnB() {
    ASSERT_EQ(phaseOf(peer->lookUntil([](const Json& seen) { return phaseOf(seen) == "ringingIn"; }, scaled(30s))),
              "ringingIn")
        << peer->output();
    const Json ringing = peer->lookUntil([](const Json& seen) { return shows(seen, "Принять", "panel"); }, scaled(10s));
    ASSERT_TRUE(shows(ringing, "Принять", "panel")) << tamrix::dumpJson(ringing).toStdString();
    const Json pressed = peer->call(Json{{"do", "press_panel"}, {"caption", "Принять"}});
    ASSERT_TRUE(ran(pressed)) << tamrix::dumpJson(pressed).toStdString();
  }

  // B's program rings; the call screen it opens offers "Принять", and B accepts.
  void acceptOnB() {
    ASSERT_EQ(phaseOf(peer->lookUntil([](const Json& seen) { return phaseOf(seen) == "ringingIn"; }, scaled(30s))),
              "ringingIn")
        << peer->output();
    const Json opened = peer->call(Json{{"do", "open_call"}});
    ASSERT_TRUE(ran(opened)) << tamrix::dumpJson(opened).toStdString() << "\n" << peer->output();
    const Json ringing = peer->lookUntil([](const Json& seen) { return shows(seen, "Принять"); }, scaled(10s));
    ASSERT_TRUE(shows(ringing, "Принять")) << tamrix::dumpJson(ringing).toStdString() << "\n" << peer->output();
    EXPECT_EQ(phaseOf(ringing), "ringingIn");
    ASSERT_TRUE(ran(peer->call(Json{{"do", "press"}, {"caption", "Принять"}}))) << peer->output();
  }

  // A hangs up; B's call ends within a few seconds, and each side keeps one history entry.
  void hangUpOnA(bool onPanel = false) {
    ASSERT_EQ(onPanel ? pressOnPanel(QStringLiteral("Завершить")) : press(*a, QStringLiteral("Завершить")), "");
    EXPECT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "ended" || phaseOf(look(*a)) == "idle"; }, scaled(10s)))
        << phaseOf(look(*a));
    const Json ended = peer->lookUntil(
        [](const Json& seen) { return phaseOf(seen) == "ended" || phaseOf(seen) == "idle"; }, scaled(5s));
    EXPECT_TRUE(phaseOf(ended) == "ended" || phaseOf(ended) == "idle") << tamrix::dumpJson(ended).toStdString();
    EXPECT_TRUE(waitUntil([&] { return look(*a).value("history", -1) == 1; }, scaled(10s)))
        << look(*a).value("history", -1);
    const Json kept = peer->lookUntil([](const Json& seen) { return seen.value("history", -1) == 1; }, scaled(10s));
    EXPECT_EQ(kept.value("history", -1), 1);
    EXPECT_TRUE(peer->quit()) << peer->output();
  }

  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<ProgramInstance> a;
  QString slotA;
  QString slotB;
};

TEST_F(TwoInstanceCall, AVideoCallFromTheDirectChatConnectsOnBothAndEndsOnBothWithOneHistoryEntryEach) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth());
  // "Видео" of the conversation's header places the call.
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::videoCall));
  ASSERT_NO_FATAL_FAILURE(acceptOnB());
  Peer& peer = *this->peer;
  ProgramInstance& a = *this->a;

  // Both reach the connected phase over WebRTC (each side's end-to-end sealed signaling opened by
  // the other) and show the active call with "Завершить".
  const auto joined = [](const Json& seen) { return phaseOf(seen) == "connected" && shows(seen, "Завершить"); };
  const Json joinedB = peer.lookUntil(joined, scaled(30s));
  ASSERT_TRUE(joined(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString();
  ASSERT_TRUE(waitUntil([&] { return joined(look(a)); }, scaled(30s)))
      << "A: " << tamrix::dumpJson(look(a)).toStdString();

  // A's camera, decoded at B, paints B's tile of A; A's own tile shows the camera mirrored.
  const Json painted =
      peer.lookUntil([](const Json& seen) { return paintingTile(seen, false) != nullptr; }, scaled(30s));
  ASSERT_NE(paintingTile(painted, false), nullptr)
      << "B: " << tamrix::dumpJson(painted.value("tiles", Json())).toStdString();
  Json own;
  ASSERT_TRUE(waitUntil(
      [&] {
        own = look(a);
        return paintingTile(own, true) != nullptr;
      },
      scaled(20s)))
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

  hangUpOnA();
}

// The loopback service's QUIC listener beside it, as `scripts/run --local` starts it: HTTP over
// QUIC and the call relay, its CA named to both programs the way the script names it.
// Starts the loopback service's QUIC listener on `address` with the call relay gated by the
// service's calls, writes its CA into `root` and names it (and the listener's port) to this
// program as `scripts/run --local` does; empty, or why not. `forgetQuicListener` undoes the
// naming.
std::string startQuicListener(tamrix::testing::FakeQuicService& quic, tamrix::testing::DevRoutes& routes,
                              const QString& root, const QHostAddress& address, QString& caPath) {
  routes.calls->gateQuicRelay(quic.callRelay());
  if (!quic.start(address)) return "the QUIC listener did not start";
  caPath = root + "/quic-ca.pem";
  QFile ca(caPath);
  if (!ca.open(QIODevice::WriteOnly) || ca.write(tamrix::testing::FakeQuicService::caPem()) <= 0)
    return "the QUIC CA could not be written";
  ca.close();
  qputenv(kDevQuicCaEnv, caPath.toUtf8());
  tamrix::QuicServerAddressing::install(tamrix::testing::loopbackAddressing(quic.port()));
  return {};
}
void forgetQuicListener() {
  qunsetenv(kDevQuicCaEnv);
  tamrix::QuicServerAddressing::reset();
  tamrix::QuicLibrary::setClientDefaults({});
  tamrix::QuicRoutingConfig::resetForTests();
}

class TwoInstanceQuicCall : public TwoInstanceCall {
protected:
  void SetUp() override {
    TwoInstanceCall::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(startQuicListener(quic, routes, root.path(), QHostAddress::LocalHost, caPath), "");
  }
  void TearDown() override {
    a.reset();
    peer.reset();
    forgetQuicListener();
    TwoInstanceCall::TearDown();
  }

  std::map<QString, QString> peerEnv() const {
    return {{kDevQuicCaEnv, caPath}, {kPeerQuicPortEnv, QString::number(quic.port())}};
  }

  tamrix::testing::FakeQuicService quic{&server};
  QString caPath;
};

bool quicFlowing(const Json& seen, int rx, int writes) {
  if (!seen.is_object() || !seen.contains("quic")) return false;
  const Json& quic = seen.at("quic");
  return quic.value("active", false) && quic.value("rx", 0) > rx && quic.value("writes", 0) > writes;
}

TEST_F(TwoInstanceQuicCall, AVoiceCallOnTheQuicRouteCarriesOpusThroughTheRelayBothWays) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth(peerEnv()));
  // Each person chooses QUIC for calls in the call security screen before the call.
  ASSERT_EQ(chooseQuicRoute(*a), "");
  const Json routed = peer->call(Json{{"do", "route_quic"}});
  ASSERT_TRUE(ran(routed)) << tamrix::dumpJson(routed).toStdString() << "\n" << peer->output();

  // "Аудио" of the conversation's header places a voice call.
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());

  // Both reach connected through their QUIC media, each having said "quic" once, and each hears
  // the other's Opus through the relay.
  const auto joined = [](const Json& seen) {
    return phaseOf(seen) == "connected" && shows(seen, "Завершить", "panel") && quicFlowing(seen, 20, 20);
  };
  const Json joinedB = peer->lookUntil(joined, scaled(40s));
  ASSERT_TRUE(joined(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString() << "\n"
                               << peer->log() << "\n---- A:\n"
                               << transportEventsOf(a->graph().calls());
  Json joinedA;
  ASSERT_TRUE(waitUntil(
      [&] {
        joinedA = look(*a);
        return joined(joinedA);
      },
      scaled(30s)))
      << "A: " << tamrix::dumpJson(joinedA).toStdString();
  for (const Json* seen : {static_cast<const Json*>(&joinedA), &joinedB}) {
    const Json& media = seen->at("quic");
    EXPECT_EQ(media.value("reason", std::string()), "quic_media_started") << tamrix::dumpJson(*seen).toStdString();
    EXPECT_EQ(media.value("selected_quic", 0), 1);
    EXPECT_EQ(media.value("selected_webrtc", 0), 0);
    EXPECT_TRUE(media.value("opus", false));
    EXPECT_GT(media.value("tx", 0), 0);
    EXPECT_EQ(media.value("remote_streams", -1), 0) << "no WebRTC media for a QUIC peer";
  }
  EXPECT_GT(quic.callRelay().datagramsRelayed(), 40);

  // The audio keeps coming both ways.
  const int rxA = joinedA.at("quic").value("rx", 0);
  const int writesA = joinedA.at("quic").value("writes", 0);
  const int rxB = joinedB.at("quic").value("rx", 0);
  const int writesB = joinedB.at("quic").value("writes", 0);
  const Json laterB = peer->lookUntil([&](const Json& seen) { return quicFlowing(seen, rxB, writesB); }, scaled(10s));
  EXPECT_TRUE(quicFlowing(laterB, rxB, writesB)) << tamrix::dumpJson(laterB).toStdString();
  EXPECT_TRUE(waitUntil([&] { return quicFlowing(look(*a), rxA, writesA); }, scaled(10s)))
      << tamrix::dumpJson(look(*a)).toStdString();

  // Each call window rates the line its QUIC media measures, where WebRTC has nothing to say.
  const auto rated = [](const Json& seen) {
    const std::string quality =
        seen.is_object() && seen.contains("window") ? seen.at("window").value("quality", "") : "";
    return quality.rfind("Качество: ", 0) == 0 && quality != "Качество: —";
  };
  const Json ratedB = peer->lookUntil(rated, scaled(10s));
  EXPECT_TRUE(rated(ratedB)) << tamrix::dumpJson(ratedB).toStdString();
  Json ratedA;
  EXPECT_TRUE(waitUntil(
      [&] {
        ratedA = look(*a);
        return rated(ratedA);
      },
      scaled(10s)))
      << tamrix::dumpJson(ratedA).toStdString();

  hangUpOnA(true);
}

// A tile painting QUIC video (a host texture, not the WebRTC renderer) whose row of pixels holds
// several colours.
const Json* quicPaintingTile(const Json& seen, bool local) {
  if (!seen.is_object() || !seen.contains("tiles")) return nullptr;
  for (const Json& tile : seen.at("tiles"))
    if (tile.value("local", !local) == local && tile.value("quic_texture", false) && tile.value("frame", false) &&
        tile.value("colours", 0) >= 3)
      return &tile;
  return nullptr;
}

bool quicVideoFlowing(const Json& seen, int rx) {
  return quicFlowing(seen, 0, 0) && seen.at("quic").value("video_tx", 0) > 0 &&
         seen.at("quic").value("video_rx", 0) > rx;
}

// A video call never gets QUIC media: video on QUIC comes from a voice call on the QUIC route
// whose people turn their cameras on in the call window. The call stays on QUIC media (no WebRTC
// stream, no "webrtc" said), each side's QUIC video paints the other's camera from the host's
// decoder texture, and the own camera, a QUIC texture too, is shown as it is, not mirrored.
TEST_F(TwoInstanceQuicCall, CamerasTurnedOnInAQuicVoiceCallPaintEachOtherThroughQuicVideo) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth(peerEnv()));
  ASSERT_EQ(chooseQuicRoute(*a), "");
  const Json routed = peer->call(Json{{"do", "route_quic"}});
  ASSERT_TRUE(ran(routed)) << tamrix::dumpJson(routed).toStdString() << "\n" << peer->output();
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());

  const auto onQuic = [](const Json& seen) {
    return phaseOf(seen) == "connected" && shows(seen, "Включить камеру", "panel") && quicFlowing(seen, 10, 10);
  };
  const Json joinedB = peer->lookUntil(onQuic, scaled(40s));
  ASSERT_TRUE(onQuic(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString() << "\n" << peer->log();
  // A hears more than a second and a half of B before turning the camera on, as a person would: a
  // call screen opened within 1200 ms of the placing's call navigation counts as its duplicate.
  ASSERT_TRUE(waitUntil([&] { return onQuic(look(*a)) && quicFlowing(look(*a), 80, 80); }, scaled(30s)))
      << "A: " << tamrix::dumpJson(look(*a)).toStdString();

  // Each turns the camera on in the call window; the call screen opens on each side.
  ASSERT_EQ(pressOnPanel(QStringLiteral("Включить камеру")), "");
  const Json pressed = peer->call(Json{{"do", "press_panel"}, {"caption", "Включить камеру"}});
  ASSERT_TRUE(ran(pressed)) << tamrix::dumpJson(pressed).toStdString();

  // B's tile of A paints A's camera from B's QUIC decoder texture, and video keeps arriving.
  const Json painted = peer->lookUntil(
      [](const Json& seen) { return quicPaintingTile(seen, false) != nullptr && quicVideoFlowing(seen, 10); },
      scaled(40s));
  ASSERT_NE(quicPaintingTile(painted, false), nullptr) << "B: " << tamrix::dumpJson(painted).toStdString() << "\n"
                                                       << peer->log();
  EXPECT_TRUE(quicVideoFlowing(painted, 10)) << tamrix::dumpJson(painted.value("quic", Json())).toStdString();

  // A's own tile is its QUIC capture texture, shown unmirrored: its left is the camera's left.
  Json own;
  ASSERT_TRUE(waitUntil(
      [&] {
        own = look(*a);
        return quicPaintingTile(own, true) != nullptr && quicPaintingTile(own, false) != nullptr;
      },
      scaled(30s)))
      << "A: " << tamrix::dumpJson(own).toStdString();
  const Json& ownTile = *quicPaintingTile(own, true);
  EXPECT_FALSE(ownTile.value("mirrored", true));
  ASSERT_TRUE(ownTile.contains("source_left")) << tamrix::dumpJson(ownTile).toStdString();
  const auto distance = [](const Json& x, const Json& y) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += std::abs(x[i].get<int>() - y[i].get<int>());
    return d;
  };
  EXPECT_LT(distance(ownTile.at("left"), ownTile.at("source_left")),
            distance(ownTile.at("left"), ownTile.at("source_right")))
      << tamrix::dumpJson(ownTile).toStdString();

  // Still all on QUIC media: no WebRTC stream on either side, "quic" said once and "webrtc" never.
  const Json laterB = peer->lookUntil([](const Json& seen) { return quicVideoFlowing(seen, 20); }, scaled(20s));
  for (const Json* seen : {static_cast<const Json*>(&own), &laterB}) {
    const Json& media = seen->at("quic");
    EXPECT_TRUE(media.value("active", false)) << tamrix::dumpJson(*seen).toStdString();
    EXPECT_EQ(media.value("selected_quic", 0), 1);
    EXPECT_EQ(media.value("selected_webrtc", 0), 0);
    EXPECT_EQ(media.value("remote_streams", -1), 0) << "no WebRTC media for a QUIC peer";
  }
  EXPECT_GT(own.at("quic").value("video_rx", 0), 0);

  hangUpOnA();
}

// A third program, C, a second child run beside B: the three meet in a group chat and A places a
// voice call from its header; the call's media runs over the WebRTC mesh, the two guests' own pair
// included.
class ThreeInstanceGroupCall : public TwoInstanceCall {
protected:
  void TearDown() override {
    a.reset();
    third.reset();
    peer.reset();
    TwoInstanceCall::TearDown();
  }

  void startAll(const std::map<QString, QString>& envB = {}, const std::map<QString, QString>& envC = {}) {
    ASSERT_NO_FATAL_FAILURE(startBoth(envB));
    third = std::make_unique<Peer>(server.baseUrl(), root.path() + "/c", envC);
    const Json ready = third->ready(90s);
    ASSERT_TRUE(ready.is_object()) << third->output();
    slotC = QString::fromStdString(ready.value("slot", std::string()));
    ASSERT_FALSE(slotC.isEmpty());
    ASSERT_TRUE(third->lookUntil([](const Json& seen) { return seen.value("wired", false); }, scaled(10s)).is_object());
  }

  // The group chat of the three, made on A's account with a first message; A opens it from its
  // chat list and taps `action` ("Аудио" unless told) of its header.
  void placeFromGroupChat(tamrix::HeaderAction action = tamrix::HeaderAction::audioCall) {
    tamrix::SystemClock clock;
    tamrix::ApiService api(
        tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(slotA), &clock});
    const Json made = runTask(api.post(
        QStringLiteral("/chat"), Json{{"type", "group"},
                                      {"title", "Команда"},
                                      {"member_slot_ids", Json::array({slotB.toStdString(), slotC.toStdString()})}}));
    const int64_t chat = made.at("id").get<int64_t>();
    runTask(api.post(QStringLiteral("/chat/%1/messages").arg(chat), Json{{"text", "созвонимся втроём?"}}));
    tamrix::ChatListRowsView* rows = nullptr;
    std::optional<int> position;
    ASSERT_TRUE(waitUntil(
        [&] {
          tamrix::ChatScreen* chats = a->chatScreen();
          rows = chats ? chats->rowsView() : nullptr;
          if (!rows || !rows->rows()) return false;
          for (size_t i = 0; i < rows->rows()->size(); ++i)
            if ((*rows->rows())[i].item.chatId == chat) position = int(i);
          return position.has_value();
        },
        scaled(30s)))
        << "the group chat never came to A's chat list";
    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*position).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return a->conversation() && a->conversation()->chatId == chat; }, scaled(20s)));
    tamrix::HeaderIconAction* button = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          tamrix::ChatConversationScreen* screen = a->conversationScreen();
          tamrix::ConversationHeaderBar* header = screen ? screen->headerBar() : nullptr;
          button = header ? header->actionButton(action) : nullptr;
          return button && button->isVisible() && button->isEnabled();
        },
        scaled(20s)))
        << "no call action in the group chat's header";
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !a->graph().calls().state().currentCallId().isEmpty(); }, scaled(20s)))
        << "the tap placed no call: " << phaseOf(look(*a));
    EXPECT_TRUE(a->graph().calls().state().isGroupCall);
  }

  // `member`'s program rings; it presses "Принять" in its call window.
  static void acceptVoiceOn(Peer& member) {
    ASSERT_EQ(phaseOf(member.lookUntil([](const Json& seen) { return phaseOf(seen) == "ringingIn"; }, scaled(30s))),
              "ringingIn")
        << member.output();
    const Json ringing =
        member.lookUntil([](const Json& seen) { return shows(seen, "Принять", "panel"); }, scaled(10s));
    ASSERT_TRUE(shows(ringing, "Принять", "panel")) << tamrix::dumpJson(ringing).toStdString();
    ASSERT_TRUE(ran(member.call(Json{{"do", "press_panel"}, {"caption", "Принять"}}))) << member.output();
  }

public:
  // Audible audio from each of `from`, decoded, in `heard`: more packets than in `before`, and the
  // level of the last window measured, or the level over at least a second of audio decoded since
  // `before`, at the bar. A loaded decoder can leave the last tenth of a second to concealment
  // while the stream goes on; the decoded audio counted over a second says what was heard.
  static bool hearsAll(const Json& heard, const std::vector<int64_t>& from, const Json& before = Json::object()) {
    constexpr double kAudible = 0.02;
    constexpr double kEnoughDecodedSeconds = 1.0;
    for (int64_t id : from) {
      const std::string key = std::to_string(id);
      if (!heard.is_object() || !heard.contains(key)) return false;
      const Json& now = heard.at(key);
      const Json earlier = before.contains(key) ? before.at(key) : Json::object();
      if (now.value("packets", int64_t(0)) <= earlier.value("packets", int64_t(0))) return false;
      if (now.value("level", 0.0) >= kAudible) continue;
      double energy = now.value("energy", 0.0) - earlier.value("energy", 0.0);
      double seconds = now.value("seconds", 0.0) - earlier.value("seconds", 0.0);
      if (energy < 0 || seconds < 0) {
        // A restarted connection counts from zero again.
        energy = now.value("energy", 0.0);
        seconds = now.value("seconds", 0.0);
      }
      if (seconds < kEnoughDecodedSeconds || std::sqrt(energy / seconds) < kAudible) return false;
    }
    return true;
  }

protected:
  // What `member` hears, until it hears each of `from` (or the time is up).
  static Json heardOn(Peer& member, const std::vector<int64_t>& from, const Json& before = Json::object()) {
    const Json reply = member.callUntil(
        Json{{"do", "heard"}},
        [&](const Json& answer) { return answer.contains("heard") && hearsAll(answer.at("heard"), from, before); },
        scaled(30s));
    return reply.is_object() && reply.contains("heard") ? reply.at("heard") : Json::object();
  }

  std::unique_ptr<Peer> third;
  QString slotC;
};

TEST_F(ThreeInstanceGroupCall, AVoiceCallInTheGroupChatLetsEachMemberHearBothOthersOverTheMesh) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startAll());
  ASSERT_NO_FATAL_FAILURE(placeFromGroupChat());
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOn(*peer));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOn(*third));
  const int64_t idA = a->graph().calls().currentUserId().value_or(0);
  const int64_t idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  const int64_t idC = third->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  ASSERT_TRUE(idA > 0 && idB > 0 && idC > 0);

  // Each member decodes audible audio from both others, and more keeps coming.
  const Json heardB = heardOn(*peer, {idA, idC});
  ASSERT_TRUE(hearsAll(heardB, {idA, idC}))
      << "B: " << tamrix::dumpJson(heardB).toStdString() << " A=" << idA << " C=" << idC << "\n"
      << tamrix::dumpJson(peer->lookUntil([](const Json&) { return true; }, scaled(1s))).toStdString() << "\n"
      << peer->log() << "---- A:\n"
      << callLogOf(a->graph().calls())
      << "\nB's RTP: " << tamrix::dumpJson(peer->call(Json{{"do", "rtp"}}).value("rtp", Json())).toStdString()
      << "\nA's RTP: " << tamrix::dumpJson(rtpOf(*a)).toStdString();
  const Json heardC = heardOn(*third, {idA, idB});
  ASSERT_TRUE(hearsAll(heardC, {idA, idB}))
      << "C: " << tamrix::dumpJson(heardC).toStdString() << " A=" << idA << " B=" << idB << "\n"
      << tamrix::dumpJson(third->lookUntil([](const Json&) { return true; }, scaled(1s))).toStdString() << "\n"
      << third->log();
  Json heardA;
  ASSERT_TRUE(waitUntil(
      [&] {
        heardA = heardOf(*a);
        return hearsAll(heardA, {idB, idC});
      },
      scaled(30s)))
      << "A: " << tamrix::dumpJson(heardA).toStdString();
  EXPECT_TRUE(hearsAll(heardOn(*peer, {idA, idC}, heardB), {idA, idC}, heardB));
  EXPECT_TRUE(hearsAll(heardOn(*third, {idA, idB}, heardC), {idA, idB}, heardC));
  for (Peer* member : {peer.get(), third.get()})
    EXPECT_EQ(phaseOf(member->lookUntil([](const Json& seen) { return phaseOf(seen) == "connected"; }, scaled(5s))),
              "connected");
  EXPECT_EQ(phaseOf(look(*a)), "connected");

  // A hangs up (in a group call, A leaves it): B and C go on with each other, then hang up too;
  // each of the three keeps one history entry.
  ASSERT_EQ(pressOnPanel(QStringLiteral("Завершить")), "");
  EXPECT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "ended" || phaseOf(look(*a)) == "idle"; }, scaled(10s)));
  EXPECT_TRUE(hearsAll(heardOn(*peer, {idC}, heardOn(*peer, {idC})), {idC}));
  for (Peer* member : {peer.get(), third.get()}) {
    EXPECT_EQ(phaseOf(member->lookUntil([](const Json& seen) { return phaseOf(seen) == "connected"; }, scaled(5s))),
              "connected");
    ASSERT_TRUE(ran(member->call(Json{{"do", "press_panel"}, {"caption", "Завершить"}}))) << member->output();
    const Json ended = member->lookUntil(
        [](const Json& seen) {
          return (phaseOf(seen) == "ended" || phaseOf(seen) == "idle") && seen.value("history", -1) == 1;
        },
        scaled(10s));
    EXPECT_EQ(ended.value("history", -1), 1) << tamrix::dumpJson(ended).toStdString();
  }
  EXPECT_TRUE(waitUntil([&] { return look(*a).value("history", -1) == 1; }, scaled(10s)));
  EXPECT_TRUE(third->quit()) << third->output();
  EXPECT_TRUE(peer->quit()) << peer->output();
}

// A voice call of two takes a third person from the call window: its add control opens the call
// screen with the add-participants sheet, A picks C there, C's window rings and C accepts, and C
// hears both A and B.
TEST_F(ThreeInstanceGroupCall, AThirdPersonAddedFromAVoiceCallsWindowHearsBoth) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startAll());
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOn(*peer));
  const auto joined = [](const Json& seen) { return phaseOf(seen) == "connected"; };
  ASSERT_TRUE(joined(peer->lookUntil(joined, scaled(30s))));
  ASSERT_TRUE(waitUntil([&] { return shows(look(*a), "Добавить участников", "panel"); }, scaled(30s)))
      << tamrix::dumpJson(look(*a)).toStdString();
  ASSERT_EQ(pressOnPanel(QStringLiteral("Добавить участников")), "");

  tamrix::InviteParticipantsSheet* sheet = nullptr;
  std::optional<int> rowOfC;
  ASSERT_TRUE(waitUntil(
      [&] {
        sheet = nullptr;
        rowOfC.reset();
        for (auto* shown : a->app().window()->findChildren<tamrix::InviteParticipantsSheet*>())
          if (shown->isVisible()) sheet = shown;
        if (!sheet) return false;
        const auto& rows = sheet->picker()->rowsView()->rows();
        for (size_t i = 0; i < rows.size(); ++i)
          if (rows[i].slotId == slotC) rowOfC = int(i);
        return rowOfC.has_value();
      },
      scaled(20s)))
      << "no add-participants sheet offering C: " << (sheet ? sheet->stateText().toStdString() : "no sheet");
  tamrix::ChatParticipantRows* rows = sheet->picker()->rowsView();
  QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*rowOfC).center().toPoint());
  ASSERT_TRUE(waitUntil([&] { return sheet->inviteButton()->isEnabled(); }, scaled(5s)));
  QTest::mouseClick(sheet->inviteButton(), Qt::LeftButton, {}, sheet->inviteButton()->rect().center());

  ASSERT_NO_FATAL_FAILURE(acceptVoiceOn(*third));
  const int64_t idA = a->graph().calls().currentUserId().value_or(0);
  const int64_t idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  ASSERT_TRUE(idA > 0 && idB > 0);
  const Json heardC = heardOn(*third, {idA, idB});
  EXPECT_TRUE(hearsAll(heardC, {idA, idB}))
      << "C: " << tamrix::dumpJson(heardC).toStdString() << " A=" << idA << " B=" << idB << "\n"
      << third->log();
  // The sheet came on the call screen, which A's window still shows: the call window keeps out of
  // its way, and A ends the call there.
  EXPECT_EQ(shownPanel(), nullptr) << "the call window steps aside for the call screen";
  ASSERT_EQ(press(*a, QStringLiteral("Завершить")), "");
  for (Peer* member : {peer.get(), third.get()}) {
    member->call(Json{{"do", "press_panel"}, {"caption", "Завершить"}});
    EXPECT_TRUE(member->quit()) << member->output();
  }
}

// B's QUIC media falls back in the middle of a QUIC voice call: B moves its peer to WebRTC and says
// so once; A follows without an answer; both stop their QUIC media and hear each other over WebRTC,
// the call going on.
TEST_F(TwoInstanceQuicCall, APeerFallingBackMidCallMovesBothToWebRtcAndTheAudioGoesOn) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth(peerEnv()));
  ASSERT_EQ(chooseQuicRoute(*a), "");
  ASSERT_TRUE(ran(peer->call(Json{{"do", "route_quic"}}))) << peer->output();
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());
  const Json flowingB = peer->lookUntil([](const Json& seen) { return quicFlowing(seen, 10, 10); }, scaled(40s));
  ASSERT_TRUE(quicFlowing(flowingB, 10, 10)) << tamrix::dumpJson(flowingB).toStdString();
  ASSERT_TRUE(waitUntil([&] { return quicFlowing(look(*a), 10, 10); }, scaled(30s)));
  const int64_t idA = a->graph().calls().currentUserId().value_or(0);
  const int64_t idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  ASSERT_TRUE(idA > 0 && idB > 0);

  const Json moved = peer->call(Json{{"do", "quic_fallback"}});
  ASSERT_TRUE(ran(moved)) << peer->output();
  EXPECT_EQ(moved.value("moved", 0), 1);

  // Both leave QUIC media; each decodes the other's audio over WebRTC, and more keeps coming.
  const auto movedB = [&](const Json& answer) {
    return answer.contains("heard") && ThreeInstanceGroupCall::hearsAll(answer.at("heard"), {idA});
  };
  const Json heardB = peer->callUntil(Json{{"do", "heard"}}, movedB, scaled(40s));
  ASSERT_TRUE(movedB(heardB))
      << tamrix::dumpJson(heardB).toStdString() << "\n"
      << tamrix::dumpJson(peer->lookUntil([](const Json&) { return true; }, scaled(1s))).toStdString();
  Json heardA;
  ASSERT_TRUE(waitUntil(
      [&] {
        heardA = heardOf(*a);
        return ThreeInstanceGroupCall::hearsAll(heardA, {idB}) && !a->graph().calls().isQuicMediaActive();
      },
      scaled(30s)))
      << tamrix::dumpJson(heardA).toStdString() << "\n"
      << transportEventsOf(a->graph().calls());
  const Json seenB = peer->lookUntil(
      [](const Json& seen) { return phaseOf(seen) == "connected" && !seen.at("quic").value("active", true); },
      scaled(10s));
  EXPECT_EQ(phaseOf(seenB), "connected") << tamrix::dumpJson(seenB).toStdString();
  EXPECT_FALSE(seenB.at("quic").value("active", true));
  EXPECT_EQ(seenB.at("quic").value("selected_webrtc", 0), 1) << "B says it once";
  EXPECT_EQ(quicMediaOf(a->graph().calls()).value("selected_webrtc", -1), 0) << "A follows without an answer";
  EXPECT_EQ(phaseOf(look(*a)), "connected");
  // An echo canceller takes a few seconds to adapt to what its side plays, and a microphone it took
  // for that echo falls silent within them: both sides are heard again over windows that start
  // once B has decoded five more seconds of A.
  const auto decoded = [](const Json& answer, int64_t from) {
    const Json heard = answer.value("heard", Json::object());
    const std::string key = std::to_string(from);
    return heard.contains(key) ? heard.at(key).value("seconds", 0.0) : 0.0;
  };
  const Json settledB = peer->callUntil(
      Json{{"do", "heard"}}, [&](const Json& answer) { return decoded(answer, idA) >= decoded(heardB, idA) + 5.0; },
      scaled(20s));
  ASSERT_GE(decoded(settledB, idA), decoded(heardB, idA) + 5.0) << tamrix::dumpJson(settledB).toStdString();
  const Json settledA = heardOf(*a);
  const Json later = peer->callUntil(
      Json{{"do", "heard"}},
      [&](const Json& answer) {
        return answer.contains("heard") &&
               ThreeInstanceGroupCall::hearsAll(answer.at("heard"), {idA}, settledB.at("heard"));
      },
      scaled(10s));
  EXPECT_TRUE(ThreeInstanceGroupCall::hearsAll(later.value("heard", Json::object()), {idA}, settledB.at("heard")))
      << "later " << tamrix::dumpJson(later).toStdString() << " after " << tamrix::dumpJson(settledB).toStdString()
      << "\n"
      << peer->log() << "---- A:\n"
      << callLogOf(a->graph().calls());
  Json laterA;
  EXPECT_TRUE(waitUntil(
      [&] {
        laterA = heardOf(*a);
        return ThreeInstanceGroupCall::hearsAll(laterA, {idB}, settledA);
      },
      scaled(10s)))
      << "later " << tamrix::dumpJson(laterA).toStdString() << " after " << tamrix::dumpJson(settledA).toStdString()
      << "\n"
      << callLogOf(a->graph().calls());

  hangUpOnA(true);
}

// How many of a window's tiles of others paint decoded WebRTC video with several colours in a row:
// in a group video call the grid holds one tile per other member.
int paintingRemoteTiles(const Json& seen) {
  if (!seen.is_object() || !seen.contains("tiles")) return 0;
  int count = 0;
  for (const Json& tile : seen.at("tiles"))
    if (!tile.value("local", true) && !tile.value("pip", true) && tile.value("webrtc", false) &&
        tile.value("frame", false) && tile.value("colours", 0) >= 3)
      ++count;
  return count;
}

// The same three in their group chat, A placing a video call from its header: B and C open the
// ringing call screen and accept there; each window's grid paints both others' cameras, each hears
// both others, and when A leaves, B and C go on together until each of them hangs up too. Each
// camera shows a picture of its own (A the colour bars, B the same bars darker, C a colour
// gradient), so a tile showing another member's stream, or both tiles one stream, shows.
class ThreeInstanceGroupVideoCall : public ThreeInstanceGroupCall {
protected:
  void startWithOwnCameras() {
    ASSERT_NO_FATAL_FAILURE(startAll({{"TAMRIX_CALL_CAMERA", "videotestsrc is-live=true pattern=smpte75"}},
                                     {{"TAMRIX_CALL_CAMERA", "videotestsrc is-live=true pattern=colors"}}));
  }

  // Which member's camera a tile of others paints, told by its picture: "A" the bright bars, "B"
  // the dark ones, "C" the gradient; empty for anything else.
  static std::string cameraOf(const Json& tile) {
    const auto near = [&](const std::vector<int>& rgb) {
      int d = 0;
      for (int i = 0; i < 3; ++i) d += std::abs(tile.at("left")[i].get<int>() - rgb[size_t(i)]);
      return d < 40;
    };
    if (near({0, 255, 255})) return "A";
    if (near({0, 191, 191})) return "B";
    if (tile.value("colours", 0) >= 6) return "C";
    return {};
  }

  // The cameras the tiles of others in `seen` paint, sorted ("BC" on A's window when all is well).
  static std::string camerasShown(const Json& seen) {
    std::string shown;
    if (!seen.is_object() || !seen.contains("tiles")) return shown;
    for (const Json& tile : seen.at("tiles"))
      if (!tile.value("local", true) && tile.value("webrtc", false) && tile.value("frame", false))
        shown += cameraOf(tile);
    std::sort(shown.begin(), shown.end());
    return shown;
  }

  // `member`'s program rings; the call screen it opens offers "Принять", and it accepts there.
  static void acceptVideoOn(Peer& member) {
    ASSERT_EQ(phaseOf(member.lookUntil([](const Json& seen) { return phaseOf(seen) == "ringingIn"; }, scaled(30s))),
              "ringingIn")
        << member.output();
    const Json opened = member.call(Json{{"do", "open_call"}});
    ASSERT_TRUE(ran(opened)) << tamrix::dumpJson(opened).toStdString() << "\n" << member.output();
    const Json ringing = member.lookUntil([](const Json& seen) { return shows(seen, "Принять"); }, scaled(10s));
    ASSERT_TRUE(shows(ringing, "Принять")) << tamrix::dumpJson(ringing).toStdString();
    ASSERT_TRUE(ran(member.call(Json{{"do", "press"}, {"caption", "Принять"}}))) << member.output();
  }
};

TEST_F(ThreeInstanceGroupVideoCall, AVideoCallInTheGroupChatPaintsBothOthersCamerasInEachMembersGrid) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startWithOwnCameras());
  ASSERT_NO_FATAL_FAILURE(placeFromGroupChat(tamrix::HeaderAction::videoCall));
  ASSERT_NO_FATAL_FAILURE(acceptVideoOn(*peer));
  ASSERT_NO_FATAL_FAILURE(acceptVideoOn(*third));
  const int64_t idA = a->graph().calls().currentUserId().value_or(0);
  const int64_t idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  const int64_t idC = third->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  ASSERT_TRUE(idA > 0 && idB > 0 && idC > 0);

  // Each window shows the active call with "Завершить" and a grid whose two tiles each paint the
  // camera of one of the others, each the camera of the member it stands for.
  const auto painting = [](const std::string& others) {
    return [others](const Json& seen) {
      return phaseOf(seen) == "connected" && shows(seen, "Завершить") && paintingRemoteTiles(seen) == 2 &&
             camerasShown(seen) == others;
    };
  };
  for (auto [member, others] : {std::pair{peer.get(), "AC"}, std::pair{third.get(), "AB"}}) {
    const Json seen = member->lookUntil(painting(others), scaled(40s));
    ASSERT_TRUE(painting(others)(seen)) << tamrix::dumpJson(seen).toStdString() << "\n" << member->log();
  }
  Json seenA;
  ASSERT_TRUE(waitUntil(
      [&] {
        seenA = look(*a);
        return painting("BC")(seenA);
      },
      scaled(30s)))
      << "A: " << tamrix::dumpJson(seenA).toStdString();
  // With two others on the stage no picture-in-picture tile floats over the grid.
  EXPECT_EQ(paintingTile(seenA, true), nullptr) << tamrix::dumpJson(seenA.value("tiles", Json())).toStdString();

  // Each decodes audible audio from both others, and more keeps coming.
  const Json heardB = heardOn(*peer, {idA, idC});
  ASSERT_TRUE(hearsAll(heardB, {idA, idC}))
      << "B: " << tamrix::dumpJson(heardB).toStdString() << " A=" << idA << " C=" << idC << "\n"
      << peer->log() << "---- A:\n"
      << callLogOf(a->graph().calls());
  const Json heardC = heardOn(*third, {idA, idB});
  ASSERT_TRUE(hearsAll(heardC, {idA, idB}))
      << "C: " << tamrix::dumpJson(heardC).toStdString() << " A=" << idA << " B=" << idB << "\n"
      << third->log();
  Json heardA;
  ASSERT_TRUE(waitUntil(
      [&] {
        heardA = heardOf(*a);
        return hearsAll(heardA, {idB, idC});
      },
      scaled(30s)))
      << "A: " << tamrix::dumpJson(heardA).toStdString();
  EXPECT_TRUE(hearsAll(heardOn(*peer, {idA, idC}, heardB), {idA, idC}, heardB));
  EXPECT_TRUE(hearsAll(heardOn(*third, {idA, idB}, heardC), {idA, idB}, heardC));

  // A leaves: its call ends; B and C stay connected, each painting the other alone with its own
  // camera back in the picture-in-picture tile, then each hangs up; each of the three keeps one
  // history entry.
  ASSERT_EQ(press(*a, QStringLiteral("Завершить")), "");
  EXPECT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "ended" || phaseOf(look(*a)) == "idle"; }, scaled(10s)));
  for (const auto& stays : {std::pair{peer.get(), "C"}, std::pair{third.get(), "B"}}) {
    auto* const member = stays.first;
    const char* const other = stays.second;
    const auto pair = [other](const Json& seen) {
      return phaseOf(seen) == "connected" && paintingTile(seen, false) != nullptr && camerasShown(seen) == other &&
             paintingTile(seen, true) != nullptr;
    };
    const Json left = member->lookUntil(pair, scaled(20s));
    EXPECT_TRUE(pair(left)) << tamrix::dumpJson(left).toStdString();
  }
  for (Peer* member : {peer.get(), third.get()}) {
    ASSERT_TRUE(ran(member->call(Json{{"do", "press"}, {"caption", "Завершить"}}))) << member->output();
    const Json ended = member->lookUntil(
        [](const Json& seen) {
          return (phaseOf(seen) == "ended" || phaseOf(seen) == "idle") && seen.value("history", -1) == 1;
        },
        scaled(10s));
    EXPECT_EQ(ended.value("history", -1), 1) << tamrix::dumpJson(ended).toStdString();
  }
  EXPECT_TRUE(waitUntil([&] { return look(*a).value("history", -1) == 1; }, scaled(10s)));
  EXPECT_TRUE(third->quit()) << third->output();
  EXPECT_TRUE(peer->quit()) << peer->output();
}

// A voice call on the default route: A taps "Аудио" in the direct chat's header, B accepts in its
// call window, and the audio goes over WebRTC (no QUIC media on either side); each decodes audible
// audio from the other, more keeps coming, and A's hang-up ends both with one history entry each.
TEST_F(TwoInstanceCall, AVoiceCallFromTheDirectChatOverWebRtcLetsEachHearTheOther) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth());
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());
  const int64_t idA = a->graph().calls().currentUserId().value_or(0);
  const int64_t idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  ASSERT_TRUE(idA > 0 && idB > 0);

  const auto joined = [](const Json& seen) {
    return phaseOf(seen) == "connected" && shows(seen, "Завершить", "panel");
  };
  const Json joinedB = peer->lookUntil(joined, scaled(30s));
  ASSERT_TRUE(joined(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString();
  ASSERT_TRUE(waitUntil([&] { return joined(look(*a)); }, scaled(30s)))
      << "A: " << tamrix::dumpJson(look(*a)).toStdString();

  const auto hearsA = [&](const Json& before) {
    return [&, before](const Json& answer) {
      return answer.contains("heard") && ThreeInstanceGroupCall::hearsAll(answer.at("heard"), {idA}, before);
    };
  };
  const Json heardB = peer->callUntil(Json{{"do", "heard"}}, hearsA(Json::object()), scaled(30s));
  ASSERT_TRUE(hearsA(Json::object())(heardB))
      << "B: " << tamrix::dumpJson(heardB).toStdString() << "\n"
      << tamrix::dumpJson(peer->lookUntil([](const Json&) { return true; }, scaled(1s))).toStdString();
  Json heardA;
  ASSERT_TRUE(waitUntil(
      [&] {
        heardA = heardOf(*a);
        return ThreeInstanceGroupCall::hearsAll(heardA, {idB});
      },
      scaled(30s)))
      << "A: " << tamrix::dumpJson(heardA).toStdString();
  // Both keep decoding: the packet counts grow past what was heard above.
  const Json laterB = peer->callUntil(Json{{"do", "heard"}}, hearsA(heardB.at("heard")), scaled(10s));
  EXPECT_TRUE(hearsA(heardB.at("heard"))(laterB)) << tamrix::dumpJson(laterB).toStdString();
  const Json firstA = heardA;
  EXPECT_TRUE(waitUntil(
      [&] {
        heardA = heardOf(*a);
        return ThreeInstanceGroupCall::hearsAll(heardA, {idB}, firstA);
      },
      scaled(10s)))
      << "A: " << tamrix::dumpJson(heardA).toStdString();

  // Each side's call window says the call's encryption as the call screen's header would, and
  // both say the same; its encryption line opens the call screen.
  const auto chipsShown = [](const Json& seen) {
    const Json chips = seen.value("window", Json::object()).value("chips", Json::array());
    return chips.size() == 2 && chips == seen.value("screen_chips", Json());
  };
  const Json chipsB = peer->lookUntil(chipsShown, scaled(10s));
  ASSERT_TRUE(chipsShown(chipsB)) << "B: " << tamrix::dumpJson(chipsB.value("window", Json())).toStdString();
  Json chipsA;
  ASSERT_TRUE(waitUntil(
      [&] {
        chipsA = look(*a);
        return chipsShown(chipsA) && chipsA.at("window").at("chips") == chipsB.at("window").at("chips");
      },
      scaled(10s)))
      << "A: " << tamrix::dumpJson(chipsA.value("window", Json())).toStdString()
      << " B: " << tamrix::dumpJson(chipsB.value("window", Json())).toStdString();
  EXPECT_NE(chipsA.at("window").value("device", std::string()), "Динамик телефона");
  const Json opened = peer->call(Json{{"do", "press_security"}});
  EXPECT_TRUE(opened.value("ok", false) && opened.value("opened", false)) << tamrix::dumpJson(opened).toStdString();

  // The media is WebRTC's: no QUIC media, "quic" never said, one remote stream each.
  const Json seenB = peer->lookUntil(joined, scaled(5s));
  for (const Json& media : {seenB.value("quic", Json::object()), quicMediaOf(a->graph().calls())}) {
    EXPECT_FALSE(media.value("active", true)) << tamrix::dumpJson(media).toStdString();
    EXPECT_EQ(media.value("selected_quic", -1), 0);
    EXPECT_EQ(media.value("remote_streams", -1), 1);
  }

  hangUpOnA(true);
}

// B refuses A's voice call from its call window: within five seconds A's window, A's chat call
// message and A's history say the other side declined it, and B's say B did.
TEST_F(TwoInstanceCall, ADeclinedCallIsToldAsThePeersDeclineToTheCallerAndAsOwnToTheCallee) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth());
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  const QString callId = a->graph().calls().state().currentCallId();
  const int64_t chat = a->graph().calls().state().chatId.value_or(0);
  const Json ringing = peer->lookUntil([](const Json& seen) { return shows(seen, "Отклонить", "panel"); }, scaled(30s));
  ASSERT_TRUE(shows(ringing, "Отклонить", "panel")) << tamrix::dumpJson(ringing).toStdString();
  ASSERT_TRUE(ran(peer->call(Json{{"do", "press_panel"}, {"caption", "Отклонить"}}))) << peer->output();

  // The history speaks the account's language (both chose English in the wizard).
  const std::string declinedByPeer = tamrix::tr(QStringLiteral("call_status_declined_by_peer_compact")).toStdString();
  const std::string declinedHere = tamrix::tr(QStringLiteral("call_status_declined")).toStdString();
  const auto toldA = [&](const Json& seen) {
    return seen.value("window", Json::object()).value("caption", std::string()) == "Собеседник сбросил звонок" &&
           seen.value("history_status", std::string()) == declinedByPeer &&
           seen.value("call_message", std::string()) == "Собеседник сбросил звонок";
  };
  Json seenA;
  EXPECT_TRUE(waitUntil(
      [&] {
        seenA = look(*a);
        return toldA(seenA);
      },
      scaled(5s)))
      << "A: " << tamrix::dumpJson(seenA).toStdString();
  const Json seenB = peer->lookUntil(
      [&](const Json& seen) {
        return seen.value("window", Json::object()).value("caption", std::string()) == "Отклонённый звонок" &&
               seen.value("history_status", std::string()) == declinedHere;
      },
      scaled(5s));
  EXPECT_EQ(seenB.value("window", Json::object()).value("caption", std::string()), "Отклонённый звонок")
      << tamrix::dumpJson(seenB).toStdString();
  EXPECT_EQ(seenB.value("history_status", std::string()), declinedHere);
  // The one summary in the chat reads to B, who did not post it, as a declined call.
  const auto* held = routes.chats->chat(chat);
  ASSERT_NE(held, nullptr);
  int summaries = 0;
  for (const Json& message : held->messages) {
    const std::string text = message.value("text", std::string());
    if (text.rfind("[call:", 0) != 0) continue;
    ++summaries;
    const Json summary = Json::parse(text.substr(6, text.size() - 7));
    EXPECT_EQ(summary.value("call_id", std::string()), callId.toStdString());
    EXPECT_EQ(tamrix::CallMessageData::fromJson(summary).title(false), QStringLiteral("Отклонённый звонок"));
  }
  EXPECT_EQ(summaries, 1);
  EXPECT_TRUE(peer->quit()) << peer->output();
}

// Nobody answers A's voice call: at the ring time (shortened here on both sides) A withdraws it
// on the server and both end as missed, no side saying the call failed; B, whose invite rang
// out, never rings it again, even when the server lists it once more.
TEST_F(TwoInstanceCall, AnUnansweredCallEndsAsMissedOnBothAtItsRingTimeAndDoesNotRingAgain) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBoth());
  constexpr auto kRing = 8s;
  a->graph().calls().setRingTimeout(kRing);
  ASSERT_TRUE(ran(peer->call(Json{{"do", "ring_time"}, {"seconds", int64_t(kRing.count())}})));
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  const QString callId = a->graph().calls().state().currentCallId();
  const Json ringing = peer->lookUntil([](const Json& seen) { return phaseOf(seen) == "ringingIn"; }, scaled(30s));
  ASSERT_EQ(phaseOf(ringing), "ringingIn") << peer->output();
  EXPECT_EQ(ringing.value("rings", -1), 1);

  const std::string noAnswer = tamrix::tr(QStringLiteral("call_status_no_answer_compact")).toStdString();
  const std::string missed = tamrix::tr(QStringLiteral("call_status_missed")).toStdString();
  const auto overA = [&](const Json& seen) {
    return seen.value("window", Json::object()).value("caption", std::string()) == "Собеседник не ответил" &&
           seen.value("history_status", std::string()) == noAnswer &&
           seen.value("call_message", std::string()) == "Собеседник не ответил";
  };
  Json seenA;
  EXPECT_TRUE(waitUntil(
      [&] {
        seenA = look(*a);
        return overA(seenA);
      },
      kRing + scaled(15s)))
      << "A: " << tamrix::dumpJson(seenA).toStdString();
  const auto overB = [&](const Json& seen) {
    return seen.value("window", Json::object()).value("caption", std::string()) == "Пропущенный звонок" &&
           seen.value("history_status", std::string()) == missed && phaseOf(seen) == "idle";
  };
  const Json seenB = peer->lookUntil(overB, kRing + scaled(15s));
  EXPECT_TRUE(overB(seenB)) << "B: " << tamrix::dumpJson(seenB).toStdString();
  // The service holds the call as over: A withdrew it.
  ASSERT_NE(routes.calls->call(callId), nullptr);
  EXPECT_EQ(routes.calls->call(callId)->status, QStringLiteral("cancelled"));

  // B's next incoming poll, with the server listing the call as ringing again, rings nothing.
  routes.calls->setStatus(callId, QStringLiteral("ringing"));
  const Json polled = peer->call(Json{{"do", "poll_incoming"}});
  ASSERT_TRUE(ran(polled)) << peer->output();
  EXPECT_EQ(phaseOf(polled.value("seen", Json())), "idle");
  EXPECT_EQ(polled.value("seen", Json()).value("rings", -1), 1);
  routes.calls->setStatus(callId, QStringLiteral("cancelled"));
  EXPECT_TRUE(peer->quit()) << peer->output();
}

// Muting the peer on this device: A's speaker is a recording, and B's pitch leaves it within
// 1.5 s of the mute while B's packets still reach A; unmuted, B is heard again.
TEST_F(TwoInstanceCall, APeerMutedOnThisDeviceLeavesItsSpeakerWithinASecondAndAHalf) {
  Watchdog watchdog(kWholeRunBound);
  const QString recording = root.path() + QStringLiteral("/a-speaker.raw");
  qputenv("TAMRIX_CALL_SPEAKER", QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                                                "filesink location=%1 buffer-mode=unbuffered sync=false async=false")
                                     .arg(recording)
                                     .toUtf8());
  ASSERT_NO_FATAL_FAILURE(startBoth());
  ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
  ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());
  const int64_t idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
  ASSERT_GT(idB, 0);
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "connected"; }, scaled(30s)));

  // B's pitch (660 Hz) in what A's speaker played from 1 s to 1.5 s after byte `from` of the
  // recording: what A hears a second and a half after a change made when it stood there (the
  // speaker's own timeline; waited for as long as a loaded machine needs).
  constexpr qint64 kSecond = 96000;
  const auto played = [&] { return QFileInfo(recording).size(); };
  const auto pitchAfter = [&](qint64 from) {
    const qint64 start = std::max<qint64>(0, (from + kSecond) / 2 * 2);
    std::optional<double> pitch;
    waitUntil(
        [&] {
          QFile file(recording);
          if (!file.open(QIODevice::ReadOnly) || file.size() < start + kSecond / 2) return false;
          file.seek(start);
          pitch = tamrix::testing::toneStrength(file.read(kSecond / 2), 660);
          return true;
        },
        scaled(10s));
    return pitch;
  };
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::optional<double> newest = pitchAfter(played() - kSecond * 3 / 2);
        return newest && *newest > 300;
      },
      scaled(30s)))
      << played() << " bytes played";

  tamrix::CallService& calls = a->graph().calls();
  calls.controls().setPeerLocallyMuted(idB, true);
  EXPECT_LT(pitchAfter(played()).value_or(300), 30) << "B is still heard 1.5 s after the mute";
  const Json muted = heardOf(*a);
  EXPECT_TRUE(waitUntil(
      [&] {
        const Json now = heardOf(*a);
        const std::string key = std::to_string(idB);
        return now.contains(key) && muted.contains(key) &&
               now.at(key).value("packets", int64_t(0)) > muted.at(key).value("packets", int64_t(0));
      },
      scaled(10s)))
      << "B's packets stopped: the mute is this device's alone";

  calls.controls().setPeerLocallyMuted(idB, false);
  EXPECT_GT(pitchAfter(played()).value_or(0), 300) << "B is not heard again 1.5 s after the unmute";
  hangUpOnA(true);
}

// A call that survives a hand-over: B's program runs in a network namespace of its own, joined to
// A's by a veth pair, so only B's links change. A WebRTC voice call connects, B's address goes and
// an address on another network comes (as a move to another network does), and the call comes
// back on its own: both connected again, each hearing the other again, the same call on both
// sides, one history entry each at the end. B's signaling reaches the loopback service through
// socket files carried into its namespace, so the cut takes the media's path down and leaves the
// signaling up. The case runs itself again inside `unshare -rn` (a user and network namespace of
// its own, no root needed, nothing of the machine's network taking part); B is a child run under
// `unshare -n` in that user namespace. The old ICE pairs stay dead after the restore (loopback is
// never a candidate), so only the call's recovery brings the media back.
class TwoInstanceCallLinkChange : public TwoInstanceCall {
protected:
  static bool inside() { return qEnvironmentVariableIsSet(kInNamespaceEnv); }

  void SetUp() override {
    // The outer run only starts the inner one.
    if (!inside()) return;
    // IPv4 alone on the pair: no IPv6 link-local address outlives the cut in another form. A's
    // end holds an address on each of the two networks, B's end one at a time.
    const std::string end = kParentEnd;
    if (!sh("ip link set lo up && ip link add " + end + " type veth peer name " + kChildEnd + " && ip link set " + end +
            " addrgenmode none && ip addr add 10.78.1.1/24 dev " + end + " && ip addr add 10.78.2.1/24 dev " + end +
            " && ip link set " + end + " up"))
      GTEST_SKIP() << "network namespaces unavailable: no veth pair could be made in the namespace";
    TwoInstanceCall::SetUp();
  }
  void TearDown() override {
    a.reset();
    peer.reset();
    TwoInstanceCall::TearDown();
  }

  // Runs this case again inside a user and network namespace of its own and reports its result.
  void runInside() {
    if (!sh("command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1"))
      GTEST_SKIP() << "network namespaces unavailable: unshare or ip is not installed";
    if (!sh("unshare -rn true >/dev/null 2>&1"))
      GTEST_SKIP() << "network namespaces unavailable: `unshare -rn` is refused (user namespaces off?)";
    const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kInNamespaceEnv, "1");
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                {QStringLiteral("-rn"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(self->test_suite_name(), self->name())});
    const bool ended = inner.waitForFinished(int(std::chrono::milliseconds(kWholeRunBound).count()) + 10000);
    const QString output = QString::fromUtf8(inner.readAll());
    ASSERT_TRUE(ended) << "the run in the namespace did not end";
    if (output.contains(QLatin1String("[  SKIPPED ]")) && !output.contains(QLatin1String("[  FAILED  ]")))
      GTEST_SKIP() << output.mid(output.lastIndexOf(QLatin1String("Skipped")), 200).toStdString();
    EXPECT_TRUE(inner.exitStatus() == QProcess::NormalExit && inner.exitCode() == 0 &&
                output.contains(QLatin1String("[  PASSED  ] 1 test")))
        << output.right(30000).toStdString();
  }

  // B's program in its own namespace with its end of the pair, ready with its account; A's
  // program in this process with its own.
  void startBInItsOwnNetwork(std::map<QString, QString> env = {}) {
    const QString sockets = root.path() + "/sockets";
    ASSERT_TRUE(QDir().mkpath(sockets));
    ASSERT_TRUE(serviceExit.open(sockets, kServiceHosts, server.port()));
    env[kPeerSocketsEnv] = sockets;
    env[kPeerAddressEnv] = QStringLiteral("10.78.1.2/24");
    peer = std::make_unique<Peer>(server.baseUrl(), root.path() + "/b", env,
                                  QStringList{QStringLiteral("unshare"), QStringLiteral("-n"), QStringLiteral("--")});
    // `unshare` makes the namespace and becomes the program in the same process: once the
    // process's namespace is no longer ours, the pair's end can move into it.
    const QString ours = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    const auto theirs = [&] { return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/net").arg(peer->processId())); };
    ASSERT_TRUE(waitUntil(
        [&] {
          const QString now = theirs();
          return (!now.isEmpty() && now != ours) || (tamrix::testing::spinFor(20ms), false);
        },
        scaled(10s)))
        << "B's process never entered a namespace of its own\n"
        << peer->output();
    ASSERT_TRUE(sh(std::string("ip link set ") + kChildEnd + " netns " + std::to_string(peer->processId())));
    const Json ready = peer->ready(90s);
    ASSERT_TRUE(ready.is_object()) << peer->output();
    slotB = QString::fromStdString(ready.value("slot", std::string()));
    ASSERT_FALSE(slotB.isEmpty());
    a = std::make_unique<ProgramInstance>(root.path() + "/a");
    a->app().window()->show();
    slotA = a->createAccount();
    ASSERT_FALSE(slotA.isEmpty());
    ASSERT_TRUE(peer->lookUntil([](const Json& seen) { return seen.value("wired", false); }, scaled(10s)).is_object());
  }

  // Whether A's ICE with B is connected.
  bool iceOnA(int64_t idB) const {
    tamrix::WebRTCService* webrtc = a->graph().callWebRtc();
    const std::optional<QString> ice = webrtc ? webrtc->getIceConnectionStateForPeer(int(idB)) : std::nullopt;
    return ice && (ice->endsWith(QStringLiteral("Connected")) || ice->endsWith(QStringLiteral("Completed")));
  }

  // A places a voice call from their direct chat and B accepts: both connected on ICE with each
  // other and hearing each other, in one call.
  struct Joined {
    int64_t idA = 0;
    int64_t idB = 0;
    QString callId;
  };
  void voiceCallAcrossThePair(Joined& call) {
    ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
    ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());
    call.idA = a->graph().calls().currentUserId().value_or(0);
    call.idB = peer->call(Json{{"do", "heard"}}).value("user_id", int64_t(0));
    ASSERT_TRUE(call.idA > 0 && call.idB > 0);
    const Json joinedB = peer->callUntil(Json{{"do", "link"}, {"peer", call.idA}}, connectedOnB, scaled(40s));
    ASSERT_TRUE(connectedOnB(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString() << "\n" << peer->output();
    const int64_t idB = call.idB;
    ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "connected" && iceOnA(idB); }, scaled(30s)))
        << "A: " << tamrix::dumpJson(look(*a)).toStdString();
    ASSERT_NO_FATAL_FAILURE(bothHearAgain(call.idA, call.idB, scaled(30s)));
    call.callId = a->graph().calls().state().currentCallId();
    ASSERT_FALSE(call.callId.isEmpty());
    EXPECT_EQ(joinedB.value("call_id", std::string()), call.callId.toStdString());
  }
  // B's answer to "link": in the call's connected phase with its ICE with A connected.
  static bool connectedOnB(const Json& answer) {
    return answer.value("phase", std::string()) == "connected" && answer.value("ice", false);
  }

  // Waits until B decodes audible audio from `idA` counted since its first look, and A the same
  // from `idB`. The first look is the baseline, so a loaded decoder that leaves the last window to
  // concealment still passes on the second of audio counted since; a restarted connection counts
  // its packets from zero again, so a count that falls makes the baseline zero, never a count from
  // before the cut.
  static bool heardSince(Json& baseline, const Json& heard, int64_t from) {
    const std::string key = std::to_string(from);
    if (baseline.contains(key) && heard.contains(key) &&
        heard.at(key).value("packets", int64_t(0)) < baseline.at(key).value("packets", int64_t(0))) {
      baseline = Json::object();
    }
    return ThreeInstanceGroupCall::hearsAll(heard, {from}, baseline);
  }

  void bothHearAgain(int64_t idA, int64_t idB, std::chrono::milliseconds bound) {
    std::optional<Json> baselineB;
    bool heardByB = false;
    const Json heardB = peer->callUntil(
        Json{{"do", "heard"}},
        [&](const Json& answer) {
          if (!answer.contains("heard")) return false;
          if (!baselineB) {
            baselineB = answer.at("heard");
            return false;
          }
          heardByB = heardSince(*baselineB, answer.at("heard"), idA);
          return heardByB;
        },
        bound);
    ASSERT_TRUE(heardByB) << "B: " << tamrix::dumpJson(heardB).toStdString() << "\n" << peer->output();
    Json baselineA = heardOf(*a);
    Json heardA;
    ASSERT_TRUE(waitUntil(
        [&] {
          heardA = heardOf(*a);
          return heardSince(baselineA, heardA, idB) || (tamrix::testing::spinFor(100ms), false);
        },
        bound))
        << "A: " << tamrix::dumpJson(heardA).toStdString();
  }

  tamrix::testing::ServiceExit serviceExit;
};

TEST_F(TwoInstanceCallLinkChange, AVoiceCallWhosePeerMovesToAnotherNetworkComesBackWithItsAudio) {
  if (!inside()) {
    Watchdog watchdog(kWholeRunBound + 30s);
    runInside();
    return;
  }
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBInItsOwnNetwork());
  Joined call;
  ASSERT_NO_FATAL_FAILURE(voiceCallAcrossThePair(call));
  const int64_t idA = call.idA;
  const int64_t idB = call.idB;
  const QString callA = call.callId;
  const Json link{{"do", "link"}, {"peer", idA}};
  const auto connectedB = connectedOnB;

  // B's address goes: its ICE with A leaves connected (or it sees no network at all).
  ASSERT_TRUE(ran(peer->call(Json{{"do", "cut"}}))) << peer->output();
  const Json cut = peer->callUntil(
      link, [](const Json& answer) { return !answer.value("ice", true) || !answer.value("network", true); },
      scaled(30s));
  ASSERT_TRUE(!cut.value("ice", true) || !cut.value("network", true)) << "B: " << tamrix::dumpJson(cut).toStdString();

  // An address on the other network comes: the call comes back by itself on both sides.
  ASSERT_TRUE(ran(peer->call(Json{{"do", "restore"}, {"address", "10.78.2.2/24"}}))) << peer->output();
  const Json backB = peer->callUntil(link, connectedB, scaled(60s));
  ASSERT_TRUE(connectedB(backB))
      << "B: " << tamrix::dumpJson(backB).toStdString() << "\n"
      << tamrix::dumpJson(peer->lookUntil([](const Json&) { return true; }, scaled(1s))).toStdString();
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "connected" && iceOnA(idB); }, scaled(30s)))
      << "A: " << tamrix::dumpJson(look(*a)).toStdString();
  ASSERT_NO_FATAL_FAILURE(bothHearAgain(idA, idB, scaled(40s)));

  // Still the one call on both sides, and the window still offers to end it.
  EXPECT_EQ(a->graph().calls().state().currentCallId(), callA);
  EXPECT_EQ(backB.value("call_id", std::string()), callA.toStdString());
  EXPECT_TRUE(shows(peer->lookUntil([](const Json& seen) { return shows(seen, "Завершить", "panel"); }, scaled(5s)),
                    "Завершить", "panel"));
  hangUpOnA(true);
  // The call is kept as the connected call it was, its seconds before the hand-over counted too.
  const std::vector<tamrix::calls::CallHistoryEntry>& history = a->graph().calls().callHistory();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history.front().result, tamrix::calls::CallResult::completed);
  EXPECT_GE(history.front().duration, std::chrono::microseconds(3s));
}

// A path that goes silent with no change of network: B's namespace drops the call's UDP on its
// end of the pair, link and address untouched. A's heartbeat notices that B's packets stopped and
// restarts the ICE with B as a voice recovery; the packets pass again as it does, and both hear
// each other in the same call.
TEST_F(TwoInstanceCallLinkChange, AVoiceCallWhosePacketsAreDroppedWithoutALinkEventIsNoticedAndComesBack) {
  if (!inside()) {
    if (!sh("command -v nft >/dev/null 2>&1")) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
    Watchdog watchdog(kWholeRunBound + 30s);
    runInside();
    return;
  }
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startBInItsOwnNetwork());
  Joined call;
  ASSERT_NO_FATAL_FAILURE(voiceCallAcrossThePair(call));
  const int64_t idA = call.idA;
  const int64_t idB = call.idB;
  const QString callA = call.callId;

  const tamrix::testing::CallLogTally aLog(a->graph().calls().log());
  ASSERT_TRUE(ran(peer->call(Json{{"do", "drop_udp"}}))) << peer->output();
  // Two beats at most: the first after the drop may still count packets from before it.
  const QString silent = QStringLiteral("💓 Connected heartbeat: no inbound RTP from %1").arg(idB);
  ASSERT_TRUE(waitUntil([&] { return aLog.count(silent) >= 1; }, scaled(45s))) << aLog.text();
  // The side that makes the offers to the other restarts the ICE at once; the other waits for it.
  if (a->graph().calls().webrtcPath().peers()->isOffererForPeer(idB)) {
    EXPECT_GE(aLog.count(QStringLiteral("🛠️ auto_voice_recovery[%1]: trigger=heartbeat_no_inbound_rtp").arg(idB)),
              1)
        << aLog.text();
  }
  EXPECT_TRUE(peer->call(Json{{"do", "link"}, {"peer", idA}}).value("network", false))
      << "B's machine saw no change of network";

  // The packets pass again as the restart is on its way: the call comes back.
  ASSERT_TRUE(ran(peer->call(Json{{"do", "pass_udp"}}))) << peer->output();
  ASSERT_NO_FATAL_FAILURE(bothHearAgain(idA, idB, scaled(60s)));
  EXPECT_EQ(a->graph().calls().state().currentCallId(), callA);
  EXPECT_EQ(phaseOf(look(*a)), "connected");
  hangUpOnA(true);
}

// The P2P upgrade of a QUIC call between two network namespaces: B's program runs in a namespace
// of its own joined to A's by the veth pair, the service's QUIC listener (signaling, relay) is
// reached over the pair, and the network policy both programs fetch allows the upgrade. With
// the pair passing UDP the two meet directly and the relay carries their media no more; with
// B's end passing only the relay's UDP the attempt runs out and the media stays on the relay.
class TwoInstanceQuicP2P : public TwoInstanceCallLinkChange {
protected:
  void SetUp() override {
    TwoInstanceCallLinkChange::SetUp();
    if (!inside() || HasFatalFailure() || IsSkipped()) return;
    // The network policy comes with the runtime control both programs fetch at start.
    const Json network{{"policyVersion", 2},
                       {"ttlSec", 3600},
                       {"constraints",
                        {{"p2p",
                          {{"enabled", true},
                           {"stunServers", Json::array()},
                           {"holePunchTimeoutMs", 2000},
                           {"qualityProbeMs", 1000},
                           {"requireE2EE", false}}}}}};
    server.onJson("GET", "/api/v1/client-config/runtime-control",
                  Json{{"policy", {{"policyVersion", 2}, {"ttlSec", 3600}, {"network", network}}},
                       {"pendingActions", Json::array()}});
    // B reaches the listener over the pair.
    ASSERT_EQ(startQuicListener(quic, routes, root.path(), QHostAddress::AnyIPv4, caPath), "");
  }
  void TearDown() override {
    a.reset();
    peer.reset();
    forgetQuicListener();
    TwoInstanceCallLinkChange::TearDown();
  }

  // Both on the QUIC route, A calls B, both hear each other over QUIC media; `relayOnly`: B's end
  // of the pair passes the listener's UDP alone from the start.
  void quicCallThroughThePair(bool relayOnly = false) {
    ASSERT_NO_FATAL_FAILURE(startBInItsOwnNetwork({{kDevQuicCaEnv, caPath},
                                                   {kPeerQuicPortEnv, QString::number(quic.port())},
                                                   {kPeerQuicHostEnv, QStringLiteral("10.78.1.1")}}));
    if (relayOnly) {
      ASSERT_TRUE(ran(peer->call(Json{{"do", "relay_only"}, {"port", quic.port()}}))) << peer->output();
    }
    ASSERT_EQ(chooseQuicRoute(*a), "");
    const Json routed = peer->call(Json{{"do", "route_quic"}});
    ASSERT_TRUE(ran(routed)) << tamrix::dumpJson(routed).toStdString() << "\n" << peer->output();
    ASSERT_NO_FATAL_FAILURE(placeFromDirectChat(tamrix::HeaderAction::audioCall));
    ASSERT_NO_FATAL_FAILURE(acceptVoiceOnB());
    const auto joined = [](const Json& seen) { return phaseOf(seen) == "connected" && quicFlowing(seen, 20, 20); };
    const Json joinedB = peer->lookUntil(joined, scaled(40s));
    ASSERT_TRUE(joined(joinedB)) << "B: " << tamrix::dumpJson(joinedB).toStdString() << "\n" << peer->log();
    ASSERT_TRUE(waitUntil([&] { return joined(look(*a)); }, scaled(30s)))
        << "A: " << tamrix::dumpJson(look(*a)).toStdString();
  }
  static std::string stateText(tamrix::QuicP2PService::State state) {
    return tamrix::QuicP2PService::stateName(state).toStdString();
  }
  std::string p2pOfA() {
    tamrix::QuicP2PService* p2p = a->graph().calls().transport().pipeline().p2p();
    return p2p ? tamrix::QuicP2PService::stateName(p2p->state()).toStdString() : "";
  }
  // Both keep receiving: each side's QUIC media takes `more` datagrams past what it had.
  void bothKeepHearing(int more) {
    const Json before = look(*a).value("quic", Json::object());
    const Json beforeB = peer->lookUntil([](const Json&) { return true; }, scaled(5s)).value("quic", Json::object());
    const int rxA = before.value("rx", 0);
    const int rxB = beforeB.value("rx", 0);
    EXPECT_TRUE(
        waitUntil([&] { return look(*a).value("quic", Json::object()).value("rx", 0) > rxA + more; }, scaled(10s)));
    const Json laterB = peer->lookUntil(
        [&](const Json& seen) { return seen.value("quic", Json::object()).value("rx", 0) > rxB + more; }, scaled(10s));
    EXPECT_GT(laterB.value("quic", Json::object()).value("rx", 0), rxB + more);
  }

  tamrix::testing::FakeQuicService quic{&server};
  QString caPath;
};

TEST_F(TwoInstanceQuicP2P, BetweenNamespacesThatReachEachOtherTheMediaLeavesTheRelay) {
  if (!inside()) {
    if (!sh("command -v nft >/dev/null 2>&1")) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
    Watchdog watchdog(kWholeRunBound + 30s);
    runInside();
    return;
  }
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(quicCallThroughThePair());
  ASSERT_TRUE(waitUntil([&] { return p2pOfA() == stateText(tamrix::QuicP2PService::State::active); }, scaled(20s)))
      << p2pOfA() << "\n"
      << peer->log();
  // B moves once A's acknowledgement reaches it.
  const std::string active = stateText(tamrix::QuicP2PService::State::active);
  const Json onB = peer->callUntil(
      Json{{"do", "p2p"}}, [&](const Json& answer) { return answer.value("state", std::string()) == active; },
      scaled(10s));
  EXPECT_EQ(onB.value("state", std::string()), active);
  // Datagrams sent before the move may still pass the relay; once both heard a while over the
  // direct connection, the relay's count stands while the audio goes on.
  bothKeepHearing(25);
  const int relayed = quic.callRelay().datagramsRelayed();
  bothKeepHearing(50);
  EXPECT_EQ(quic.callRelay().datagramsRelayed(), relayed);
  hangUpOnA(true);
}

TEST_F(TwoInstanceQuicP2P, BetweenNamespacesThatCannotReachEachOtherTheMediaStaysOnTheRelay) {
  if (!inside()) {
    if (!sh("command -v nft >/dev/null 2>&1")) GTEST_SKIP() << "nft is not installed (scripts/install-deps)";
    Watchdog watchdog(kWholeRunBound + 30s);
    runInside();
    return;
  }
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(quicCallThroughThePair(true));
  ASSERT_TRUE(waitUntil([&] { return p2pOfA() == stateText(tamrix::QuicP2PService::State::failed); }, scaled(20s)))
      << p2pOfA() << "\n"
      << peer->log();
  const int relayed = quic.callRelay().datagramsRelayed();
  bothKeepHearing(25);
  EXPECT_GT(quic.callRelay().datagramsRelayed(), relayed + 40);
  EXPECT_EQ(phaseOf(look(*a)), "connected");
  hangUpOnA(true);
}

}  // namespace

}  // namespace two_instance_call_test
