#pragma once

#include "features/notes/controllers/notes_chat_picker_rules.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tamrix {

class ChatListLoader;
class ChatPickerCache;
class GlassBottomSheet;
class GlassTextField;
class TaskLoadingSpinner;

// "Переслать в чат": the account's chats but the notes chat, from the picker cache of the active
// slot (fresh for 35 s), searchable in any letter case, as glass tiles under a faint light sweep
// that runs only while the sheet is shown; "Отмена" closes it without a chat.
class NotesChatPickerDialog : public QWidget {
  Q_OBJECT
public:
  struct Ports {
    ChatPickerCache* cache = nullptr;
    const ChatListLoader* chats = nullptr;
    QString slot;
    int64_t notesChatId = 0;
    NotesChatPickerRules::Viewer viewer;
    std::function<void(int64_t)> preload;
  };

  explicit NotesChatPickerDialog(Ports ports, QWidget* parent = nullptr);

  GlassBottomSheet* sheet() const { return _sheet; }
  GlassTextField* search() const { return _search; }
  bool isLoading() const { return _loading; }
  const std::vector<NotesChatPickerRules::Tile>& shown() const { return _shown; }
  QLabel* noneLabel() const { return _none; }
  bool isSweeping() const { return _sweep.state() == QAbstractAnimation::Running; }
  // Presses the tile of `index`.
  void choose(int index);

  // Opens the sheet over `window`; the chosen chat, none when cancelled.
  static QCoro::Task<std::optional<int64_t>> ask(QWidget* window, Ports ports);

Q_SIGNALS:
  void chosen(int64_t chatId);
  void cancelled();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  static QCoro::Task<void> _load(QPointer<NotesChatPickerDialog> self);
  void _rebuild();

  Ports _ports;
  QList<Json> _chats;
  bool _loading = true;
  std::vector<NotesChatPickerRules::Tile> _shown;
  GlassTextField* _search;
  QWidget* _list;
  QVBoxLayout* _listLayout;
  TaskLoadingSpinner* _spinner;
  QLabel* _none;
  GlassBottomSheet* _sheet;
  QVariantAnimation _sweep;
};

}  // namespace tamrix
