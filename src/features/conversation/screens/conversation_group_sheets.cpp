/*
 * Builds the sheets and dialogs for managing a group chat and turns their outcome into awaitable
 * answers. The two list views paint their rows themselves and find clicks through the same
 * rectangle functions they paint with. The open functions put content into an overlay, show it and
 * return at once; buttons finish by closing that overlay, with a value where there is an answer.
 * The ask and pick coroutines await the overlay's result and read a dismissal as no answer or as
 * no. Callbacks reach the overlay through a shared weak pointer, so they do nothing to one that is
 * gone.
 */
#include "features/conversation/screens/conversation_group_sheets.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/add_members_sheet.h"
#include "features/conversation/screens/conversation_action_tile.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <memory>

namespace tamrix {

namespace {

const QColor kCyan = FixedColors::accentCyan();

using Guard = std::shared_ptr<QPointer<GlassOverlay>>;

// The tiles' glyphs for the group's actions.
ConversationActionTile::Icon iconOf(GroupAction action) {
  // There is no default, so the compiler can warn when a new action lacks a case; the return after
  // the switch serves values outside the enum.
  switch (action) {
    case GroupAction::addTask:
      return ConversationActionTile::Icon::forward;
    case GroupAction::members:
      return ConversationActionTile::Icon::people;
    case GroupAction::removePhoto:
      return ConversationActionTile::Icon::remove;
    case GroupAction::rename:
      return ConversationActionTile::Icon::copy;
    case GroupAction::chatInfo:
    case GroupAction::changePhoto:
      return ConversationActionTile::Icon::person;
  }
  return ConversationActionTile::Icon::person;
}

// Takes the first letters of the first two words: "study group north" gives "SG". Repeated spaces
// are skipped, so word.at(0) has a character to read, and a blank name gives "?".
QString initialsOf(const QString& name) {
  const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QString out;
  for (const QString& word : words) {
    out += word.at(0).toUpper();
    if (out.size() == 2) break;
  }
  return out.isEmpty() ? QStringLiteral("?") : out;
}

// A letter avatar in the accents of the conversation.
void paintLetterAvatar(QPainter& p, const QRectF& box, const QString& name, const GlassStyle& s) {
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, s.accent);
  fill.setColorAt(1, s.accentViolet);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(box);
  // The letters follow the circle: 38 percent of 56 gives 21 pixels, of 40 gives 15. Font, pen and
  // brush stay changed on the painter, so callers must set their own before drawing on.
  QFont f = p.font();
  f.setPixelSize(int(box.height() * 0.38));
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, initialsOf(name));
}

void paintRoundButton(QPainter& p, const QRectF& box, GlassIcon icon, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(color, 0.16));
  p.drawEllipse(box);
  // The inset leaves a 20-pixel glyph in the 36-pixel buttons used here.
  paintGlassIcon(p, icon, box.adjusted(8, 8, -8, -8), color);
}

// Measures with the painter's current font, so set the font before calling; otherwise the text is
// cut for the wrong size.
QString elided(const QPainter& p, const QString& text, double width) {
  return p.fontMetrics().elidedText(text, Qt::ElideRight, int(width));
}

}  // namespace

// --- members -----------------------------------------------------------------------------------

GroupMembersView::GroupMembersView(GroupMembersSheetVM vm, QWidget* parent) : QWidget(parent), _vm(std::move(vm)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  // The height is worked out from _vm, which the initialiser list has already filled; the vm
  // parameter has been moved from by now and must not be read here.
  setMinimumHeight(sizeHint().height());
}

// Must agree with paintEvent: the card starts at 8, the heading 12 below it and is 24 high, which
// adds up to the same 44 beyond the card's height.
double GroupMembersView::_listTop() const { return kPhotoCardHeight + 16 + 28; }

QSize GroupMembersView::sizeHint() const {
  const int rows = static_cast<int>(_vm.rows.size());
  // A hint is painted 8 below the rows and is 44 high, so 56 leaves 4 spare; without one, 8
  // remains as the bottom margin.
  return {360, int(_listTop()) + rows * kRowHeight + (_vm.hint ? 56 : 8)};
}

// The one source of row geometry for painting, the remove buttons and hit tests. Change a row's
// place here and not in paintEvent, or clicks will miss what is drawn.
QRectF GroupMembersView::rowRect(int index) const {
  return QRectF(16, _listTop() + index * kRowHeight, width() - 32, kRowHeight);
}

