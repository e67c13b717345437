/*
 * Connects the creation sheets to the contact and creation services through static coroutines, and
 * builds the text and data used once a channel is imported. The services are held by `QPointer`,
 * so each call first checks that its service still exists. Contact loading turns a failure into an
 * empty list, while the creation calls let errors reach the sheet that awaits them.
 */
#include "features/chat_creation/controllers/chat_creation_operations.h"

#include "core/errors/app_exception.h"
#include "features/chat_creation/data/chat_creation_service.h"
#include "services/contacts/contacts_service.h"
#include "utils/map_readers.h"

namespace tamrix {

QCoro::Task<std::vector<Json>> ChatCreationOperations::loadContactsForGroup(QPointer<ContactsService> contacts) {
  // A destroyed contact book and one that throws look the same to the caller: an empty list.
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

namespace {

AppException serverGone() { return AppException(QStringLiteral("Сервер недоступен")); }

}  // namespace

// The pointer and the id are taken by value so that they live in the coroutine frame and do not
// depend on the caller's variables across the await.
QCoro::Task<int64_t> ChatCreationOperations::createDirectChat(QPointer<ChatCreationService> creation, QString slotId) {
  if (!creation) throw serverGone();
  auto creating = creation->createDirectChat(std::move(slotId));
  const int64_t id = co_await creating;
  co_return id;
}

QCoro::Task<int64_t> ChatCreationOperations::createGroupChat(QPointer<ChatCreationService> creation, QString title,
                                                             CreateGroupChatSelection selection) {
  if (!creation) throw serverGone();
  auto creating =
      creation->createGroupChat(std::move(title), std::move(selection.memberSlotIds), std::move(selection.memberIds));
  const int64_t id = co_await creating;
  co_return id;
}

QCoro::Task<std::vector<TelegramChannelCandidate>> ChatCreationOperations::resolveCandidates(
    QPointer<ChatCreationService> creation, QString text) {
  // The text is tested before the service, so text without a channel gives an empty list even when
  // the service is gone. The check is static and needs no instance.
  if (!ChatCreationService::lookupQuery(text)) co_return std::vector<TelegramChannelCandidate>{};
  if (!creation) throw serverGone();
  auto resolving = creation->resolveCandidates(std::move(text));
  std::vector<TelegramChannelCandidate> candidates = co_await resolving;
  co_return candidates;
}

QCoro::Task<TelegramPublicImportResult> ChatCreationOperations::importChannel(
    QPointer<ChatCreationService> creation, TelegramPublicImportSheetState::ImportRequest request) {
  if (!creation) throw serverGone();
  auto importing = creation->importChannel(std::move(request));
  TelegramPublicImportResult result = co_await importing;
  co_return result;
}

QString ChatCreationOperations::channelToast(const TelegramPublicImportResult& result) {
  // Only the parts that apply are listed. With a sync started, 3 imported and 0 updated, the toast
  // ends in "(синхронизация запущена, новых: 3)"; with nothing to list, the brackets are left out.
  QStringList parts;
  if (result.syncStarted) parts << QStringLiteral("синхронизация запущена");
  if (result.importedCount > 0) parts << QStringLiteral("новых: ") + QString::number(result.importedCount);
  if (result.updatedCount > 0) parts << QStringLiteral("обновлено: ") + QString::number(result.updatedCount);
  QString text = QStringLiteral("Канал \"%1\" добавлен").arg(result.title);
  if (!parts.isEmpty()) text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
  return text;
}

Json ChatCreationOperations::importedChannelExtra(const TelegramPublicImportResult& result) {
  // A result without a chat map is read as an empty object, so the lookups below need no separate
  // case.
  const Json chat = result.chat.value_or(Json::object());
  auto text = [&chat](const char* key) -> Json {
    // Values are carried as text whatever their JSON type; one that is missing becomes JSON null,
    // so `extra` has the same five keys for every channel.
    const std::optional<QString> value = mapread::textForm(mapread::present(chat, key));
    return value ? Json(toStd(*value)) : Json(nullptr);
  };
  Json extra = Json::object();
  extra["source_type"] = text("source_type").is_null() ? Json("telegram") : text("source_type");
  extra["source_ref"] = text("source_ref");
  Json sync = text("sync_status");
  // The chat map's own status comes first; the result's status only fills in when the map has
  // none.
  if (sync.is_null() && result.syncStatus) sync = toStd(*result.syncStatus);
  extra["sync_status"] = sync;
  extra["last_synced_at"] = text("last_synced_at");
  extra["last_error"] = text("last_error");
  return extra;
}

TelegramPublicImportSheetState::Operations ChatCreationOperations::channelImport(ChatCreationService* creation) {
  // The handlers may outlive the service, so they capture a guarded pointer, which turns null when
  // the service is destroyed, and not the raw one.
  QPointer<ChatCreationService> guard(creation);
  TelegramPublicImportSheetState::Operations operations;
  // The lambda is a plain function that passes a copy of `guard` to the coroutine. Were it a
  // coroutine itself, its captures would have to outlive every suspension.
  operations.onResolve = [guard](QString query) { return resolveCandidates(guard, std::move(query)); };
  operations.onImport = [guard](TelegramPublicImportSheetState::ImportRequest request) {
    return importChannel(guard, std::move(request));
  };
  return operations;
}

}  // namespace tamrix
