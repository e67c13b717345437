#include "features/contacts/controllers/contacts_screen_sources.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "services/contacts/contacts_service.h"
#include "services/keys/contact_keys_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

std::optional<QString> ContactsScreenSources::contactPath(const QString& slotId) {
  const auto segment = ApiService::encodePathSegment(slotId.trimmed());
  if (!segment) return std::nullopt;
  return QStringLiteral("/contacts/") + *segment;
}

ContactsScreenPorts ContactsScreenSources::ports(Clock* clock) {
  ContactsScreenPorts ports;
  ContactsService* contacts = &_contacts;
  ContactKeysService* keys = &_keys;
  ports.loadRows = [contacts]() -> QCoro::Task<std::vector<Json>> {
    auto loading = contacts->loadContactsForUi(false);
    std::vector<Json> rows = co_await loading;
    co_return rows;
  };
  ports.sync = [contacts](bool force) -> QCoro::Task<void> {
    auto syncing = contacts->syncWithServer(force);
    co_await syncing;
  };
  ports.syncFlags = [contacts] {
    return ContactsScreenPorts::SyncFlags{contacts->lastSyncKeptLocalSnapshot(), contacts->lastSyncServerListEmpty(),
                                          contacts->lastSyncOutcome()};
  };
  ports.verified = [keys](int64_t userId) -> QCoro::Task<std::optional<bool>> {
    auto reading = keys->getContactPublicKey(userId);
    const std::optional<ContactPublicKey> key = co_await reading;
    std::optional<bool> verified;
    if (key) verified = key->isVerified;
    co_return verified;
  };
  ports.clock = clock;
  return ports;
}

QCoro::Task<std::optional<ContactsScreenSources::OpenedChat>> ContactsScreenSources::openChatBySlot(QString slotId) {
  return openChatBySlot(_api, std::move(slotId));
}

QCoro::Task<std::optional<ContactsScreenSources::OpenedChat>> ContactsScreenSources::openChatBySlot(ApiService& api,
                                                                                                     QString slotId) {
  auto posting = ChatEndpoints(api).chatBySlot(slotId);
  const Json reply = co_await posting;
  std::optional<OpenedChat> opened;
  const Json* id = mapread::present(reply, "id");
  const auto chatId = id ? safeInt(*id) : std::nullopt;
  if (!chatId) co_return opened;
  const QString title = mapread::textOr(mapread::present(reply, "contact_name")).trimmed();
  opened = OpenedChat{*chatId, title.isEmpty() ? slotId : title};
  co_return opened;
}

QCoro::Task<void> ContactsScreenSources::rename(QString slotId, QString nickname) {
  const auto path = contactPath(slotId);
  if (!path) throw AppException(QStringLiteral("Некорректный Slot ID"));
  auto patching = _api.patch(*path, Json{{"nickname", toStd(nickname.trimmed())}});
  co_await patching;
}

QCoro::Task<void> ContactsScreenSources::remove(QString slotId) {
  const auto path = contactPath(slotId);
  if (!path) throw AppException(QStringLiteral("Некорректный Slot ID"));
  auto deleting = _api.del(*path);
  co_await deleting;
}

}  // namespace tamrix