QRectF GroupMembersView::removeButtonRect(int index) const {
  const QRectF row = rowRect(index);
  // The button is 36 square and ends 4 short of the row's right edge. It is computed for any row,
  // removable or not, so callers check that themselves.
  return QRectF(row.right() - 40, row.center().y() - 18, 36, 36);
}

QRectF GroupMembersView::editPhotoRect() const {
  // Without a photo the edit button takes the place of the delete button; with one it moves left
  // by 44, a button and a gap of 8. At a width of 360 it spans 296 to 332, or 252 to 288 beside
  // the delete button.
  const double right = width() - 28 - (_vm.hasPhoto ? 44 : 0);
  return QRectF(right - 36, 8 + (kPhotoCardHeight - 36) / 2.0, 36, 36);
}

QRectF GroupMembersView::deletePhotoRect() const {
  return QRectF(width() - 28 - 36, 8 + (kPhotoCardHeight - 36) / 2.0, 36, 36);
}

void GroupMembersView::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor text = s.scheme.onSurface;
  const QColor secondary = withAlpha(text, 0.6);

  // The photo card.
  const QRectF card(16, 8, width() - 32, kPhotoCardHeight);
  p.setPen(QPen(withAlpha(Qt::white, 0.12), 1));
  p.setBrush(withAlpha(s.accent, 0.08));
  p.drawRoundedRect(card, 16, 16);
  const QRectF avatar(card.left() + 14, card.center().y() - 28, 56, 56);
  paintLetterAvatar(p, avatar, _vm.title, s);
  // The caption may run to the card's padding unless the buttons are there; then it stops 8 before
  // the edit button, which is the leftmost of them.
  double textRight = card.right() - 14;
  if (_vm.canManage) {
    textRight = editPhotoRect().left() - 8;
    paintRoundButton(p, editPhotoRect(), GlassIcon::settings, s.accent);
    if (_vm.hasPhoto) paintRoundButton(p, deletePhotoRect(), GlassIcon::deleteBin, s.destructive);
  }
  QFont f = font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(text);
  const double textLeft = avatar.right() + 12;
  p.drawText(QRectF(textLeft, card.top() + 18, textRight - textLeft, 22), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Фото группы"));
  f.setPixelSize(12);
  f.setWeight(QFont::Normal);
  p.setFont(f);
  p.setPen(secondary);
  p.drawText(QRectF(textLeft, card.top() + 40, textRight - textLeft, 32), Qt::AlignLeft | Qt::TextWordWrap,
             _vm.photoCaption);

  // The heading and the members.
  f.setPixelSize(13);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(secondary);
  p.drawText(QRectF(20, card.bottom() + 12, width() - 40, 24), Qt::AlignLeft | Qt::AlignVCenter, _vm.heading);
  for (int k = 0; k < static_cast<int>(_vm.rows.size()); ++k) {
    const GroupMemberRow& row = _vm.rows[k];
    const QRectF r = rowRect(k);
    // The line is drawn at the top of a row, so the first one goes without. It starts 52 in, past
    // the 40 of the avatar and the gap of 12, level with the names.
    if (k > 0) {
      p.setPen(QPen(withAlpha(text, 0.08), 1));
      p.drawLine(QPointF(r.left() + 52, r.top()), QPointF(r.right(), r.top()));
    }
    const QRectF face(r.left(), r.center().y() - 20, 40, 40);
    paintLetterAvatar(p, face, row.name, s);
    // The optional has three states: true gives a green dot, false a faded one, and no value gives
    // no dot at all.
    if (row.online) {
      const QRectF dot(face.right() - 11, face.bottom() - 11, 11, 11);
      // The outline in the surface colour parts the dot from the avatar beneath it.
      p.setPen(QPen(s.scheme.surface, 2));
      p.setBrush(*row.online ? FixedHues::green() : withAlpha(text, 0.35));
      p.drawEllipse(dot);
    }
    // The name gives way to the remove button only in rows that have one, and keeps the full width
    // elsewhere.
    const double right = row.removable ? removeButtonRect(k).left() - 8 : r.right();
    f.setPixelSize(15);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(text);
    // A name alone gets the whole row height and is centred in it. With a subtitle it gets 20
    // pixels from 10 below the top, and the subtitle follows 2 lower.
    const QRectF nameBox(face.right() + 12, r.top() + (row.subtitle.isEmpty() ? 0 : 10), right - face.right() - 12,
                         row.subtitle.isEmpty() ? r.height() : 20);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, elided(p, row.name, nameBox.width()));
    if (!row.subtitle.isEmpty()) {
      f.setPixelSize(12);
      f.setWeight(QFont::Normal);
      p.setFont(f);
      p.setPen(secondary);
      const QRectF sub(nameBox.left(), nameBox.bottom() + 2, nameBox.width(), 18);
      p.drawText(sub, Qt::AlignLeft | Qt::AlignVCenter, elided(p, row.subtitle, sub.width()));
    }
    if (row.removable) paintRoundButton(p, removeButtonRect(k), GlassIcon::close, s.destructive);
  }
  if (_vm.hint) {
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(secondary);
    // The same place where rowRect ends the last row, plus 8; it has to move together with
    // _listTop and sizeHint.
    const double top = _listTop() + _vm.rows.size() * kRowHeight + 8;
    p.drawText(QRectF(20, top, width() - 40, 44), Qt::AlignLeft | Qt::TextWordWrap, *_vm.hint);
  }
}

