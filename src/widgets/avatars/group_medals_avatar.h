#pragma once

#include <QString>
#include <QWidget>

#include <vector>

namespace tamrix {

// A member of a group avatar: the picture's address (may be empty) and the name.
struct GroupMedalMember {
  QString avatarUrl;
  QString name;
};

// The avatar of a group without a picture: up to five small overlapping member medals in a
// square of an ordinary avatar's size; rows wider than the square run past its right edge.
class GroupMedalsAvatar : public QWidget {
  Q_OBJECT
public:
  explicit GroupMedalsAvatar(std::vector<GroupMedalMember> members, double size = 44, QWidget* parent = nullptr);

  // The name a medal shows: the member's, or "Пользователь" when it has none.
  static QString displayName(const GroupMedalMember& member);
  static QString initials(const QString& name);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::vector<GroupMedalMember> _members;
  double _size;
};

}  // namespace tamrix
