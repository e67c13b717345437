#pragma once

#include "features/conversation/screen_state/conversation_header_rules.h"
#include "widgets/avatars/cached_avatar.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace tamrix {

class GlassAppBar;
class GlassText;
class HeaderIconAction;

// The title bar of the open conversation, in the anchored style of the conversation route (with a
// back button) or the floating style of the split view's pane (without): the chat's avatar, the
// title, the typing line, the connection line and the buttons its kind offers. The bar is built
// again only when its model changes; the title block's lines follow `AppBarVM` alone.
class ConversationHeaderBar : public QWidget {
  Q_OBJECT
public:
  static constexpr double kAnchoredHeight = 76;
  static constexpr double kFloatingHeight = 78;

  struct Model {
    bool floating = false;
    QString title;
    std::vector<HeaderAction> actions;
    CachedAvatarParams avatar;
    bool operator==(const Model&) const = default;
  };

  explicit ConversationHeaderBar(AvatarCacheService& avatars, QWidget* parent = nullptr);

  void setModel(const Model& model);
  void setAppBarVM(const AppBarVM& vm);
  const Model& model() const { return _model; }
  // The typing line as shown; empty while nobody types.
  QString typingText() const;
  QString titleText() const;
  HeaderIconAction* actionButton(HeaderAction action) const;
  CachedAvatar* avatar() const { return _avatar; }
  GlassAppBar* bar() const { return _bar; }
  int barBuilds() const { return _barBuilds; }
  int titleBlockBuilds() const { return _titleBlockBuilds; }
  static QString tooltipOf(HeaderAction action);
  QSize sizeHint() const override;

Q_SIGNALS:
  void backRequested();
  void actionTriggered(HeaderAction action);
  void avatarTapped();
  // A tap on the title (a group-like chat renames itself from there).
  void titleTapped();
  // The bar's lower edge from the top of this widget, after each frame it was laid out in.
  void bottomChanged(double bottom);

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void _build();
  void _applyAppBarVM();

  AvatarCacheService& _avatars;
  Model _model;
  bool _built = false;
  bool _rebuildPending = false;
  std::optional<AppBarVM> _appBar;
  GlassAppBar* _bar = nullptr;
  CachedAvatar* _avatar = nullptr;
  GlassText* _title = nullptr;
  GlassText* _typing = nullptr;
  std::vector<std::pair<HeaderAction, HeaderIconAction*>> _buttons;
  int _barBuilds = 0;
  int _titleBlockBuilds = 0;
};

}  // namespace tamrix