void GroupMembersView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // The rectangles exist even when their buttons aren't painted, so each test repeats the
  // condition of paintEvent. Without a photo the edit and delete rectangles coincide, and hasPhoto
  // keeps that spot from meaning delete.
  if (_vm.canManage && editPhotoRect().contains(at)) {
    Q_EMIT changePhotoRequested();
    return;
  }
  if (_vm.canManage && _vm.hasPhoto && deletePhotoRect().contains(at)) {
    Q_EMIT removePhotoRequested();
    return;
  }
  for (int k = 0; k < static_cast<int>(_vm.rows.size()); ++k) {
    if (_vm.rows[k].removable && removeButtonRect(k).contains(at)) {
      // The signal carries the position in _vm.rows, not a member's id, so the receiver has to
      // look it up in the same list in the same order.
      Q_EMIT removeRequested(k);
      return;
    }
  }
}

// --- adding ------------------------------------------------------------------------------------

GroupAddMembersView::GroupAddMembersView(std::vector<GroupAddCandidate> candidates, QWidget* parent)
    : QWidget(parent), _candidates(std::move(candidates)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumHeight(sizeHint().height());
}

QSize GroupAddMembersView::sizeHint() const {
  // The empty view needs room for its two messages only, the lower of which ends at 84.
  if (_candidates.empty()) return {360, 96};
  // Of the 36 below the rows, the counter line uses 30: a gap of 6 and a height of 24.
  return {360, 8 + static_cast<int>(_candidates.size()) * kRowHeight + 36};
}

QRectF GroupAddMembersView::rowRect(int index) const {
  return QRectF(16, 8 + index * kRowHeight, width() - 32, kRowHeight);
}

void GroupAddMembersView::toggle(int index) {
  // The range check comes first, so a stray index changes nothing and sends no signal.
  if (index < 0 || index >= static_cast<int>(_candidates.size())) return;
  // Ticks are kept by slot id, not by row. The selection changes before the signal goes out
  // because the footer's listener reads it straight away to decide whether submitting is allowed.
  _selection.toggle(_candidates[index].slotId);
  update();
  Q_EMIT selectionChanged();
}

