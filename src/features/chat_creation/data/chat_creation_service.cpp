/*
 * Builds the JSON bodies for creating chats and for finding and importing Telegram channels, sends
 * them through one endpoints object and turns the answers into ids, candidates or an import
 * result. Both creation calls share a reader that insists on a chat id. A lookup first reduces the
 * text to a query and can end without a request. A candidate it returns can come back inside an
 * import request, and the import's answer is read with that request as the fallback for the title.
 */
#include "features/chat_creation/data/chat_creation_service.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "utils/map_readers.h"
#include "utils/telegram_link_resolver.h"

namespace tamrix {
namespace {

// Reads a count leniently: a missing value gives 0, a JSON integer is used directly, and other
// values go through their text, so "12" gives 12 and "abc" gives 0.
int countOf(const Json* value) {
  if (!value) return 0;
  if (value->is_number_integer()) return int(value->get<int64_t>());
  bool ok = false;
  const int count = mapread::textOr(value).trimmed().toInt(&ok);
  return ok ? count : 0;
}

// Takes the pending request by value, so the task lives in this coroutine's frame until the answer
// arrives. A missing id becomes a null JSON value, which chatIdOf rejects, so absent and malformed
// ids end in the same exception.
QCoro::Task<int64_t> createdChatId(QCoro::Task<Json> posting) {
  const Json answer = co_await std::move(posting);
  const Json* given = mapread::present(answer, "id");
  const std::optional<int64_t> id = ChatCreationService::chatIdOf(given ? *given : Json());
  if (!id) throw AppException(QStringLiteral("Сервер вернул некорректный id чата"));
  co_return *id;
}

TelegramPublicImportResult importResultOf(const Json& answer, const ChannelImportRequest& request) {
  TelegramPublicImportResult result;
  if (const Json* chat = mapread::present(answer, "chat"); chat && chat->is_object()) result.chat = *chat;
  // The top-level id wins; the chat object's own id is tried when the first is absent or
  // unreadable. An answer of {"chat":{"id":"42"}} therefore gives 42, and one with no readable id
  // in either place throws.
  std::optional<int64_t> id = mapread::present(answer, "chat_id")
                                  ? ChatCreationService::chatIdOf(*mapread::present(answer, "chat_id"))
                                  : std::nullopt;
  if (!id && result.chat && mapread::present(*result.chat, "id"))
    id = ChatCreationService::chatIdOf(*mapread::present(*result.chat, "id"));
  if (!id) throw AppException(QStringLiteral("Не удалось создать Telegram-канал"));
  result.chatId = *id;
  // The title falls back step by step: the answer's, then the person's, then the candidate's.
  // Blank ones count as missing.
  QString title = result.chat ? mapread::textOr(mapread::present(*result.chat, "title")).trimmed() : QString();
  if (title.isEmpty() && request.titleOverride) title = request.titleOverride->trimmed();
  if (title.isEmpty()) title = request.candidate.title;
  result.title = title;
  result.importedCount = countOf(mapread::present(answer, "imported_count"));
  result.updatedCount = countOf(mapread::present(answer, "updated_count"));
  if (const Json* status = mapread::present(answer, "sync_status")) result.syncStatus = mapread::textOr(status);
  const Json* started = mapread::present(answer, "import_started");
  // Either sign is enough: import_started has to be a real boolean true, while the status text is
  // compared trimmed and in lower case, so " Running " counts too.
  result.syncStarted = (started && started->is_boolean() && started->get<bool>()) ||
                       result.syncStatus.value_or(QString()).trimmed().toLower() == QLatin1String("running");
  return result;
}

}  // namespace

ChatCreationService::ChatCreationService(ApiService& api, QObject* parent) : QObject(parent), _endpoints(api) {}

// Text is trimmed and must be a whole number: " 42 " gives 42, "42a" gives none. A JSON 42.0 is
// neither integer nor string and gives none.
std::optional<int64_t> ChatCreationService::chatIdOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_string()) return std::nullopt;
  bool ok = false;
  const qlonglong id = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(id) : std::nullopt;
}

