// The members tab of the chat info screen: names, labels, key-verification hints, writing to a
// member, removing and adding members.
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/chat_info/controllers/chat_info_screen_support.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/avatar_utils.h"
#include "utils/type_helpers.h"

#include <QSet>

namespace tamrix {

namespace {

using chat_info_detail::field;
using chat_info_detail::textOf;

// Gives an empty string when the id is missing or is neither text nor a number, so callers need
// only one isEmpty() test. A numeric id comes out in decimal.
QString slotOf(const Json& member) { return textOf(field(member, "slot_id")).value_or(QString()).trimmed(); }

QString membersErrorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown")); }

}  // namespace

// Gathers what the member's data offers and leaves the choice to ChatNameHelper, which also gets
// the contacts. The fallback passed along is the slot id, or a general word for "user" when there
// is none, so a nameless member can still be labelled.
QString ChatInfoScreenState::resolveMemberName(const Json& member) const {
  std::optional<QString> name = textOf(field(member, "display_name"));
  if (!name) name = textOf(field(member, "name"));
  const QString slot = textOf(field(member, "slot_id")).value_or(QString());
  std::optional<QString> userId;
  if (const auto id = safeInt(field(member, "user_id"))) userId = QString::number(*id);
  return ChatNameHelper::resolveParticipantName(name.value_or(QString()), &_contactsMap,
                                                slot.isEmpty() ? QStringLiteral("Пользователь") : slot, slot, userId);
}

// Maps user ids to short labels for the verification hints: the slot id where there is one, else
// the resolved name. Members without a user id are left out because a hint refers to others by id.
// If an id occurs twice, the later member's label stays.
std::map<int64_t, QString> ChatInfoScreenState::memberLabels() const {
  std::map<int64_t, QString> labels;
  for (const Json& member : _members) {
    const auto id = memberUserId(member);
    if (!id) continue;
    const QString slot = slotOf(member);
    labels[*id] = slot.isEmpty() ? resolveMemberName(member) : slot;
  }
  return labels;
}

// Names at most two members and counts the rest. For ids 5, 7 and 9 with labels "A" and "B" for
// the first two, the result is "A, B +1". An id without a label appears as "#9", and an empty list
// as a dash.
QString ChatInfoScreenState::peersText(const std::vector<int64_t>& ids, const std::map<int64_t, QString>& labels) {
  if (ids.empty()) return QStringLiteral("—");
  QStringList names;
  for (const int64_t id : ids) {
    const auto it = labels.find(id);
    names << (it == labels.end() ? QStringLiteral("#") + QString::number(id) : it->second);
  }
  if (names.size() <= 2) return names.join(QStringLiteral(", "));
  return names.mid(0, 2).join(QStringLiteral(", ")) + QStringLiteral(" +") + QString::number(names.size() - 2);
}

// Returns a single muted line when the member has no id, the data is still loading or nothing is
// known about the member. Otherwise it gives one line each for mutual, outgoing and incoming
// verification. The labels are passed in so that memberRows() builds them once and not for each
// row.
MemberVerificationHint ChatInfoScreenState::verificationHint(std::optional<int64_t> userId,
                                                             const std::map<int64_t, QString>& labels) const {
  using Tone = MemberVerificationHint::Tone;
  MemberVerificationHint hint;
  if (!userId) {
    hint.lines.push_back({QStringLiteral("🔐 Идентификатор участника не определен"), Tone::muted});
    return hint;
  }
  // Tested before the lookup, so a running analysis is not mistaken for a member without data.
  if (_verificationLoading) {
    hint.lines.push_back({QStringLiteral("🔐 Анализ перекрестной верификации..."), Tone::muted});
    return hint;
  }
  const auto found = _verificationByUser.find(*userId);
  if (found == _verificationByUser.end()) {
    hint.lines.push_back({QStringLiteral("🔐 Нет данных по обмену ключами"), Tone::muted});
    return hint;
  }
  const MemberVerificationSummary& summary = found->second;
  // An empty list still gets its line, with a dash and in the muted tone. The three directions
  // thus keep their places from member to member, and a colour marks those that hold someone.
  const auto line = [&](const char* arrow, const std::vector<int64_t>& ids, Tone tone) {
    hint.lines.push_back({QString::fromUtf8(arrow) + peersText(ids, labels), ids.empty() ? Tone::muted : tone});
  };
  line("↔ ", summary.mutualWith, Tone::mutual);
  line("→ ", summary.outgoingOnlyWith, Tone::outgoing);
  line("← ", summary.incomingOnlyWith, Tone::incoming);
  // Added as a fourth line after the three directions and does not replace them.
  if (!summary.hasPublicKey)
    hint.lines.push_back(
        {QStringLiteral("⚠️ У участника нет актуального публичного ключа"),
         Tone::error});
  return hint;
}

// Turns the raw members into rows ready to show, in the same order. The user's own id, the rights
// and the labels are fetched once before the loop, since they are the same for all rows.
std::vector<ChatInfoMemberRow> ChatInfoScreenState::memberRows() const {
  const auto me = _ports.numericUserId ? _ports.numericUserId() : std::nullopt;
  const bool group = isGroup();
  const bool manage = group && canManage();
  const auto labels = memberLabels();
  std::vector<ChatInfoMemberRow> rows;
  rows.reserve(_members.size());
  for (const Json& member : _members) {
    ChatInfoMemberRow row;
    row.userId = memberUserId(member);
    row.name = resolveMemberName(member);
    row.slotId = slotOf(member);
    // Both ids must be known. If the user's own id is not available, no row is marked as own.
    row.own = me && row.userId && *me == *row.userId;
    row.subtitle = row.own ? QStringLiteral("Вы") : textOf(field(member, "slot_id")).value_or(QString());
    row.avatarUrl = textOf(field(member, "avatar_url")).value_or(QString());
    row.admin = textOf(field(member, "role")) == QStringLiteral("admin");
    const Json& online = field(member, "is_online");
    // Only a real boolean true counts; a missing field, a number or a string reads as offline. The
    // bot flags below follow the same rule.
    row.online = online.is_boolean() && online.get<bool>();
    const auto flag = [&](const char* key) {
      const Json& v = field(member, key);
      return v.is_boolean() && v.get<bool>();
    };
    row.bot = flag("is_bot") || flag("is_ai_bot");
    // The row needs a user id because removeMember() sends that id. The user's own row is
    // excluded, as is every row when the chat is not a group or the user may not manage it.
    row.removable = manage && !row.own && row.userId.has_value();
    if (group) row.hint = verificationHint(row.userId, labels);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The same condition lets openDirectChatForMember() go on, because it finds the chat by slot id.
bool ChatInfoScreenState::canWriteTo(const Json& member) { return !slotOf(member).isEmpty(); }

// Collects what the quick profile shows: the member's data with a resolved avatar, whether writing
// is possible and, if a key is stored, the key for the QR code. Returns none if the screen is gone
// after the key was read.
QCoro::Task<std::optional<ChatInfoScreenState::QuickProfile>> ChatInfoScreenState::prepareQuickProfile(Json member) {
  QPointer<ChatInfoScreenState> self(this);
  const QString slot = slotOf(member);
  // The first of the three fields that holds a usable number wins. The id serves only to look up
  // the stored key.
  std::optional<int64_t> userId = safeInt(field(member, "user_id"));
  if (!userId) userId = safeInt(field(member, "linked_user_id"));
  if (!userId) userId = safeInt(field(member, "id"));
  const QString base = _ports.chat ? _ports.chat->baseUrl() : QString();
  const QString avatar =
      AvatarUtils::resolveUrl(textOf(field(member, "avatar_url")), base).value_or(QString()).trimmed();
  bool keyStored = false;
  std::optional<ContactPublicKey> stored;
  ContactKeysService* keys = _ports.contactKeys;  // the graph's, outliving every screen
  if (userId && keys) {
    try {
      auto reading = keys->getContactPublicKey(*userId);
      stored = co_await reading;
      // A stored record whose key is blank counts as no key, so no QR code is offered for it.
      keyStored = stored && !stored->publicKey.trimmed().isEmpty();
    } catch (...) {
      // A key that cannot be read costs only the QR code; the profile is still prepared.
      keyStored = false;
    }
  }
  if (!self || !self->_alive()) co_return std::nullopt;
  QuickProfile quick;
  quick.profile = member;
  if (!avatar.isEmpty()) {
    for (const char* key : {"avatar_url", "avatarUrl"}) {
      // The resolved address fills both spellings of the key only where the value is missing or
      // null. An address that came with the member is kept as it was.
      if (!quick.profile.contains(key) || quick.profile[key].is_null()) quick.profile[key] = toStd(avatar);
    }
  }
  quick.canWrite = !slot.isEmpty();
  quick.canShowQr = keyStored && !slot.isEmpty();
  // The key is handed over only when the code may be shown, so a filled qrKey goes together with
  // canShowQr.
  if (quick.canShowQr) quick.qrKey = stored;
  quick.name = self->resolveMemberName(member);
  co_return quick;
}

// Asks the server for the chat that belongs to the member's slot id and passes its id to the
// navigation function. Without a slot id no request is made.
QCoro::Task<void> ChatInfoScreenState::openDirectChatForMember(Json member) {
  QPointer<ChatInfoScreenState> self(this);
  const QString slot = slotOf(member);
  if (slot.isEmpty()) co_return;
  QPointer<ChatService> chat(_ports.chat);
  try {
    if (!chat) throw AppException(QStringLiteral("api missing"));
    auto request = chat->endpoints().chatBySlot(slot);
    const Json answer = co_await request;
    const auto chatId = safeInt(field(answer, "id"));
    // An answer without a usable chat id ends here, since there is nowhere to go.
    if (!chatId || !self || !self->_alive()) co_return;
    if (self->_ports.navigateToChat) self->_ports.navigateToChat(*chatId, self->resolveMemberName(member));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Не удалось открыть чат: ") +
                                    membersErrorText(std::current_exception()));
  }
}

// Returns true once the server has accepted the removal, and false when it was not confirmed, had
// no user id or failed. The member list is not edited by hand; the reload brings the new one.
QCoro::Task<bool> ChatInfoScreenState::removeMember(Json member) {
  QPointer<ChatInfoScreenState> self(this);
  auto confirm = _ports.confirmRemoveMember;
  if (!confirm) co_return false;
  const QString name = resolveMemberName(member);
  auto asking = confirm(name);
  const bool yes = co_await asking;
  if (!yes || !self || !self->_alive()) co_return false;
  const auto userId = memberUserId(member);
  if (!userId) co_return false;
  QPointer<ChatService> chat(self->_ports.chat);
  const int64_t chatId = self->_args.chatId;
  try {
    if (!chat) throw AppException(QStringLiteral("api missing"));
    auto request = chat->endpoints().removeMember(chatId, *userId);
    co_await request;
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Ошибка: ") + membersErrorText(std::current_exception()));
    co_return false;
  }
  // The member is already removed on the server, so the result is true even though there is no
  // screen left to refresh.
  if (!self) co_return true;
  // Reloaded without waiting: the toast does not wait for the new list.
  auto reloading = self->loadData(true);
  self->_notifyChanged();
  if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Участник удалён"));
  co_return true;
}

// Loads the contacts, offers those who are not members yet, sends the chosen slot ids and reports
// the outcome after reloading. The functions and the service are copied before the first wait and
// checked inside the try block, so a missing one is reported as an error.
QCoro::Task<void> ChatInfoScreenState::addMembers() {
  QPointer<ChatInfoScreenState> self(this);
  if (!isGroup() || !canManage()) co_return;
  auto loadContacts = _ports.loadContactsForUi;
  auto pick = _ports.pickMembers;
  QPointer<ChatService> chatService(_ports.chat);
  const int64_t chatId = _args.chatId;
  try {
    if (!loadContacts || !pick || !chatService) throw AppException(QStringLiteral("add members unavailable"));
    auto loading = loadContacts();
    const std::vector<Json> contacts = co_await loading;
    if (!self || !self->_alive()) co_return;
    // Slot ids are compared trimmed and in upper case, so "ab12" in the contacts matches the
    // member "AB12" and is not offered again.
    QSet<QString> present;
    for (const Json& member : self->_members) {
      const QString slot = slotOf(member).toUpper();
      if (!slot.isEmpty()) present.insert(slot);
    }
    std::vector<Json> candidates;
    for (const Json& contact : contacts) {
      QString slot = textOf(field(contact, "slot_id")).value_or(QString()).trimmed().toUpper();
      // A contact without a slot id is compared by its "id" instead. If that is blank as well, the
      // contact is not offered.
      if (slot.isEmpty()) slot = textOf(field(contact, "id")).value_or(QString()).trimmed().toUpper();
      if (!slot.isEmpty() && !present.contains(slot)) candidates.push_back(contact);
    }
    auto picking = pick(std::move(candidates));
    const std::optional<std::vector<QString>> chosen = co_await picking;
    // A dismissed picker and an empty choice are treated alike: no request and no message.
    if (!self || !self->_alive() || !chosen || chosen->empty()) co_return;
    QStringList slots;
    for (const QString& slot : *chosen) slots << slot;
    if (!chatService) throw AppException(QStringLiteral("chat service missing"));
    auto adding = chatService->addChatMembers(chatId, slots);
    const Json answer = co_await adding;
    if (!self || !self->_alive()) co_return;
    // A missing field or one that is not a list gives an empty result, and entries that are not
    // usable numbers are skipped. The reference points into `answer`, which therefore has to live
    // as long as the lambda is used.
    const auto ids = [&](const char* key) {
      std::vector<int64_t> out;
      if (const Json& list = field(answer, key); list.is_array()) {
        for (const Json& v : list) {
          if (const auto id = safeInt(v)) out.push_back(*id);
        }
      }
      return out;
    };
    const std::vector<int64_t> added = ids("added_user_ids");
    const std::vector<int64_t> already = ids("already_member_ids");
    int unresolved = 0;
    if (const Json& list = field(answer, "unresolved_slot_ids"); list.is_array()) {
      // Blank entries do not count as unresolved, so a list of empty strings alone does not change
      // the message.
      for (const Json& v : list) unresolved += textOf(v).value_or(QString()).trimmed().isEmpty() ? 0 : 1;
    }
    // Waited for here, unlike in removeMember(), so the message appears after the reload has
    // finished.
    auto reload = self->loadData(true);
    co_await reload;
    if (!self) co_return;
    self->_notifyChanged();
    if (!self || !self->_alive()) co_return;
    // One added member is enough for the success message. With two added and one unresolved it
    // reports 2 and does not mention the third. If none was added, the text depends on whether
    // some were members already or could not be resolved.
    if (!added.empty())
      AppNotificationService::success(QStringLiteral("Участники добавлены: ") + QString::number(added.size()));
    else if (!already.empty() || unresolved > 0)
      AppNotificationService::info(QStringLiteral("Новых участников добавить не удалось"));
    else
      AppNotificationService::info(QStringLiteral("Изменений не произошло"));
  } catch (...) {
    if (self && self->_alive())
      AppNotificationService::error(QStringLiteral("Не удалось добавить участников: ") +
                                    membersErrorText(std::current_exception()));
  }
}

}  // namespace tamrix
