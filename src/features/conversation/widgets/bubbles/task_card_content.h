#pragma once

#include "features/conversation/widgets/bubbles/message_media_content.h"
#include "features/conversation/widgets/bubbles/task_card_layout.h"
#include "features/tasks/controllers/task_card_actions.h"
#include "services/media/media_image_loader.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

struct GlassStyle;

// The task cards of a conversation's text rows: a text message linked to a task is drawn as its
// card in place of the text, filling the bubble. Every other row goes to the conversation's media
// views it wraps. One card a message, made when its row is first laid out; its task comes from the
// store of the window's cards, and the card asks the list to measure its row again when the task arrives.
class TaskCardContent : public MessageMediaContent {
  Q_OBJECT
public:
  struct Services {
    // `ports.store` is required; the dialogs default to the glass ones over `host`'s window.
    TaskCardActions::Ports ports;
    // The bubble's forward of the card's message; none hides "Переслать".
    std::function<void(QString stableId)> forward;
    std::function<bool()> dark;  // the theme cards are measured and painted in
    // Where the assignees' avatars come from; none: the cards show their initials.
    std::optional<MediaImageLoader> pictures;
  };

  // Throws when `services.ports.store` is missing.
  TaskCardContent(MessageMediaContent* inner, Services services, QObject* parent = nullptr);
  ~TaskCardContent() override;

  // The widget menus and dialogs open over (the message list).
  void setHost(QWidget* host) { _host = host; }

  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) override;
  int layoutRevision(const QString& stableId) const override;
  void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) override;
  void setVisibleFractions(const QHash<QString, double>& fractions) override;
  bool tap(const QString& stableId, const QPointF& point) override;
  bool doubleTap(const QString& stableId, const QPointF& point) override;
  // Rows without a card are the inner media's: their long press, held picture and controls.
  bool takesLongPress(const QString& stableId, const QPointF& point) const override;
  void longPress(const QString& stableId, const QPointF& point) override;
  QImage heldPicture(const QString& stableId) const override;
  std::vector<Control> controls(const QString& stableId) const override;
  void activate(const QString& stableId, int index) override;

  // The card of a row, once laid out; none for rows that are no task card.
  TaskCardActions* card(const QString& stableId) const;
  const TaskCardGeometry* cardGeometry(const QString& stableId) const;
  // An assignee's avatar of a card once fetched (null before).
  QImage avatarPicture(const QString& stableId, const QString& url) const;
  // The menu last opened by a card's button (tests pick its entries).
  QMenu* openMenu() const { return _menu; }

private:
  struct Entry;
  Entry* _entryFor(const MessageBubbleRow& row);
  void _openMenu(const QString& stableId, const QPointF& at);
  TaskCardActions::Ports _portsFor();
  GlassStyle _style() const;
  void _fetchAvatars(const QString& stableId, Entry& entry);
  static QCoro::Task<void> _fetchAvatar(QPointer<TaskCardContent> self, QString stableId, QString url);

  QPointer<MessageMediaContent> _inner;
  Services _services;
  QPointer<QWidget> _host;
  QPointer<QMenu> _menu;
  QHash<QString, std::shared_ptr<Entry>> _entries;
};

}  // namespace tamrix
