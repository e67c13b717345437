// The open conversation's in-chat search and the jump to a message.
#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"

#include <algorithm>

namespace tamrix {

// Leaves the chosen date range and the sequence number alone; closeSearch is where the range is
// cleared and running searches are cut off.
void ChatConversationScreenState::openSearch() {
  _setStateSafe([this] {
    _isSearchMode = true;
    _appliedQuery.clear();
    _searchResults.clear();
    _isSearching = false;
  });
}

// The pending timer is stopped first, so a query still waiting out its debounce is never sent once
// search mode has ended.
void ChatConversationScreenState::closeSearch() {
  if (_searchDebounceTimer) {
    _searchDebounceTimer->stop();
    _searchDebounceTimer->deleteLater();
    _searchDebounceTimer = nullptr;
  }
  // A search already awaiting its answer holds the older number, so _search drops that answer when
  // it arrives.
  ++_searchSequence;
  _setStateSafe([this] {
    _isSearchMode = false;
    _appliedQuery.clear();
    _searchResults.clear();
    _searchDateRange.reset();
    _isSearching = false;
  });
}

void ChatConversationScreenState::onSearchChanged(const QString& text) {
  if (_searchDebounceTimer) {
    _searchDebounceTimer->stop();
    _searchDebounceTimer->deleteLater();
    _searchDebounceTimer = nullptr;
  }
  // Length is measured after trimming: " a " counts as one character and takes the short path
  // below, which empties the list without starting a search.
  const QString q = text.trimmed();
  if (q.size() >= 2) {
    // The number is taken at the keystroke and travels with the query. If "ab" got 1 and "abc"
    // then got 2, a late answer to "ab" finds 2 != 1 and is discarded, so results never replace
    // those of a newer search.
    const int sequence = ++_searchSequence;
    _setStateSafe([this, q] {
      _appliedQuery = q;
      _searchResults.clear();
      // Set before the debounce runs out, so the emptied list is not taken for a finished search
      // with no matches.
      _isSearching = true;
    });
    _arm(_searchDebounceTimer, kSearchDebounce, [this, q, sequence] { _search(this, q, sequence); });
    return;
  }
  _setStateSafe([this, q] {
    _appliedQuery = q;
    _searchResults.clear();
    _isSearching = false;
  });
}

// Query and number are passed by value and the state through a QPointer, because the coroutine may
// resume after the state object is gone.
QCoro::Task<void> ChatConversationScreenState::_search(QPointer<ChatConversationScreenState> self, QString query,
                                                       int sequence) {
  if (!self || self->_isDisposed || !self->_isSearchMode) co_return;
  self->_setStateSafe([raw = self.data()] { raw->_isSearching = true; });
  QPointer<ChatController> controller(&self->_controller);
  QList<Message> found;
  if (controller) {
    auto searching = controller->searchMessages(query);
    found = co_await searching;
  }
  // Everything tested before the wait may have changed during it, so the pointer comes first, then
  // disposal, then whether a newer search or closeSearch has moved the number on.
  if (!self || self->_isDisposed || self->_searchSequence != sequence) co_return;
  self->_setStateSafe([raw = self.data(), query, found] {
    if (raw->_isSearchMode) {
      raw->_searchResults = found;
      raw->_appliedQuery = query;
    }
    raw->_isSearching = false;
  });
}

// The range filters on reading and _searchResults stays whole, so changing or clearing the range
// needs no new search. Both end days are included, in local time.
QList<Message> ChatConversationScreenState::visibleSearchResults() const {
  if (!_searchDateRange) return _searchResults;
  const QDateTime from(_searchDateRange->first, QTime(0, 0), Qt::LocalTime);
  const QDateTime to(_searchDateRange->last, QTime(23, 59, 59), Qt::LocalTime);
  QList<Message> out;
  for (const Message& m : _searchResults) {
    const QDateTime at = m.timestamp.toLocalTime();
    if (at >= from && at <= to) out.append(m);
  }
  return out;
}

ChatConversationScreenState::SearchDateRange ChatConversationScreenState::initialSearchDateRange() const {
  if (_searchDateRange) return *_searchDateRange;
  // With no range chosen yet, the last seven days are offered (604,800 seconds): noon on 15 March
  // gives 8 to 15 March.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toLocalTime();
  return SearchDateRange{now.addSecs(-604'800).date(), now.date()};
}

void ChatConversationScreenState::applySearchDateRange(std::optional<SearchDateRange> range) {
  _setStateSafe([this, range] { _searchDateRange = range; });
}

QString ChatConversationScreenState::searchResultTime(const QDateTime& timestamp) {
  const QDateTime local = timestamp.toLocalTime();
  return QStringLiteral("%1.%2 %3:%4")
      .arg(local.date().day())
      .arg(local.date().month())
      .arg(local.time().hour())
      .arg(local.time().minute());
}

// The key is the trimmed uuid when there is one, else the decimal id; _locate accepts either form.
QString ChatConversationScreenState::searchResultTarget(const Message& message) {
  if (message.uuid && !message.uuid->trimmed().isEmpty()) return message.uuid->trimmed();
  return QString::number(message.id);
}

void ChatConversationScreenState::openSearchResult(const Message& message) {
  // Taken before closeSearch, which empties _searchResults: message may refer to an element of
  // that very list.
  const QString target = searchResultTarget(message);
  closeSearch();
  highlightMessage(target);
}

void ChatConversationScreenState::highlightMessage(const QString& target) {
  if (_isDisposed) return;
  _setStateSafe([this, target] { _highlightedMessageKey = target; });
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    // The timer is inside its own signal here, so it is released through the event loop instead of
    // being deleted on the spot.
    timer->deleteLater();
    if (_isDisposed) return;
    _setStateSafe([this] { _highlightedMessageKey.reset(); });
  });
  timer->start(kJumpHighlight);
  QPointer<ChatConversationScreenState> self(this);
  FrameScheduler::instance().addPostFrameCallback([self, target] {
    if (self && !self->_isDisposed) _locate(self, target, 0);
  });
}

QCoro::Task<void> ChatConversationScreenState::locateAndScroll(QString target, int attempt) {
  return _locate(QPointer<ChatConversationScreenState>(this), std::move(target), attempt);
}

// Looks for the target among the loaded messages; when it cannot scroll yet, it loads another
// page, pauses and calls itself with the next attempt number.
QCoro::Task<void> ChatConversationScreenState::_locate(QPointer<ChatConversationScreenState> self, QString target,
                                                       int attempt) {
  if (!self || self->_isDisposed) co_return;
  const auto messages = self->_controller.timeline().messages();
  int index = -1;
  for (int k = 0; k < messages.size(); ++k) {
    const Message& m = messages.at(k);
    if (m.uuid == target || QString::number(m.id) == target) {
      index = k;
      break;
    }
  }
  if (index >= 0 && self->_lastMaxExtent) {
    // Offset 0 is the end of the last message, so the rows after the target are counted, then half
    // the spare viewport is taken off to centre it. With 100 messages, index 89, rows of 80 and a
    // viewport of 600, that is 10 * 80 - 520 / 2 = 540. Near the end the result turns negative and
    // is clamped to 0.
    const double estimate =
        (messages.size() - index - 1) * kReplyRowEstimate - (self->_viewportExtent - kReplyRowEstimate) / 2;
    Q_EMIT self->scrollToRequested(std::clamp(estimate, 0.0, std::max(0.0, *self->_lastMaxExtent)), kJumpDuration);
    co_return;
  }
  // Bounds the recursion: a target that is never found stops the paging after kJumpPageAttempts
  // loads when counting starts at 0.
  if (attempt >= kJumpPageAttempts) co_return;
  QPointer<ChatController> controller(&self->_controller);
  if (!controller) co_return;
  auto loading = controller->loadMoreMessages();
  co_await loading;
  if (!self || self->_isDisposed) co_return;
  auto pausing = self->_clock.sleep(kJumpPageDelay);
  co_await pausing;
  if (!self || self->_isDisposed) co_return;
  auto next = _locate(self, target, attempt + 1);
  co_await next;
}

}  // namespace tamrix
