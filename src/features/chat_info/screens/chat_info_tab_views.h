#pragma once

#include "core/json.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "widgets/cached_media_image.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace tamrix {

class AvatarCacheService;
class CachedAvatar;

// What the tabs of the chat info screen show, built from its state on each change.
struct ChatInfoTabsVM {
  std::vector<QString> titles;
  int current = 0;
  // The three-tab set: members, media, links; else the profile and media.
  bool groupTabs = false;
  std::vector<ChatInfoMemberRow> members;
  std::vector<Json> media;
  std::vector<QString> links;
  // For the plain image tiles: the token goes only to our own file and chat URLs.
  std::optional<QString> token;
  // Relative avatar paths are made absolute against it.
  QString apiBase;
  bool operator==(const ChatInfoTabsVM&) const = default;
};

// The tab bar and the shown tab, painted: the members with their stars, online dots, remove
// buttons and verification hints; the media grid of three columns (an encrypted image is a lock
// tile and nothing is downloaded for it); the links list; the empty texts. Taps leave as signals.
class ChatInfoTabsView : public QWidget {
  Q_OBJECT
public:
  enum class Tab { members, media, links };
  static constexpr double kTabBarHeight = 44;
  static constexpr double kMemberRowHeight = 62;
  static constexpr double kHintLineHeight = 15;
  static constexpr double kLinkRowHeight = 58;
  static constexpr int kLinkMaxChars = 80;

  // The plain image tiles have their pictures through `media`.
  ChatInfoTabsView(AvatarCacheService& avatars, MediaImageLoader media, QWidget* parent = nullptr);

  void setVM(ChatInfoTabsVM vm);
  const ChatInfoTabsVM& vm() const { return _vm; }
  Tab currentTab() const;
  // A link as its row shows it: 80 characters and "..." past that.
  static QString shownLink(const QString& link);

  QRectF tabRect(int index) const;
  QRectF memberRect(int index) const;
  QRectF removeRect(int index) const;
  QRectF tileRect(int index) const;
  QRectF linkRect(int index) const;
  // The picture views of the plain image tiles, by media index (none for other tiles).
  CachedMediaImage* tileImage(int index) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }

Q_SIGNALS:
  void tabSelected(int index);
  void memberTapped(int index);
  void removeTapped(int index);
  void mediaTapped(int index);
  void linkTapped(int index);

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  double _tile(int width) const;
  double _memberHeight(const ChatInfoMemberRow& row) const;
  void _rebuildChildren();
  void _placeChildren();
  void _paintMembers(QPainter& p);
  void _paintMedia(QPainter& p);
  void _paintLinks(QPainter& p);
  void _paintEmpty(QPainter& p, const QString& text, bool links);

  AvatarCacheService& _avatars;
  MediaImageLoader _media;
  ChatInfoTabsVM _vm;
  std::vector<CachedAvatar*> _memberAvatars;
  std::vector<CachedMediaImage*> _tileImages;  // by media index, null for other tiles
};

}  // namespace tamrix
