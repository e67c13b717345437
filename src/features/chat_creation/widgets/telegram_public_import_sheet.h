#pragma once

#include "features/chat_creation/controllers/telegram_public_import_sheet_state.h"

#include <QWidget>

class QComboBox;
class QVBoxLayout;

namespace tamrix {

class Clock;
class GlassBottomSheet;
class GlassCard;
class GlassText;
class GlassTextField;
class HeaderIconAction;
class RecentInputHistoryService;
class SheetActionFooter;

// "Telegram канал": a channel link or name looked up as it is typed, what was found (a preview and,
// for several channels, a choice), the title and description the chat gets, how many posts to
// import, and "Добавить". Finishes with the import's result, or with nothing when cancelled.
class TelegramPublicImportSheet : public QWidget {
  Q_OBJECT
public:
  TelegramPublicImportSheet(TelegramPublicImportSheetState::Operations operations, Clock& clock,
                            RecentInputHistoryService* history, std::optional<QString> initialQuery = std::nullopt,
                            QWidget* parent = nullptr);

  TelegramPublicImportSheetState& state() { return _state; }
  GlassTextField* linkField() const { return _link; }
  GlassTextField* titleField() const { return _title; }
  SheetActionFooter* footer() const { return _footer; }
  // The rows of the candidate choice, in the order received.
  const std::vector<GlassCard*>& candidateRows() const { return _candidateRows; }

Q_SIGNALS:
  void finished(std::optional<TelegramPublicImportResult> result);

protected:
  void showEvent(QShowEvent* event) override;

private:
  void _sync();
  void _rebuildCandidates();

  TelegramPublicImportSheetState _state;
  GlassTextField* _link;
  HeaderIconAction* _searchButton;
  GlassCard* _invitePanel;
  GlassText* _inviteHeading;
  GlassCard* _preview;
  GlassText* _previewTitle;
  GlassText* _previewUsername;
  GlassText* _previewSummary;
  GlassText* _candidatesHeading;
  QWidget* _candidatesBox;
  QVBoxLayout* _candidatesColumn;
  std::vector<GlassCard*> _candidateRows;
  GlassTextField* _title;
  GlassTextField* _description;
  QComboBox* _limit;
  GlassText* _message;
  SheetActionFooter* _footer;
  GlassBottomSheet* _sheet;
  bool _shownOnce = false;
  std::vector<TelegramChannelCandidate> _rowsFor;
  std::optional<QString> _rowsSelected;
};

}  // namespace tamrix