void GroupAddMembersView::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor text = s.scheme.onSurface;
  const QColor secondary = withAlpha(text, 0.6);
  QFont f = font();
  if (_candidates.empty()) {
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(text);
    p.drawText(QRectF(20, 16, width() - 40, 24), Qt::AlignCenter, QStringLiteral("Нет контактов для добавления."));
    f.setPixelSize(13);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(secondary);
    p.drawText(QRectF(20, 44, width() - 40, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("Сначала добавьте новые контакты или все уже в группе."));
    // With nobody to add, the rows and the counter line are left out.
    return;
  }
  for (int k = 0; k < static_cast<int>(_candidates.size()); ++k) {
    const GroupAddCandidate& c = _candidates[k];
    const QRectF r = rowRect(k);
    const bool ticked = _selection.isSelected(c.slotId);
    const QRectF box(r.left() + 4, r.center().y() - 10, 20, 20);
    p.setPen(QPen(ticked ? kCyan : withAlpha(text, 0.5), 2));
    p.setBrush(ticked ? kCyan : Qt::transparent);
    p.drawRoundedRect(box, 4, 4);
    if (ticked) paintGlassIcon(p, GlassIcon::check, box.adjusted(3, 3, -3, -3), Qt::black);
    f.setPixelSize(15);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(text);
    const QRectF title(box.right() + 14, r.top() + 8, r.right() - box.right() - 14, 20);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, elided(p, c.title, title.width()));
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(secondary);
    p.drawText(QRectF(title.left(), title.bottom() + 2, title.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
               c.subtitle);
  }
  f.setPixelSize(13);
  p.setFont(f);
  p.setPen(secondary);
  p.drawText(QRectF(20, 8 + _candidates.size() * kRowHeight + 6, width() - 40, 24), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Выбрано: ") + QString::number(_selection.count()));
}

void GroupAddMembersView::mouseReleaseEvent(QMouseEvent* event) {
  for (int k = 0; k < static_cast<int>(_candidates.size()); ++k) {
    // The whole row is the target, not just the tick box.
    if (rowRect(k).contains(event->position())) {
      toggle(k);
      return;
    }
  }
}

// --- the sheets --------------------------------------------------------------------------------

GlassOverlay* ConversationGroupSheets::_openSheet(QWidget* window, double barrier, GlassIcon icon, const QString& title,
                                                  double max, double min, double initial, QWidget* content,
                                                  QWidget* footer, QWidget* trailing) {
  // Shared by the sheets below; the dialogs build their overlay themselves. The card, its shadows
  // and the resize link are in place before open, and the caller gets the overlay without waiting
  // for an answer.
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, barrier));
  QPointer<GlassOverlay> guard(overlay);
  GlassBottomSheet::Options options;
  options.icon = icon;
  options.title = title;
  options.maxSize = max;
  options.minSize = min;
  options.initialSize = initial;
  options.footer = footer;
  options.trailing = trailing;
  auto* sheet = new GlassBottomSheet(options, content);
  // The sheet works out its own rectangle from the overlay's size, so the overlay can ask again
  // when that size changes.
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  // When the sheet changes its own size the overlay isn't the one acting, so the sheet has to be
  // placed anew here by the same rule.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  overlay->open();
  return overlay;
}

GlassOverlay* ConversationGroupSheets::openActionsSheet(QWidget* window, const std::vector<GroupActionRow>& rows) {
  // The tiles need the overlay to close it, but it exists only after its content does. They share
  // this holder, which is null until it is filled below, and the QPointer in it turns null again
  // when the overlay is destroyed.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(ConversationActionTile::kSpacingBelow);
  for (const GroupActionRow& row : rows) {
    // The action travels through the overlay's result as an int, and pickAction casts it back;
    // both ends must keep to the same enum.
    const int action = static_cast<int>(row.action);
    const bool acts = row.acts;
    // A row without the right only closes the sheet.
    layout->addWidget(new ConversationActionTile(iconOf(row.action), row.label, [guard, action, acts] {
      if (*guard) (*guard)->close(acts ? QVariant(action) : QVariant());
    }));
  }
  // The stretch takes up spare height, so the tiles stay together at the top.
  layout->addStretch();
  // The three numbers are the largest, smallest and initial size, in that order, not ascending.
  GlassOverlay* overlay = _openSheet(window, kActionsBarrier, GlassIcon::settings, QStringLiteral("Действия чата"),
                                     0.74, 0.28, 0.46, content, nullptr);
  *guard = overlay;
  return overlay;
}

QCoro::Task<std::optional<GroupAction>> ConversationGroupSheets::pickAction(QPointer<QWidget> window,
                                                                            std::vector<GroupActionRow> rows) {
  // The window is held weakly, since the caller may have awaited something before coming here;
  // with no window there is nothing to open and no choice.
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openActionsSheet(window, rows);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // Both a missing result and an invalid QVariant mean no choice; the latter comes from a row
  // without the right. An action whose number is 0 still counts, because QVariant(0) is valid.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return static_cast<GroupAction>(result->toInt());
}

