#pragma once

#include "features/chat_info/controllers/chat_info_screen_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// The sheets and dialogs of the chat info screen over its window. Each `open…` shows at once and
// its overlay carries the answer (tests read it from the overlay); the `ask…` forms wait for it.
class ChatInfoSheets {
public:
  static constexpr double kSheetBarrier = 0.55;
  static constexpr double kDialogBarrier = 0.54;

  ChatInfoSheets() = delete;

  // "Отключить уведомления": the answer is the option's key ("15m" … "forever").
  static GlassOverlay* openMuteSheet(QWidget* window);
  static QCoro::Task<std::optional<QString>> askMuteOption(QPointer<QWidget> window);

  // The more menu: "pin", "archive", "clear" or "delete"; the pin row reads as `pinned` says.
  static GlassOverlay* openMoreMenu(QWidget* window, bool pinned);
  static QCoro::Task<std::optional<QString>> askMoreAction(QPointer<QWidget> window, bool pinned);

  // "Очистить историю?": the answer is the scope, "self" or "all".
  static GlassOverlay* openClearHistoryDialog(QWidget* window);
  static QCoro::Task<std::optional<QString>> askClearScope(QPointer<QWidget> window);

  // "Редактировать группу": the answer is the title and description, trimmed.
  static GlassOverlay* openEditDialog(QWidget* window, const QString& title, const QString& description);
  static QCoro::Task<std::optional<ChatInfoScreenState::GroupEdit>> askGroupEdit(QPointer<QWidget> window,
                                                                                 QString title, QString description);

  // The group photo's sheet: "set", and "remove" only while the group has a photo.
  static GlassOverlay* openPhotoActions(QWidget* window, bool hasPhoto);
  static QCoro::Task<std::optional<QString>> askPhotoAction(QPointer<QWidget> window, bool hasPhoto);

  // The gallery's loader: a spinner that no tap dismisses; closed by whoever opened it.
  static GlassOverlay* openLoader(QWidget* window);

  // A string answer of an overlay; none when it was dismissed.
  static QCoro::Task<std::optional<QString>> textAnswer(QPointer<GlassOverlay> overlay);
};

}  // namespace tamrix
