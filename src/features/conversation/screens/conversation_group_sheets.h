#pragma once

#include "design/glass_icons.h"
#include "features/conversation/screen_state/conversation_group_actions.h"
#include "features/conversation/screen_state/conversation_group_rules.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class AddMembersFooter;
class GlassOverlay;

// The members sheet's content, painted: the group photo card, the heading, the members with
// their remove buttons and, without the right, the hint under them.
class GroupMembersView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kPhotoCardHeight = 84;
  static constexpr int kRowHeight = 60;

  explicit GroupMembersView(GroupMembersSheetVM vm, QWidget* parent = nullptr);
  const GroupMembersSheetVM& vm() const { return _vm; }
  QRectF rowRect(int index) const;
  QRectF removeButtonRect(int index) const;
  QRectF editPhotoRect() const;
  QRectF deletePhotoRect() const;
  QSize sizeHint() const override;

Q_SIGNALS:
  void removeRequested(int index);
  void changePhotoRequested();
  void removePhotoRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  double _listTop() const;
  GroupMembersSheetVM _vm;
};

// The add-members sheet's content: a checkbox row per candidate and the count chosen, or the two
// lines that say there is nobody to add.
class GroupAddMembersView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRowHeight = 52;

  explicit GroupAddMembersView(std::vector<GroupAddCandidate> candidates, QWidget* parent = nullptr);
  const GroupAddSelection& selection() const { return _selection; }
  void toggle(int index);
  QRectF rowRect(int index) const;
  QSize sizeHint() const override;

Q_SIGNALS:
  void selectionChanged();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  std::vector<GroupAddCandidate> _candidates;
  GroupAddSelection _selection;
};

// The sheets and dialogs of group management over the conversation's window. Each opens without
// waiting and its overlay carries the answer; the `pick`/`ask` forms wait for it.
class ConversationGroupSheets {
public:
  static constexpr double kActionsBarrier = 0.56;
  static constexpr double kDialogBarrier = 0.54;

  ConversationGroupSheets() = delete;

  // The members and add sheets' barrier: darker over a dark theme.
  static double membersBarrier(bool dark) { return dark ? 0.55 : 0.25; }

  // "Действия чата": the answer is the row's action, as an int.
  static GlassOverlay* openActionsSheet(QWidget* window, const std::vector<GroupActionRow>& rows);
  static QCoro::Task<std::optional<GroupAction>> pickAction(QPointer<QWidget> window, std::vector<GroupActionRow> rows);

  struct MembersSheetHandlers {
    std::function<void(int index)> removeMember;
    std::function<void()> changePhoto;
    std::function<void()> removePhoto;
    // "Добавить": the sheet closes first.
    std::function<void()> addMembers;
    // The header's archive menu; the members sheet is handed over so that it can close too.
    std::function<void(QPointer<GlassOverlay> membersSheet)> openArchiveMenu;
  };
  static GlassOverlay* openMembersSheet(QWidget* window, const GroupMembersSheetVM& vm, MembersSheetHandlers handlers);

  // The answer is true once `submit` (given the slot ids in ticking order) reported success;
  // a failure leaves the sheet open with its selection.
  static GlassOverlay* openAddMembersSheet(QWidget* window, std::vector<GroupAddCandidate> candidates,
                                           std::function<QCoro::Task<bool>(std::vector<QString>)> submit);

  // "Архив" with its one row; the answer is true for "Из архива".
  static GlassOverlay* openArchiveSheet(QWidget* window);
  static QCoro::Task<bool> askUnarchive(QPointer<QWidget> window);

  // The answer is the title to send; none when nothing is to be sent.
  static GlassOverlay* openRenameDialog(QWidget* window, const QString& title);
  static QCoro::Task<std::optional<QString>> askRename(QPointer<QWidget> window, QString title);

  static GlassOverlay* openRemoveMemberDialog(QWidget* window, const QString& name);
  static GlassOverlay* openRemovePhotoDialog(QWidget* window);
  // True only for "Удалить".
  static QCoro::Task<bool> askYes(QPointer<GlassOverlay> overlay);

private:
  static GlassOverlay* _openSheet(QWidget* window, double barrier, GlassIcon icon, const QString& title, double max,
                                  double min, double initial, QWidget* content, QWidget* footer,
                                  QWidget* trailing = nullptr);
};

}  // namespace tamrix
