#include "features/chat_creation/controllers/chat_creation_operations.h"

#include "services/chat/chat_endpoints.h"
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"

#include "utils/map_readers.h"

namespace tamrix {
namespace {

int countOf(const Json* value) {
  if (!value) return 0;
  if (value->is_number_integer()) return int(value->get<int64_t>());
  bool ok = false;
  const int count = mapread::textOr(value).trimmed().toInt(&ok);
  return ok ? count : 0;
}

QCoro::Task<int64_t> postChat(QPointer<ApiService> api, Json body) {
  if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
  auto posting = ChatEndpoints(*api).createChat(std::move(body));
  const Json answer = co_await posting;
  const std::optional<int64_t> id =
      ChatCreationOperations::chatIdOf(mapread::present(answer, "id") ? *mapread::present(answer, "id") : Json());
  if (!id) throw AppException(QStringLiteral("Сервер вернул некорректный id чата"));
  co_return *id;
}

}  // namespace

std::optional<int64_t> ChatCreationOperations::chatIdOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_string()) return std::nullopt;
  bool ok = false;
  const qlonglong id = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(id) : std::nullopt;
}

QCoro::Task<std::vector<Json>> ChatCreationOperations::loadContactsForGroup(QPointer<ContactsService> contacts) {
  if (!contacts) co_return std::vector<Json>{};
  try {
    auto loading = contacts->loadContactsForUi();
    std::vector<Json> list = co_await loading;
    co_return list;
  } catch (...) {
    co_return std::vector<Json>{};
  }
}

QCoro::Task<void> ChatCreationOperations::syncContacts(QPointer<ContactsService> contacts) {
  if (!contacts) co_return;
  auto syncing = contacts->syncWithServer(true);
  co_await syncing;
}

QCoro::Task<int64_t> ChatCreationOperations::createDirectChat(QPointer<ApiService> api, QString slotId) {
  Json body = Json::object();
  body["type"] = "direct";
  body["member_slot_ids"] = Json::array({toStd(slotId)});
  auto creating = postChat(api, std::move(body));
  const int64_t id = co_await creating;
  co_return id;
}

QCoro::Task<int64_t> ChatCreationOperations::createGroupChat(QPointer<ApiService> api, QString title,
                                                             CreateGroupChatSelection selection) {
  Json body = Json::object();
  body["type"] = "group";
  body["title"] = toStd(title);
  Json slots = Json::array();
  for (const QString& slot : selection.memberSlotIds) slots.push_back(toStd(slot));
  body["member_slot_ids"] = std::move(slots);
  if (!selection.memberIds.empty()) body["member_ids"] = selection.memberIds;
  auto creating = postChat(api, std::move(body));
  const int64_t id = co_await creating;
  co_return id;
}

QCoro::Task<std::vector<TelegramChannelCandidate>> ChatCreationOperations::resolveCandidates(QPointer<ApiService> api,
                                                                                             QString text) {
  const TelegramLinkParseResult parse = TelegramLinkResolver::parse(text);
  const QString query = parse.canResolvePublicChannel() ? *parse.query : text.trimmed();
  std::vector<TelegramChannelCandidate> candidates;
  if (query.isEmpty() || parse.kind == TelegramLinkKind::inviteLink ||
      (parse.isTelegramLink && parse.kind == TelegramLinkKind::unsupportedButCopyable))
    co_return candidates;
  if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
  Json body = Json::object();
  body["query"] = toStd(query);
  body["max_candidates"] = 5;
  body["post_preview_limit"] = 3;
  auto resolving = ChatEndpoints(*api).resolveTelegram(std::move(body));
  const Json answer = co_await resolving;
  if (const Json* list = mapread::present(answer, "candidates"); list && list->is_array()) {
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      TelegramChannelCandidate candidate = TelegramChannelCandidate::fromMap(item);
      if (!candidate.sourceRef.trimmed().isEmpty()) candidates.push_back(std::move(candidate));
    }
  }
  co_return candidates;
}

QCoro::Task<TelegramPublicImportResult> ChatCreationOperations::importChannel(
    QPointer<ApiService> api, TelegramPublicImportSheetState::ImportRequest request) {
  if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
  const TelegramChannelCandidate& candidate = request.candidate;
  Json body = Json::object();
  body["source_ref"] = toStd(candidate.sourceRef.trimmed());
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
  auto importing = ChatEndpoints(*api).createAndImportTelegram(std::move(body));
  const Json answer = co_await importing;
  TelegramPublicImportResult result;
  if (const Json* chat = mapread::present(answer, "chat"); chat && chat->is_object()) result.chat = *chat;
  std::optional<int64_t> id =
      mapread::present(answer, "chat_id") ? chatIdOf(*mapread::present(answer, "chat_id")) : std::nullopt;
  if (!id && result.chat && mapread::present(*result.chat, "id")) id = chatIdOf(*mapread::present(*result.chat, "id"));
  if (!id) throw AppException(QStringLiteral("Не удалось создать Telegram-канал"));
  result.chatId = *id;
  QString title = result.chat ? mapread::textOr(mapread::present(*result.chat, "title")).trimmed() : QString();
  if (title.isEmpty() && request.titleOverride) title = request.titleOverride->trimmed();
  if (title.isEmpty()) title = candidate.title;
  result.title = title;
  result.importedCount = countOf(mapread::present(answer, "imported_count"));
  result.updatedCount = countOf(mapread::present(answer, "updated_count"));
  if (const Json* status = mapread::present(answer, "sync_status")) result.syncStatus = mapread::textOr(status);
  const Json* started = mapread::present(answer, "import_started");
  result.syncStarted = (started && started->is_boolean() && started->get<bool>()) ||
                       result.syncStatus.value_or(QString()).trimmed().toLower() == QLatin1String("running");
  co_return result;
}

QString ChatCreationOperations::channelToast(const TelegramPublicImportResult& result) {
  QStringList parts;
  if (result.syncStarted) parts << QStringLiteral("синхронизация запущена");
  if (result.importedCount > 0) parts << QStringLiteral("новых: ") + QString::number(result.importedCount);
  if (result.updatedCount > 0) parts << QStringLiteral("обновлено: ") + QString::number(result.updatedCount);
  QString text = QStringLiteral("Канал \"%1\" добавлен").arg(result.title);
  if (!parts.isEmpty()) text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
  return text;
}

Json ChatCreationOperations::importedChannelExtra(const TelegramPublicImportResult& result) {
  const Json chat = result.chat.value_or(Json::object());
  auto text = [&chat](const char* key) -> Json {
    const std::optional<QString> value = mapread::textForm(mapread::present(chat, key));
    return value ? Json(toStd(*value)) : Json(nullptr);
  };
  Json extra = Json::object();
  extra["source_type"] = text("source_type").is_null() ? Json("telegram") : text("source_type");
  extra["source_ref"] = text("source_ref");
  Json sync = text("sync_status");
  if (sync.is_null() && result.syncStatus) sync = toStd(*result.syncStatus);
  extra["sync_status"] = sync;
  extra["last_synced_at"] = text("last_synced_at");
  extra["last_error"] = text("last_error");
  return extra;
}

TelegramPublicImportSheetState::Operations ChatCreationOperations::channelImport(ApiService* api) {
  QPointer<ApiService> guard(api);
  TelegramPublicImportSheetState::Operations operations;
  operations.onResolve = [guard](QString query) { return resolveCandidates(guard, std::move(query)); };
  operations.onImport = [guard](TelegramPublicImportSheetState::ImportRequest request) {
    return importChannel(guard, std::move(request));
  };
  return operations;
}

}  // namespace tamrix