GlassOverlay* ConversationGroupSheets::openMembersSheet(QWidget* window, const GroupMembersSheetVM& vm,
                                                        MembersSheetHandlers handlers) {
  // Filled after _openSheet, as in the actions sheet, because the footer and trailing buttons are
  // made first.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* view = new GroupMembersView(vm);
  view->setObjectName(QStringLiteral("group_members"));
  // The handlers are copied into the connections, so they outlive this call, and each may be left
  // empty. Removing a member or changing the photo doesn't close the sheet from here.
  QObject::connect(view, &GroupMembersView::removeRequested, view, [handlers](int index) {
    if (handlers.removeMember) handlers.removeMember(index);
  });
  QObject::connect(view, &GroupMembersView::changePhotoRequested, view, [handlers] {
    if (handlers.changePhoto) handlers.changePhoto();
  });
  QObject::connect(view, &GroupMembersView::removePhotoRequested, view, [handlers] {
    if (handlers.removePhoto) handlers.removePhoto();
  });
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(16, 4, 16, 12);
  row->setSpacing(12);
  auto* close = AppButton::secondary(
      [guard] {
        if (*guard) (*guard)->close();
      },
      QStringLiteral("Закрыть"));
  close->setFullWidth(true);
  row->addWidget(close, 1);
  // Without the right to manage, the close button has the footer to itself; otherwise the equal
  // stretch factors share the width between the two.
  if (vm.canManage) {
    auto add = handlers.addMembers;
    row->addWidget(new GlassGradientButton(GlassIcon::personAdd, QStringLiteral("Добавить"),
                                           [guard, add] {
                                             // The members sheet is told to close before the add
                                             // handler starts; with an empty handler the button
                                             // just closes it.
                                             if (*guard) (*guard)->close();
                                             if (add) add();
                                           }),
                   1);
  }
  QWidget* trailing = nullptr;
  if (vm.archived) {
    auto open = handlers.openArchiveMenu;
    // The archive handler receives this overlay and the sheet stays open here, so closing it is up
    // to the handler.
    trailing = new HeaderIconAction(GlassIcon::appGrid, QStringLiteral("Меню"), [guard, open] {
      if (open) open(*guard);
    });
  }
  GlassOverlay* overlay = _openSheet(window, membersBarrier(glassStyleOf(window).dark), GlassIcon::personAdd, vm.title,
                                     0.88, 0.35, 0.62, view, footer, trailing);
  *guard = overlay;
  return overlay;
}

GlassOverlay* ConversationGroupSheets::openAddMembersSheet(
    QWidget* window, std::vector<GroupAddCandidate> candidates,
    std::function<QCoro::Task<bool>(std::vector<QString>)> submit) {
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* view = new GroupAddMembersView(std::move(candidates));
  view->setObjectName(QStringLiteral("group_add_members"));
  auto* footer = new AddMembersFooter;
  // Submitting is judged again at each tick or untick. The footer is the context object, so the
  // connection ends with it.
  QObject::connect(view, &GroupAddMembersView::selectionChanged, footer,
                   [view, footer] { footer->setCanSubmit(view->selection().canSubmit()); });
  QObject::connect(footer, &AddMembersFooter::cancelled, footer, [guard] {
    if (*guard) (*guard)->close();
  });
  // The submit signal comes from the footer, which says nothing about the view still being there,
  // hence a weak pointer to the view.
  QPointer<GroupAddMembersView> viewGuard(view);
  QObject::connect(footer, &AddMembersFooter::submitted, footer, [guard, viewGuard, submit] {
    // The selection is checked again at the moment of submitting and doesn't rely on the state the
    // footer was last given.
    if (!viewGuard || !submit || !viewGuard->selection().canSubmit()) return;
    // The lambda captures nothing and takes its values as parameters on purpose: parameters are
    // copied into the coroutine's frame, while captures would live in this temporary lambda object
    // and be gone after the first suspension.
    [](Guard guard, std::function<QCoro::Task<bool>(std::vector<QString>)> submit,
       std::vector<QString> slots) -> QCoro::Task<void> {
      auto submitting = submit(std::move(slots));
      // On failure the sheet stays open with its ticks, so the user can submit again.
      const bool done = co_await submitting;
      // The sheet may have gone meanwhile; it closes only after success.
      if (done && *guard) (*guard)->close(true);
    }(guard, submit, viewGuard->selection().slotIds());
  });
  GlassOverlay* overlay = _openSheet(window, membersBarrier(glassStyleOf(window).dark), GlassIcon::personAdd,
                                     QStringLiteral("Добавить участников"), 0.88, 0.35, 0.62, view, footer);
  *guard = overlay;
  return overlay;
}

GlassOverlay* ConversationGroupSheets::openArchiveSheet(QWidget* window) {
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->addWidget(
      new ConversationActionTile(ConversationActionTile::Icon::forward, QStringLiteral("Из архива"), [guard] {
        // The only close in this sheet's own content, and the only one here that carries true; a
        // dismissal leaves askUnarchive with false.
        if (*guard) (*guard)->close(true);
      }));
  layout->addStretch();
  GlassOverlay* overlay = _openSheet(window, kActionsBarrier, GlassIcon::refresh, QStringLiteral("Архив"), 0.4, 0.2,
                                     0.28, content, nullptr);
  *guard = overlay;
  return overlay;
}

