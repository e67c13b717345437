#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/tab/chat_picker_cache.h"
#include "services/chat/chat_name_helper.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>

class QVariantAnimation;
class QVBoxLayout;

namespace tamrix {

class AvatarCacheService;
class ChatListLoader;
class GlassOverlay;

// The sheet in which the user picks one of his chats; it closes with that chat's id. The list is
// the shared `ChatPickerCache` of the signed-in account, loaded at once when not fresh, in the
// server's order (the open chat included), under a light band sweeping across every card.
class ChatPickerDialog : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSweepMs = 2600;
  static constexpr int kRowHeight = 60;
  static constexpr int kRowGap = 10;

  // Who is signed in: the rows' titles and avatars leave that user out.
  struct Viewer {
    std::optional<QString> slotId;
    std::optional<QString> userId;
  };

  ChatPickerDialog(const ChatListLoader* chats, AvatarCacheService& avatars, Viewer viewer,
                   ChatNameHelper::ContactsMap contacts, QHash<QString, QString> avatarMap,
                   ChatPickerCache& cache = ChatPickerCache::shared(), QWidget* parent = nullptr);
  ~ChatPickerDialog() override;

  // Starts filling the cache of the viewer's slot without waiting.
  static void warmupCache(const ChatListLoader* chats, const QString& slot,
                          ChatPickerCache& cache = ChatPickerCache::shared());
  // The sheet over `window`; the overlay closes with the id (a qint64) or none.
  static GlassOverlay* open(QWidget* window, ChatPickerDialog* picker);
  static QCoro::Task<std::optional<int64_t>> pick(QPointer<QWidget> window, ChatPickerDialog* picker);

  bool isLoading() const { return !_chats.has_value(); }
  const QList<Json>& chats() const;
  // The eased value of the sweep, 0..1 and back.
  double sweepValue() const;
  QVariantAnimation* sweep() const { return _sweep; }
  // Shown rows, for tests: the title and the avatar of each.
  QStringList rowTitles() const;

Q_SIGNALS:
  void chatPicked(qint64 chatId);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  static QCoro::Task<void> _load(QPointer<ChatPickerDialog> self, ChatPickerCache* cache, const ChatListLoader* source,
                                 QString slot);
  void _show(QList<Json> chats);

  AvatarCacheService& _avatars;
  Viewer _viewer;
  ChatNameHelper::ContactsMap _contacts;
  QHash<QString, QString> _avatarMap;
  std::optional<QList<Json>> _chats;
  QVariantAnimation* _sweep = nullptr;
  QVBoxLayout* _rows = nullptr;
  QWidget* _list = nullptr;
};

}  // namespace tamrix
