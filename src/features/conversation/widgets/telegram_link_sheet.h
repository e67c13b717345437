#pragma once

#include "features/conversation/message_rules/message_link_tap_rules.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class GlassOverlay;

// The actions of a Telegram link tapped in a message, as a glass panel 16 px above the window's
// bottom and sides over the modal barrier: one row an entry (icon, title, subtitle of at most
// two lines), then "Отмена". A row closes the sheet with its entry; "Отмена", a tap outside and
// Escape close it with none.
class TelegramLinkSheet : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSideMargin = 16;
  static constexpr double kBarrierAlpha = 0.56;

  TelegramLinkSheet(const QList<TelegramSheetEntry>& entries, std::function<void(int entry)> onEntry,
                    std::function<void()> onCancel, QWidget* parent = nullptr);

  // The rows, top to bottom, and the cancel button.
  const QList<QWidget*>& rows() const { return _rows; }
  QWidget* cancelButton() const { return _cancel; }

  // Opens the sheet over `window`; the overlay closes with the entry's index, or none.
  static GlassOverlay* open(QWidget* window, const QList<TelegramSheetEntry>& entries);
  static QCoro::Task<std::optional<TelegramSheetEntry>> pick(QPointer<QWidget> window,
                                                             QList<TelegramSheetEntry> entries);

private:
  QList<QWidget*> _rows;
  QWidget* _cancel = nullptr;
};

}  // namespace tamrix
