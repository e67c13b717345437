#include "services/keys/contact_keys_service.h"

#include "services/crypto/e2e_error.h"

#include <set>

namespace tamrix {

namespace {
const QString kPrefix = QStringLiteral("contact_public_key_");
}

ContactKeysService::ContactKeysService(E2eSecretStore& storage) : _storage(&storage) {}

E2eSecretStore& ContactKeysService::_store() { return *_storage; }

QString ContactKeysService::storageKeyForUser(int64_t userId) { return kPrefix + QString::number(userId); }

ContactPublicKey ContactKeysService::withoutForeignTrust(ContactPublicKey record) {
  if (record.source == QLatin1String("qr")) record.source = QStringLiteral("unknown");
  record.isVerified = false;
  record.isMutualQrVerified = false;
  record.isRemoteTrusted = false;
  return record;
}

const ContactPublicKey& ContactKeysService::resolveByVersion(const std::optional<ContactPublicKey>& stored,
                                                             const ContactPublicKey& incoming, const QDateTime& now) {
  if (!stored) return incoming;
  const bool incomingQr = incoming.source == QLatin1String("qr");
  const bool storedQr = stored->source == QLatin1String("qr");
  if (incomingQr && incoming.isVerified) return incoming;
  if (storedQr && stored->isVerified && !incoming.isVerified) return *stored;
  if (incoming.isVerified && !stored->isVerified) return incoming;
  if (stored->isVerified && !incoming.isVerified) return *stored;
  if (incoming.version != stored->version) return incoming.version > stored->version ? incoming : *stored;
  const QDateTime incomingTime = incoming.updatedAt.value_or(now);
  const QDateTime storedTime = stored->updatedAt.value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
  return incomingTime > storedTime ? incoming : *stored;
}

QCoro::Task<std::optional<ContactPublicKey>> ContactKeysService::getContactPublicKey(int64_t userId) {
  try {
    const QString item = storageKeyForUser(userId);
    auto reading = _store().read(item);
    auto text = co_await reading;
    co_return ContactPublicKey::fromStorage(text);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> ContactKeysService::saveContactPublicKey(ContactPublicKey record) {
  ContactPublicKey kept = withoutForeignTrust(std::move(record));
  auto saving = _save(std::move(kept));
  co_await saving;
}

QCoro::Task<void> ContactKeysService::saveScannedQrContactKey(ContactPublicKey record) {
  record.source = QStringLiteral("qr");
  co_await _save(std::move(record));
}

QCoro::Task<void> ContactKeysService::_save(ContactPublicKey incoming) {
  const auto stored = co_await getContactPublicKey(incoming.userId);
  const ContactPublicKey chosen = resolveByVersion(stored, incoming, QDateTime::currentDateTimeUtc());
  const QString item = storageKeyForUser(chosen.userId);
  const QString text = QString::fromUtf8(dumpJson(chosen.toJson()));
  auto writing = _store().write(item, text);
  co_await writing;
}

QCoro::Task<void> ContactKeysService::applyContactKeys(std::vector<ContactPublicKey> records) {
  for (auto& record : records) co_await saveContactPublicKey(std::move(record));
}

QCoro::Task<void> ContactKeysService::applyServerContactKeys(std::vector<ContactPublicKey> records) {
  for (auto& record : records) record.source = QStringLiteral("server");
  co_await applyContactKeys(std::move(records));
}

QCoro::Task<std::map<int64_t, ContactPublicKey>> ContactKeysService::getAllContactKeysMap() {
  std::map<int64_t, ContactPublicKey> keys;
  QMap<QString, QString> items;
  try {
    items = co_await _store().readAll();
  } catch (const std::exception&) {
    co_return keys;
  }
  for (auto it = items.cbegin(); it != items.cend(); ++it) {
    if (!it.key().startsWith(kPrefix)) continue;
    bool ok = false;
    const qlonglong userId = it.key().mid(kPrefix.size()).toLongLong(&ok);
    if (!ok) continue;
    if (auto record = ContactPublicKey::fromStorage(it.value())) keys.emplace(userId, std::move(*record));
  }
  co_return keys;
}

QCoro::Task<std::vector<ContactPublicKey>> ContactKeysService::getAllContactKeys() {
  const auto map = co_await getAllContactKeysMap();
  std::vector<ContactPublicKey> list;
  for (const auto& [id, record] : map) list.push_back(record);
  co_return list;
}

QCoro::Task<std::vector<std::pair<int64_t, ContactPublicKey>>> ContactKeysService::getContactKeysForUserIds(
    std::vector<int64_t> userIds) {
  const auto map = co_await getAllContactKeysMap();
  std::vector<std::pair<int64_t, ContactPublicKey>> picked;
  std::set<int64_t> seen;
  for (int64_t id : userIds) {
    if (!seen.insert(id).second) continue;
    if (auto it = map.find(id); it != map.end()) picked.emplace_back(id, it->second);
  }
  co_return picked;
}

QCoro::Task<void> ContactKeysService::deleteContactPublicKey(int64_t userId) {
  const QString item = storageKeyForUser(userId);
  auto removing = _store().remove(item);
  co_await removing;
}

}  // namespace tamrix
