#pragma once

#include "core/json.h"
#include "models/telegram_channel_candidate.h"
#include "models/telegram_public_import_result.h"
#include "services/chat/chat_endpoints.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class ApiService;

// One import of a public Telegram channel as an external channel: the chosen candidate, what the
// person wrote over its title and description, and how many posts come along.
struct ChannelImportRequest {
  TelegramChannelCandidate candidate;
  std::optional<QString> titleOverride;
  std::optional<QString> descriptionOverride;
  int limit = 20;
};

// The creation sheets' calls of the service: a direct chat, a group, the lookup of public
// Telegram channels and the import of one as an external channel; each body built and each answer
// read here. Failures of the REST client pass through unchanged.
class ChatCreationService : public QObject {
  Q_OBJECT
public:
  explicit ChatCreationService(ApiService& api, QObject* parent = nullptr);

  // POST /chat {"type":"direct","member_slot_ids":[slot]}; fails with "Сервер вернул некорректный
  // id чата" when the answer carries no id.
  QCoro::Task<int64_t> createDirectChat(QString slotId);
  // POST /chat of a group; `member_ids` only when one is known.
  QCoro::Task<int64_t> createGroupChat(QString title, QStringList memberSlotIds, std::vector<int64_t> memberIds);
  // POST /chat/telegram/resolve for what the text names; no request for an empty query, an invite
  // link or a reference that is no public channel.
  QCoro::Task<std::vector<TelegramChannelCandidate>> resolveCandidates(QString text);
  QCoro::Task<TelegramPublicImportResult> importChannel(ChannelImportRequest request);

  // What a lookup of `text` asks the service for; none for an empty text, an invite link or a
  // Telegram reference that is no public channel.
  static std::optional<QString> lookupQuery(const QString& text);
  // The chat id of an answer: an integer, or text holding one.
  static std::optional<int64_t> chatIdOf(const Json& value);

private:
  ChatEndpoints _endpoints;
};

}  // namespace tamrix