QCoro::Task<bool> ConversationGroupSheets::askUnarchive(QPointer<QWidget> window) {
  if (!window) co_return false;
  QPointer<GlassOverlay> overlay = openArchiveSheet(window);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // No validity check is needed: toBool on an invalid QVariant is false, the same as a refusal.
  co_return result && result->toBool();
}

GlassOverlay* ConversationGroupSheets::openRenameDialog(QWidget* window, const QString& title) {
  // Unlike the sheets, the dialog creates its overlay before the buttons, so the holder is filled
  // from the start.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, kDialogBarrier));
  *guard = overlay;
  GlassTextField::Options options;
  options.label = QStringLiteral("Название чата");
  options.hint = QStringLiteral("Введите новое название...");
  options.autofocus = true;
  auto* field = new GlassTextField(options);
  field->setObjectName(QStringLiteral("rename_field"));
  field->setText(title);
  // The save button may outlast the field while the dialog is taken down, so the field is reached
  // weakly and a missing one counts as no new name.
  QPointer<GlassTextField> fieldGuard(field);
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (*guard) (*guard)->close();
  });
  auto* save = new GlassGradientButton(GlassIcon::check, QStringLiteral("Сохранить"), [guard, fieldGuard, title] {
    if (!*guard) return;
    // The rule gets both the typed text and the old title. If it finds no name to change to, the
    // dialog closes with an invalid value, just as after a cancel.
    const std::optional<QString> target =
        fieldGuard ? ConversationGroupRules::renameTarget(fieldGuard->text(), title) : std::nullopt;
    (*guard)->close(target ? QVariant(*target) : QVariant());
  });
  auto* dialog =
      new GlassDialog(GlassIcon::stickyNote, kCyan, QStringLiteral("Переименовать чат"), field, {cancel, save});
  dialog->setObjectName(QStringLiteral("rename_dialog"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

// The title is taken by value so that the coroutine owns its copy while it waits.
QCoro::Task<std::optional<QString>> ConversationGroupSheets::askRename(QPointer<QWidget> window, QString title) {
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = openRenameDialog(window, title);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // Cancel, a dismissal and a text that gives no new name all end here, so the caller can't tell
  // them apart and gets no title.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toString();
}

namespace {

// The common frame of the two delete questions. The buttons close with an explicit false or true,
// which askYes reads; the callers add the wording and an object name.
GlassOverlay* openDestructiveDialog(QWidget* window, GlassIcon icon, const QString& title, const QString& text) {
  const GlassStyle& s = glassStyleOf(window);
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, ConversationGroupSheets::kDialogBarrier));
  *guard = overlay;
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (*guard) (*guard)->close(false);
  });
  auto* confirm = new GlassGradientButton(GlassIcon::deleteBin, QStringLiteral("Удалить"), [guard] {
    if (*guard) (*guard)->close(true);
  });
  confirm->setGradientColors({s.destructive, s.destructiveEnd});
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // The palette is copied, changed in one role and set back, so the label's other colours stay as
  // they were.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, s.scheme.onSurface);
  label->setPalette(palette);
  auto* dialog = new GlassDialog(icon, s.destructive, title, label, {cancel, confirm});
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(s));
  overlay->open();
  return overlay;
}

}  // namespace

GlassOverlay* ConversationGroupSheets::openRemoveMemberDialog(QWidget* window, const QString& name) {
  GlassOverlay* overlay = openDestructiveDialog(window, GlassIcon::close, QStringLiteral("Удалить участника?"),
                                                ConversationGroupRules::removeMemberQuestion(name));
  // Both questions come from the same builder, so the object name is what tells the two overlays
  // apart.
  overlay->setObjectName(QStringLiteral("remove_member_dialog"));
  return overlay;
}

GlassOverlay* ConversationGroupSheets::openRemovePhotoDialog(QWidget* window) {
  GlassOverlay* overlay = openDestructiveDialog(window, GlassIcon::deleteBin, QStringLiteral("Удалить фото группы?"),
                                                QStringLiteral("Аватар группы будет сброшен."));
  overlay->setObjectName(QStringLiteral("remove_photo_dialog"));
  return overlay;
}

// Works on an overlay that is already open, so the caller chooses the question. Only the confirm
// button's true counts as yes; cancel, a dismissal and a result without a value are all no.
QCoro::Task<bool> ConversationGroupSheets::askYes(QPointer<GlassOverlay> overlay) {
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  co_return result && result->isValid() && result->toBool();
}

}  // namespace tamrix
