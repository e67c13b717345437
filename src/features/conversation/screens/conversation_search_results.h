#pragma once

#include "features/chat/domain/entities/message.h"

#include <QList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tamrix {

class AvatarCacheService;

// What the conversation shows in place of its list while a search of two or more characters is
// on: a spinner while it searches, "Ничего не найдено" when nothing is left after the date filter,
// else one row per message (the sender's avatar and name, two lines of the text, the time).
class ConversationSearchResults : public QWidget {
  Q_OBJECT
public:
  static constexpr int kTopRoom = 96;
  static constexpr int kBottomRoom = 12;

  explicit ConversationSearchResults(AvatarCacheService& avatars, QWidget* parent = nullptr);

  void setResults(bool searching, const QList<Message>& visible);
  bool isSearching() const { return _searching; }
  // The rows shown, top to bottom.
  QList<QWidget*> rows() const;
  // The row's time: day.month hour:minute without leading zeros.
  static QString rowTime(const Message& message);

Q_SIGNALS:
  void resultTapped(const Message& message);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  AvatarCacheService& _avatars;
  bool _searching = false;
  bool _empty = false;
  QList<Message> _shown;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
  QVBoxLayout* _column = nullptr;
};

}  // namespace tamrix
