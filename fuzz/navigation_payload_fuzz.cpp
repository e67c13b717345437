// The payloads of notification taps and stored navigation requests
// (`NavigationIntentLayer::normalizePayload` and the readers of its fields) on JSON read from the
// input. Any payload gives a canonical map with its source and event id; a canonical map read
// again keeps what it names (a stored request is normalised once more when it is tapped), and the
// chat id it carries is a positive one.

#include "fuzz_support.h"
#include "navigation/navigation_intent_layer.h"

namespace {

using tamrix::Json;
using tamrix::NavigationIntentLayer;

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  const std::optional<Json> payload = tamrix::parseJson(input);
  if (!payload) return 0;
  const QString source = QStringLiteral("fuzz");
  (void)NavigationIntentLayer::resolveChatId(*payload);
  (void)NavigationIntentLayer::resolveRoute(*payload);
  (void)NavigationIntentLayer::resolveEventId(*payload);
  (void)NavigationIntentLayer::resolveMessageId(*payload);
  (void)NavigationIntentLayer::resolveRecipientUserId(*payload);
  (void)NavigationIntentLayer::resolveRecipientSlotId(*payload);

  const Json once = NavigationIntentLayer::normalizePayload(*payload, source);
  TAMRIX_FUZZ_CHECK(once.is_object());
  TAMRIX_FUZZ_CHECK(once.contains("source") && once["source"].is_string());
  TAMRIX_FUZZ_CHECK(once.contains("event_id") && once["event_id"].is_string());
  const std::optional<int64_t> chat = NavigationIntentLayer::resolveChatId(once);
  if (chat) TAMRIX_FUZZ_CHECK(*chat > 0);

  const Json twice = NavigationIntentLayer::normalizePayload(once, source);
  TAMRIX_FUZZ_CHECK(NavigationIntentLayer::resolveChatId(twice) == chat);
  TAMRIX_FUZZ_CHECK(NavigationIntentLayer::resolveRoute(twice) == NavigationIntentLayer::resolveRoute(once));
  TAMRIX_FUZZ_CHECK(NavigationIntentLayer::resolveEventId(twice) == NavigationIntentLayer::resolveEventId(once));
  TAMRIX_FUZZ_CHECK(NavigationIntentLayer::resolveMessageId(twice) == NavigationIntentLayer::resolveMessageId(once));
  TAMRIX_FUZZ_CHECK(twice.value("type", Json()) == once.value("type", Json()));
  TAMRIX_FUZZ_CHECK(twice.value("accountScope", Json()) == once.value("accountScope", Json()));
  TAMRIX_FUZZ_CHECK(NavigationIntentLayer::normalizePayload(twice, source) == twice);
  // The source is only a label: any text of the input's is one.
  (void)NavigationIntentLayer::normalizePayload(*payload, QString::fromUtf8(input.left(16)));
  return 0;
}
