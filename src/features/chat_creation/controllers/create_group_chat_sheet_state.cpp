/*
 * Collects a group's title and members, has the owner create the group and reports it through
 * `finished`. The chosen ids travel in two forms: normalised slot ids, and the numeric user ids
 * found for them in the loaded contacts. Title and selection are locked while a submit runs, and a
 * failure unlocks them for another try.
 */
#include "features/chat_creation/controllers/create_group_chat_sheet_state.h"

#include "features/chat_creation/controllers/sheet_error_text.h"
#include "logging/logger.h"
#include "services/search/recent_search_history.h"
#include "utils/map_readers.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tamrix {
namespace {

// Takes a JSON integer or text that holds one: 42 and " 42 " both give 42, while zero, negatives
// and text that does not parse give none.
std::optional<int64_t> positiveId(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    const int64_t id = value->get<int64_t>();
    return id > 0 ? std::optional<int64_t>(id) : std::nullopt;
  }
  bool ok = false;
  const qlonglong id = mapread::textOr(value).trimmed().toLongLong(&ok);
  return ok && id > 0 ? std::optional<int64_t>(id) : std::nullopt;
}

// The first occurrence keeps its place and blanks are dropped: " ab1 ", "AB1", "" becomes just
// "AB1".
QStringList normalisedIds(const QStringList& ids) {
  QStringList result;
  for (const QString& id : ids) {
    const QString normal = id.trimmed().toUpper();
    if (!normal.isEmpty() && !result.contains(normal)) result << normal;
  }
  return result;
}

}  // namespace

CreateGroupChatSheetState::CreateGroupChatSheetState(Operations operations, RecentSearchHistory* history,
                                                     QObject* parent)
    : QObject(parent),
      _operations(std::move(operations)),
      _history(history),
      _contacts(_operations.loadContacts, _operations.syncContacts) {
  QObject::connect(&_contacts, &SheetContactsLoad::changed, this, &CreateGroupChatSheetState::changed);
}

void CreateGroupChatSheetState::start() { loadContacts(); }

void CreateGroupChatSheetState::setTitleText(QString text) {
  if (_isSubmitting || _closed || text == _title) return;
  _title = std::move(text);
  Q_EMIT changed();
}

QStringList CreateGroupChatSheetState::recentTitles() const {
  return _history ? _history->entries(QString::fromLatin1(kTitleHistoryKey)) : QStringList();
}

void CreateGroupChatSheetState::setSelectedIds(QStringList ids) {
  if (_isSubmitting || _closed) return;
  _selectedIds = std::move(ids);
  Q_EMIT changed();
}

// Walks the contacts, not the ids. A chosen id with no matching contact, or whose contact has no
// positive user id, adds nothing, so the result can be shorter than `slotIds` and must not be
// paired with it by index.
std::vector<int64_t> CreateGroupChatSheetState::resolveSelectedUserIds(const QStringList& slotIds) const {
  const QStringList wanted = normalisedIds(slotIds);
  std::vector<int64_t> ids;
  for (const Json& map : _contacts.contacts()) {
    // `id` is consulted only when `slot_id` is not present; the text is then normalised just as
    // `wanted` was, or the two would not compare equal.
    const Json* slot = mapread::present(map, "slot_id");
    if (!slot) slot = mapread::present(map, "id");
    if (!slot || !wanted.contains(mapread::textOr(slot).trimmed().toUpper())) continue;
    const Json* user = mapread::present(map, "user_id");
    if (!user) user = mapread::present(map, "linked_user_id");
    const std::optional<int64_t> id = positiveId(user);
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  return ids;
}

CreateGroupChatSelection CreateGroupChatSheetState::selection() const {
  CreateGroupChatSelection chosen;
  chosen.memberSlotIds = normalisedIds(_selectedIds);
  chosen.memberIds = resolveSelectedUserIds(chosen.memberSlotIds);
  return chosen;
}

QCoro::Task<void> CreateGroupChatSheetState::submit() {
  if (!canSubmit() || _closed) co_return;
  QPointer<CreateGroupChatSheetState> self(this);
  _isSubmitting = true;
  _submitError.reset();
  Q_EMIT changed();
  // The history gets the text as typed, the group the trimmed title.
  const QString typed = _title;
  const QString title = typed.trimmed();
  // Fixed before the wait, so a contacts reload that ends meanwhile cannot change the members
  // sent.
  const CreateGroupChatSelection chosen = selection();
  std::exception_ptr failure;
  int64_t chatId = 0;
  try {
    if (!_operations.createGroupChat) throw std::runtime_error("no chat service");
    auto creating = _operations.createGroupChat(title, chosen);
    chatId = co_await creating;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || _closed) co_return;
  if (failure) {
    _isSubmitting = false;
    _submitError = sheetErrorText(failure);
    Q_EMIT changed();
    co_return;
  }
  // The group exists now: a failed history write must not keep the sheet open, or a second
  // "Создать" would make a second group.
  try {
    if (_history) _history->remember(QString::fromLatin1(kTitleHistoryKey), typed);
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ Group title not kept in the input history: ") +
                            sheetErrorText(std::current_exception()));
  }
  // Closed before the signal, so a slot that calls `cancel` in answer to `finished` does not cause
  // a second one.
  _closed = true;
  _contacts.close();
  Q_EMIT finished(CreateGroupChatResult{chatId, title});
}

void CreateGroupChatSheetState::cancel() {
  if (_closed) return;
  _closed = true;
  _contacts.close();
  Q_EMIT finished(std::nullopt);
}

}  // namespace tamrix
