/*
 * Joins the participant picker to a selection object and a hand-painted two-button footer. A row
 * tap travels from the picker to the sheet, which hands the new ids back to the picker, stores
 * them in the selection and asks the selection whether the footer may submit. The footer's
 * painting, hit testing and accessibility share the same rectangles, and both buttons act through
 * one method. The outcome leaves as a single signal, with or without ids.
 */
#include "features/chat_creation/widgets/add_members_sheet.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

AddMembersFooter::AddMembersFooter(QWidget* parent) : QWidget(parent) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AddMembersFooter::setCanSubmit(bool canSubmit) {
  if (canSubmit == _canSubmit) return;
  _canSubmit = canSubmit;
  update();
}

QRectF AddMembersFooter::cancelRect() const {
  // Half of what remains after two 16 px margins and the 12 px gap: at 360 px wide, (360 - 44) / 2
  // = 158, so the buttons span 16 to 174 and 186 to 344. The clamp keeps the width from going
  // negative below 44 px.
  const double w = std::max(0.0, (width() - 32 - 12) / 2.0);
  return QRectF(16, 0, w, 48);
}

QRectF AddMembersFooter::submitRect() const { return cancelRect().translated(cancelRect().width() + 12, 0); }

void AddMembersFooter::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF cancel = cancelRect();
  paintListGlassPanel(p, cancel, s.buttonRadius, 0.15, s);
  p.setFont(glassFont(s, 15, 600));
  p.setPen(s.scheme.onSurface);
  p.drawText(cancel, Qt::AlignCenter, QStringLiteral("Отмена"));
  const QRectF submit = submitRect();
  // Opacity applies to everything painted afterwards, so the cancel button has to be drawn first
  // to keep its full strength.
  p.setOpacity(submitOpacity());
  p.setPen(Qt::NoPen);
  p.setBrush(horizontalGradient(submit, s.accent, s.accentViolet));
  p.drawRoundedRect(submit, s.buttonRadius, s.buttonRadius);
  p.setFont(glassFont(s, 15, 700));
  p.setPen(Qt::white);
  p.drawText(submit, Qt::AlignCenter, QStringLiteral("Добавить"));
}

void AddMembersFooter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Clicks go through the same method as accessibility activation, which keeps the submit check in
  // one place. A release in the gap hits neither button.
  if (cancelRect().contains(event->position()))
    activatePaintedControl(0);
  else if (submitRect().contains(event->position()))
    activatePaintedControl(1);
}

// Index 0 is cancel and any other index is submit, the same numbering activatePaintedControl uses.
PaintedControl AddMembersFooter::paintedControl(int index) const {
  PaintedControl c;
  c.name = index == 0 ? QStringLiteral("Отмена") : QStringLiteral("Добавить");
  c.rect = index == 0 ? cancelRect() : submitRect();
  c.enabled = index == 0 || _canSubmit;
  c.radius = glassStyleOf(this).buttonRadius;
  return c;
}

void AddMembersFooter::activatePaintedControl(int index) {
  if (index == 0) Q_EMIT cancelled();
  // Inert until a contact is chosen.
  else if (_canSubmit)
    Q_EMIT submitted();
}

AddMembersSheet::AddMembersSheet(const std::vector<Json>& contacts, QWidget* parent)
    : QWidget(parent), _selection(contacts) {
  _footer = new AddMembersFooter;
  _content = new QWidget;
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::personAdd;
  options.title = QStringLiteral("Добавить участников");
  options.maxSize = 0.88;
  options.minSize = 0.35;
  options.initialSize = 0.62;
  options.contentPadding = QMargins(16, 8, 16, 8);
  options.footer = _footer;
  _sheet = new GlassBottomSheet(options, _content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_sheet);
  // The contacts that are not members yet, chosen in the participant picker.
  std::vector<ChatParticipantEntry> entries;
  // Built from the selection's entries rather than the constructor's contacts, so the rows on
  // offer match what the selection works with.
  for (const AddMembersCandidate& candidate : _selection.entries())
    entries.push_back(ChatParticipantEntry::fromContactMap(candidate.contact));
  auto* picker = new ChatParticipantPicker({QStringLiteral("Контакты"), QStringLiteral("Поиск по имени или ID"),
                                            QStringLiteral("Нет доступных контактов для добавления."),
                                            QStringLiteral("По запросу ничего не найдено."),
                                            QStringLiteral("Показываются только контакты, которых ещё нет в этой группе.")},
                                           ChatParticipantSelectionMode::multiple);
  picker->setEntries(std::move(entries));
  // Needs the layout given to _content above; adding the picker there also makes it a child of
  // _content.
  setPicker(picker);
  connect(picker, &ChatParticipantPicker::selectionChanged, this, [this, picker](QStringList ids) {
    // The picker only proposes a new selection and keeps its old one until told otherwise. Without
    // this call the checkboxes would not change and the next tap would start from the old ids.
    picker->setSelectedIds(ids);
    setSelectedIds(QSet<QString>(ids.begin(), ids.end()));
  });
  connect(_footer, &AddMembersFooter::cancelled, this, [this] { Q_EMIT finished(std::nullopt); });
  connect(_footer, &AddMembersFooter::submitted, this, [this] { Q_EMIT finished(_selection.submit()); });
}

void AddMembersSheet::setSelectedIds(QSet<QString> ids) {
  _selection.setSelectedIds(std::move(ids));
  // Asked after the selection is updated, otherwise the button would lag one choice behind.
  _footer->setCanSubmit(_selection.canSubmit());
}

void AddMembersSheet::setPicker(QWidget* picker) { _content->layout()->addWidget(picker); }

}  // namespace tamrix