QCoro::Task<int64_t> ChatCreationService::createDirectChat(QString slotId) {
  Json body = Json::object();
  body["type"] = "direct";
  body["member_slot_ids"] = Json::array({toStd(slotId)});
  return createdChatId(_endpoints.createChat(std::move(body)));
}

QCoro::Task<int64_t> ChatCreationService::createGroupChat(QString title, QStringList memberSlotIds,
                                                          std::vector<int64_t> memberIds) {
  Json body = Json::object();
  body["type"] = "group";
  body["title"] = toStd(title);
  Json slots = Json::array();
  for (const QString& slot : memberSlotIds) slots.push_back(toStd(slot));
  body["member_slot_ids"] = std::move(slots);
  if (!memberIds.empty()) body["member_ids"] = memberIds;
  return createdChatId(_endpoints.createChat(std::move(body)));
}

std::optional<QString> ChatCreationService::lookupQuery(const QString& text) {
  const TelegramLinkParseResult parse = TelegramLinkResolver::parse(text);
  // A recognised public channel is reduced to its parsed query; other text is kept as typed, so
  // plain words that are no Telegram link can still be looked up.
  const QString query = parse.canResolvePublicChannel() ? *parse.query : text.trimmed();
  if (query.isEmpty() || parse.kind == TelegramLinkKind::inviteLink ||
      (parse.isTelegramLink && parse.kind == TelegramLinkKind::unsupportedButCopyable))
    return std::nullopt;
  return query;
}

QCoro::Task<std::vector<TelegramChannelCandidate>> ChatCreationService::resolveCandidates(QString text) {
  std::vector<TelegramChannelCandidate> candidates;
  const std::optional<QString> query = lookupQuery(text);
  if (!query) co_return candidates;
  Json body = Json::object();
  body["query"] = toStd(*query);
  body["max_candidates"] = 5;
  body["post_preview_limit"] = 3;
  auto resolving = _endpoints.resolveTelegram(std::move(body));
  const Json answer = co_await resolving;
  if (const Json* list = mapread::present(answer, "candidates"); list && list->is_array()) {
    // Items that are not objects are skipped rather than failing the whole lookup. A candidate
    // with a blank source reference is dropped as well, since importChannel sends that reference
    // as source_ref.
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      TelegramChannelCandidate candidate = TelegramChannelCandidate::fromMap(item);
      if (!candidate.sourceRef.trimmed().isEmpty()) candidates.push_back(std::move(candidate));
    }
  }
  co_return candidates;
}

QCoro::Task<TelegramPublicImportResult> ChatCreationService::importChannel(ChannelImportRequest request) {
  // This reference stays valid across the await below because request is a by-value parameter kept
  // in the coroutine's frame.
  const TelegramChannelCandidate& candidate = request.candidate;
  Json body = Json::object();
  body["source_ref"] = toStd(candidate.sourceRef.trimmed());
  // Blank overrides are left out instead of being sent as empty text; the candidate's own title
  // still goes along in separate fields below.
  if (request.titleOverride && !request.titleOverride->trimmed().isEmpty())
    body["title"] = toStd(request.titleOverride->trimmed());
  if (request.descriptionOverride && !request.descriptionOverride->trimmed().isEmpty())
    body["description"] = toStd(request.descriptionOverride->trimmed());
  body["source_title"] = toStd(candidate.title);
  body["channel_title"] = toStd(candidate.title);
  if (!candidate.username.trimmed().isEmpty()) body["channel_username"] = toStd(candidate.username.trimmed());
  if (candidate.description && !candidate.description->trimmed().isEmpty())
    body["channel_description"] = toStd(candidate.description->trimmed());
  if (candidate.avatarUrl && !candidate.avatarUrl->trimmed().isEmpty())
    body["channel_avatar_url"] = toStd(candidate.avatarUrl->trimmed());
  body["limit"] = request.limit;
  auto importing = _endpoints.createAndImportTelegram(std::move(body));
  const Json answer = co_await importing;
  TelegramPublicImportResult result = importResultOf(answer, request);
  co_return result;
}

}  // namespace tamrix
