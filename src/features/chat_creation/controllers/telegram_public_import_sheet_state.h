#pragma once

#include "features/chat_creation/data/chat_creation_service.h"
#include "models/telegram_channel_candidate.h"
#include "models/telegram_public_import_result.h"
#include "utils/telegram_link_resolver.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class RecentSearchHistory;

// The public Telegram channel import without its widgets: the link field classified as it
// changes and looked up 450 ms after the last change, the candidates with the chosen one filling
// title and description (a repeated lookup keeps what the user edited), the number of posts, and
// "Добавить" asking the owner for the import.
class TelegramPublicImportSheetState : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kResolveDelay{450};
  static constexpr int kImportLimits[] = {10, 20, 30, 50};

  using ImportRequest = ChannelImportRequest;
  struct Operations {
    std::function<QCoro::Task<std::vector<TelegramChannelCandidate>>(QString query)> onResolve;
    std::function<QCoro::Task<TelegramPublicImportResult>(ImportRequest request)> onImport;
  };

  TelegramPublicImportSheetState(Operations operations, Clock& clock, RecentSearchHistory* history,
                                 std::optional<QString> initialQuery = std::nullopt, QObject* parent = nullptr);

  // Once the sheet is first shown: a pre-filled link is looked up 450 ms later.
  void shown();

  const QString& linkText() const { return _link; }
  void setLinkText(const QString& text);
  // The search button: looks the field's trimmed text up at once.
  QCoro::Task<void> resolveNow();
  const QString& titleText() const { return _title; }
  void setTitleText(const QString& text);
  const QString& descriptionText() const { return _description; }
  void setDescriptionText(const QString& text);
  int importLimit() const { return _importLimit; }
  void setImportLimit(int limit);

  const std::vector<TelegramChannelCandidate>& candidates() const { return _candidates; }
  const std::optional<TelegramChannelCandidate>& selectedCandidate() const { return _selected; }
  // A row of the candidate list: it replaces title and description.
  void chooseCandidate(const TelegramChannelCandidate& candidate) { _applyCandidate(candidate, true); }
  const std::optional<TelegramLinkParseResult>& linkParse() const { return _linkParse; }
  // The invite panel: its heading, or none when it is not shown.
  std::optional<QString> invitePanelHeading() const;
  const std::optional<QString>& message() const { return _message; }
  bool isResolving() const { return _isResolving; }
  bool isSubmitting() const { return _isSubmitting; }
  bool canSubmit() const { return _selected.has_value() && !_isSubmitting && !_isResolving; }
  bool resolveArmed() const;

  QStringList recentValues(const char* key) const;
  QCoro::Task<void> submit();
  void cancel();
  bool isClosed() const { return _closed; }

Q_SIGNALS:
  void changed();
  void finished(std::optional<TelegramPublicImportResult> result);

private:
  void _scheduleResolve();
  static QCoro::Task<void> _resolveCandidates(QPointer<TelegramPublicImportSheetState> self, QString query,
                                              QString derivedFrom);
  void _applyCandidate(const TelegramChannelCandidate& candidate, bool force);

  Operations _operations;
  Clock& _clock;
  RecentSearchHistory* _history;
  ClockTimer* _resolveTimer;
  QString _pendingQuery;
  QString _pendingFrom;
  QString _link;
  QString _title;
  QString _description;
  int _importLimit = 20;
  bool _isResolving = false;
  bool _isSubmitting = false;
  bool _titleEdited = false;
  bool _descriptionEdited = false;
  bool _applyingCandidate = false;
  QString _lastResolvedQuery;
  std::optional<QString> _message;
  std::vector<TelegramChannelCandidate> _candidates;
  std::optional<TelegramChannelCandidate> _selected;
  std::optional<TelegramLinkParseResult> _linkParse;
  bool _closed = false;
};

}  // namespace tamrix
