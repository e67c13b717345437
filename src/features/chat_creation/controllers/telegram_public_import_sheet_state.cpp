/*
 * Turns a typed Telegram link or name into channel candidates and imports the selected one. An
 * accepted edit is parsed at once and, unless it is empty, an invite or an unsupported link, arms
 * a single-shot timer for the lookup. A lookup's answer is kept only if the field still holds the
 * text it came from. The selected candidate fills the title and description, and `submit` sends
 * those as overrides only where they differ from the candidate's own.
 */
#include "features/chat_creation/controllers/telegram_public_import_sheet_state.h"

#include "core/clock.h"
#include "features/chat_creation/controllers/sheet_error_text.h"
#include "logging/logger.h"
#include "services/search/recent_search_history.h"

#include <QPointer>

namespace tamrix {
namespace {

const QString kInviteMessage = QStringLiteral(
    "Invite/private ссылки пока не резолвятся автоматически. Можно скопировать ссылку или сохранить её для ручной "
    "обработки.");
const QString kUnsupportedMessage = QStringLiteral(
    "Ссылка Telegram распознана, но не сводится к публичному каналу. Её можно скопировать или попробовать обработать "
    "вручную.");

// The kind alone does not decide: the text must also have been recognised as a Telegram link.
bool isUnsupportedTelegram(const TelegramLinkParseResult& parse) {
  return parse.isTelegramLink && parse.kind == TelegramLinkKind::unsupportedButCopyable;
}

}  // namespace

TelegramPublicImportSheetState::TelegramPublicImportSheetState(Operations operations, Clock& clock,
                                                               RecentSearchHistory* history,
                                                               std::optional<QString> initialQuery, QObject* parent)
    : QObject(parent),
      _operations(std::move(operations)),
      _clock(clock),
      _history(history),
      _resolveTimer(clock.createTimer(this)) {
  _resolveTimer->setSingleShot(true);
  // Reads the pending pair when the timer fires, so it looks up what `_scheduleResolve` stored
  // last.
  QObject::connect(_resolveTimer, &ClockTimer::timeout, this, [this] {
    _resolveCandidates(QPointer<TelegramPublicImportSheetState>(this), _pendingQuery, _pendingFrom);
  });
  // The initial link is only parsed here, which makes `invitePanelHeading` right from the start.
  // Its lookup waits for `shown`.
  const QString initial = initialQuery.value_or(QString()).trimmed();
  if (!initial.isEmpty()) {
    _link = initial;
    _linkParse = TelegramLinkResolver::parse(initial);
  }
}

void TelegramPublicImportSheetState::shown() {
  if (!_closed && !_link.trimmed().isEmpty()) _scheduleResolve();
}

void TelegramPublicImportSheetState::setLinkText(const QString& text) {
  if (_isSubmitting || _closed) return;
  _link = text;
  _scheduleResolve();
}

bool TelegramPublicImportSheetState::resolveArmed() const { return _resolveTimer->isActive(); }

void TelegramPublicImportSheetState::_scheduleResolve() {
  // Stopped before anything else, so the early returns below leave no lookup armed for older text.
  _resolveTimer->stop();
  const QString trimmed = _link.trimmed();
  const TelegramLinkParseResult parse = TelegramLinkResolver::parse(trimmed);
  if (trimmed.isEmpty()) {
    _isResolving = false;
    _message.reset();
    _candidates.clear();
    _selected.reset();
    _linkParse.reset();
    Q_EMIT changed();
    return;
  }
  _linkParse = parse;
  if (parse.kind == TelegramLinkKind::inviteLink || isUnsupportedTelegram(parse)) {
    _isResolving = false;
    // Results of an earlier link are dropped, or they would stay on offer beside a link they do
    // not belong to.
    _candidates.clear();
    _selected.reset();
    _message = parse.kind == TelegramLinkKind::inviteLink ? kInviteMessage : kUnsupportedMessage;
    Q_EMIT changed();
    return;
  }
  Q_EMIT changed();
  // Two texts are kept: what to look up, and the field text it was derived from. The first is the
  // parsed query when the link names a public channel, else the trimmed text itself; the second
  // later tells whether the answer is stale.
  _pendingQuery = parse.canResolvePublicChannel() ? *parse.query : trimmed;
  _pendingFrom = trimmed;
  _resolveTimer->start(kResolveDelay);
}

// Looks up the current text without the delay. Stopping the timer keeps the delayed lookup from
// following with the same text, and the trimmed text serves as both query and origin.
QCoro::Task<void> TelegramPublicImportSheetState::resolveNow() {
  const QString trimmed = _link.trimmed();
  _resolveTimer->stop();
  auto resolving = _resolveCandidates(QPointer<TelegramPublicImportSheetState>(this), trimmed, trimmed);
  co_await resolving;
}

// Works through `self` because the object may be destroyed during the wait. The strings are taken
// by value, so they outlive the caller's.
QCoro::Task<void> TelegramPublicImportSheetState::_resolveCandidates(QPointer<TelegramPublicImportSheetState> self,
                                                                     QString query, QString derivedFrom) {
  if (!self || self->_closed) co_return;
  query = query.trimmed();
  if (query.isEmpty()) co_return;
  // Read before `_lastResolvedQuery` is overwritten below; the comparison decides whether the
  // candidate's texts are forced in.
  const QString previousQuery = self->_lastResolvedQuery;
  self->_isResolving = true;
  self->_message.reset();
  Q_EMIT self->changed();
  std::exception_ptr failure;
  std::vector<TelegramChannelCandidate> answer;
  try {
    if (!self->_operations.onResolve) throw std::runtime_error("no lookup");
    auto resolving = self->_operations.onResolve(query);
    answer = co_await resolving;
  } catch (...) {
    failure = std::current_exception();
  }
  // A newer change of the field scheduled its own lookup: this answer is stale.
  if (!self || self->_closed || self->_link.trimmed() != derivedFrom) co_return;
  if (failure) {
    // `_lastResolvedQuery` is left alone on failure, so going back to the last query that was
    // answered does not force the texts.
    self->_isResolving = false;
    self->_candidates.clear();
    self->_selected.reset();
    self->_message = sheetErrorText(failure);
    Q_EMIT self->changed();
    co_return;
  }
  // An earlier choice survives if the new answer has the same `sourceRef`, and the new copy of it
  // is taken. Otherwise the first candidate is chosen, and an empty answer leaves no selection.
  std::optional<TelegramChannelCandidate> chosen;
  if (self->_selected)
    for (const TelegramChannelCandidate& candidate : answer)
      if (candidate.sourceRef == self->_selected->sourceRef) chosen = candidate;
  if (!chosen && !answer.empty()) chosen = answer.front();
  self->_lastResolvedQuery = query;
  self->_candidates = std::move(answer);
  self->_selected = chosen;
  self->_isResolving = false;
  if (self->_candidates.empty()) self->_message = QStringLiteral("Канал не найден или Telegram не вернул данные.");
  // A query other than the last answered one replaces even edited texts: after "news", an answer
  // for "sport" overwrites a title typed for "news", while a repeated "news" keeps it.
  if (chosen) self->_applyCandidate(*chosen, query != previousQuery);
  Q_EMIT self->changed();
}

// Without `force`, a field the user edited is kept unless it is blank. Filling a field clears its
// edited mark, so the next candidate may fill it again.
void TelegramPublicImportSheetState::_applyCandidate(const TelegramChannelCandidate& candidate, bool force) {
  _selected = candidate;
  _applyingCandidate = true;
  if (force || !_titleEdited || _title.trimmed().isEmpty()) {
    _title = candidate.title;
    _titleEdited = false;
  }
  if (force || !_descriptionEdited || _description.trimmed().isEmpty()) {
    _description = candidate.description.value_or(QString()).trimmed();
    _descriptionEdited = false;
  }
  _applyingCandidate = false;
  Q_EMIT changed();
}

void TelegramPublicImportSheetState::setTitleText(const QString& text) {
  // Setting the same text again is ignored, so a view that echoes a filled-in title does not mark
  // it as edited.
  if (_isSubmitting || _closed || text == _title) return;
  _title = text;
  if (!_applyingCandidate) _titleEdited = true;
}

void TelegramPublicImportSheetState::setDescriptionText(const QString& text) {
  if (_isSubmitting || _closed || text == _description) return;
  _description = text;
  if (!_applyingCandidate) _descriptionEdited = true;
}

// A limit that is not in `kImportLimits` is ignored and the previous one stays.
void TelegramPublicImportSheetState::setImportLimit(int limit) {
  if (_isSubmitting || _closed) return;
  for (int allowed : kImportLimits)
    if (allowed == limit) {
      _importLimit = limit;
      Q_EMIT changed();
    }
}

std::optional<QString> TelegramPublicImportSheetState::invitePanelHeading() const {
  if (!_linkParse) return std::nullopt;
  if (_linkParse->kind == TelegramLinkKind::inviteLink) return QStringLiteral("Invite/private ссылка");
  if (isUnsupportedTelegram(*_linkParse)) return QStringLiteral("Неполностью поддерживаемая ссылка");
  return std::nullopt;
}

QStringList TelegramPublicImportSheetState::recentValues(const char* key) const {
  return _history ? _history->entries(QString::fromLatin1(key)) : QStringList();
}

QCoro::Task<void> TelegramPublicImportSheetState::submit() {
  if (!canSubmit() || _closed) co_return;
  QPointer<TelegramPublicImportSheetState> self(this);
  _isSubmitting = true;
  _message.reset();
  Q_EMIT changed();
  ImportRequest request;
  // The candidate is copied, so a lookup that ends during the import cannot change the request.
  request.candidate = *_selected;
  const QString title = _title.trimmed();
  // For a candidate titled "News", a field with " News " sends no override and "News 2" sends
  // "News 2". A blank field sends none either.
  if (!title.isEmpty() && title != request.candidate.title) request.titleOverride = title;
  const QString description = _description.trimmed();
  // The candidate's description is trimmed for the comparison because `_applyCandidate` filled the
  // field with the trimmed form; otherwise outer blanks alone would count as an edit.
  if (!description.isEmpty() && description != request.candidate.description.value_or(QString()).trimmed())
    request.descriptionOverride = description;
  request.limit = _importLimit;
  std::exception_ptr failure;
  TelegramPublicImportResult result;
  try {
    if (!_operations.onImport) throw std::runtime_error("no import");
    auto importing = _operations.onImport(request);
    result = co_await importing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || _closed) co_return;
  if (failure) {
    _isSubmitting = false;
    _message = sheetErrorText(failure);
    Q_EMIT changed();
    co_return;
  }
  // The channel chat exists now: a failed history write must not keep the sheet open, or a second
  // "Добавить" would import it again.
  try {
    if (_history) {
      // The history gets the texts untrimmed, and a blank description is not stored.
      _history->remember(QStringLiteral("telegram_link"), _link);
      _history->remember(QStringLiteral("telegram_title"), _title);
      if (!_description.trimmed().isEmpty()) _history->remember(QStringLiteral("telegram_description"), _description);
    }
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ Telegram import not kept in the input history: ") +
                            sheetErrorText(std::current_exception()));
  }
  // Closed before the signal, so a `cancel` called from a slot does nothing; lookups still waiting
  // see `_closed` and drop their answers.
  _closed = true;
  _resolveTimer->stop();
  Q_EMIT finished(result);
}

void TelegramPublicImportSheetState::cancel() {
  if (_closed) return;
  _closed = true;
  // A lookup that is still only armed must not start once the sheet is closed.
  _resolveTimer->stop();
  Q_EMIT finished(std::nullopt);
}

}  // namespace tamrix
