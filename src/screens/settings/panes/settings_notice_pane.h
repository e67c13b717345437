#pragma once

#include "design/glass_icons.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace tamrix {

class GlassText;

// A split-view settings pane of information only: cards 12 px apart, each with an optional icon
// or heading, a text, and optional rows of (icon, name, purpose). The notification and permission
// hints are two of them.
class SettingsNoticePane : public QWidget {
  Q_OBJECT
public:
  struct Row {
    GlassIcon icon = GlassIcon::none;
    QString name;
    QString purpose;
  };
  struct Card {
    GlassIcon icon = GlassIcon::none;
    QString heading;
    QString text;
    std::vector<Row> rows;
  };

  explicit SettingsNoticePane(std::vector<Card> cards, QWidget* parent = nullptr);

  // `notifications_diag`: where the desktop keeps notifications and their sounds. Until it is told
  // whether the desktop's notification service runs, its first card says what to check.
  static SettingsNoticePane* notificationHints(QWidget* parent = nullptr);
  // The notification service's card: whether the desktop's service runs, none while not known.
  static QString notificationServiceText(std::optional<bool> running);
  void setNotificationServiceRunning(bool running);
  // The text of card `index`.
  QString cardText(int index) const;
  // `permissions`: where permissions are managed and the four the program needs.
  static SettingsNoticePane* permissionHints(QWidget* parent = nullptr);

private:
  std::vector<GlassText*> _texts;
};

}  // namespace tamrix
