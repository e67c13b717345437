/*
 * Offers earlier inputs as clickable chips and keeps them in step with the field and the history.
 * A history change runs _reload, which refreshes _entries and then calls _rebuild; a text change
 * runs _rebuild alone and filters the entries already loaded. A clicked chip writes to the field,
 * which comes back through textChanged as another rebuild. One flow routine, _layoutChips, serves
 * both measuring and placing, so the reported height matches the drawn rows.
 */
#include "features/composer/widgets/input_history_suggestions.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/search/recent_input_history_service.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace tamrix {
namespace {

constexpr int kTopGap = 8;
constexpr int kCaptionGap = 6;
constexpr int kHistorySuggestionsChipGap = 8;

}  // namespace

// The history is held by reference and has to outlive the widget. The field may be null: the
// entries are then shown unfiltered and a click does nothing. The label must exist before _reload,
// because laying out the chips measures it.
InputHistorySuggestions::InputHistorySuggestions(RecentInputHistoryService& history, QString scope, QLineEdit* field,
                                                 int maxVisible, QString label, QWidget* parent)
    : QWidget(parent), _history(history), _scope(std::move(scope)), _field(field), _maxVisible(maxVisible) {
  setObjectName(QStringLiteral("input_history_suggestions"));
  _label = new QLabel(label, this);
  QFont caption = _label->font();
  caption.setPixelSize(11);
  caption.setWeight(QFont::DemiBold);
  _label->setFont(caption);
  _applyColours();
  if (_field) connect(_field, &QLineEdit::textChanged, this, &InputHistorySuggestions::_rebuild);
  connect(&_history, &RecentInputHistoryService::changed, this, &InputHistorySuggestions::_reload);
  _reload();
}

// Matching ignores case and blanks around the typed text; blank text matches everything. For "
// Mos" the entries "Moscow", "mos" and "Tomsk" give only "Moscow": "mos" is already typed in full
// and "Tomsk" does not contain it. The order of `entries` is kept and the scan stops at
// maxVisible.
QStringList InputHistorySuggestions::candidates(const QStringList& entries, const QString& typed, int maxVisible) {
  const QString q = typed.trimmed().toLower();
  QStringList out;
  for (const QString& entry : entries) {
    if (static_cast<int>(out.size()) >= maxVisible) break;
    const QString lower = entry.toLower();
    if (q.isEmpty() || (lower.contains(q) && lower != q)) out << entry;
  }
  return out;
}

QStringList InputHistorySuggestions::visibleEntries() const {
  if (_scope.trimmed().isEmpty() || _entries.isEmpty()) return {};
  return candidates(_entries, _field ? _field->text() : QString(), _maxVisible);
}

// A blank scope has no history to ask for and leaves the widget hidden. Typing later searches only
// what was loaded here, not the whole history.
void InputHistorySuggestions::_reload() {
  _entries = _scope.trimmed().isEmpty() ? QStringList() : _history.getEntries(_scope, kLoadedEntries);
  _rebuild();
}

void InputHistorySuggestions::_rebuild() {
  // Deleted later and not at once: a click sets the field's text, which leads here while that chip
  // is still emitting clicked, and its lambda still needs the captured entry.
  for (QPushButton* chip : _chips) chip->deleteLater();
  _chips.clear();
  const QStringList shown = visibleEntries();
  setVisible(!shown.isEmpty());
  for (const QString& entry : shown) {
    auto* chip = new QPushButton(entry, this);
    chip->setObjectName(QStringLiteral("input_history_chip"));
    QFont font = chip->font();
    font.setPixelSize(12);
    chip->setFont(font);
    chip->setFlat(true);
    // A child added to a widget that is already on screen stays hidden until it is shown
    // explicitly.
    chip->show();
    // A guarded copy, so a click after the field is gone finds null instead of a dangling pointer.
    QPointer<QLineEdit> field = _field;
    connect(chip, &QPushButton::clicked, this, [field, entry] {
      if (!field) return;
      field->setText(entry);
      field->setCursorPosition(static_cast<int>(entry.size()));
    });
    _chips.push_back(chip);
  }
  _layoutChips(width(), true);
  // The number of rows may have changed, so the surrounding layout has to ask for the height
  // again.
  updateGeometry();
}

// Flows the chips from left to right and returns the height used; with `apply` false nothing is
// moved. At width 200, with a caption 14 high and chips 90, 100 and 60 wide, each 24 high, the
// first two end at 198 and share the row at y 28. The third would end at 266, so it wraps to y 28
// + 24 + 8 = 60, and the result is 84.
int InputHistorySuggestions::_layoutChips(int width, bool apply) const {
  const QSize caption = _label->sizeHint();
  if (apply) _label->setGeometry(0, kTopGap, std::max(caption.width(), 0), caption.height());
  int x = 0;
  int y = kTopGap + caption.height() + kCaptionGap;
  int rowHeight = 0;
  for (QPushButton* chip : _chips) {
    const QSize size = chip->sizeHint();
    // A chip at the start of a row never wraps, so one wider than the whole row does not leave an
    // empty row above it; it is cut to the width below.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += rowHeight + kHistorySuggestionsChipGap;
      rowHeight = 0;
    }
    if (apply) chip->setGeometry(x, y, std::min(size.width(), std::max(width, 1)), size.height());
    x += size.width() + kHistorySuggestionsChipGap;
    rowHeight = std::max(rowHeight, size.height());
  }
  return y + rowHeight;
}

int InputHistorySuggestions::heightForWidth(int width) const { return _chips.empty() ? 0 : _layoutChips(width, false); }

QSize InputHistorySuggestions::sizeHint() const {
  // Before the first layout the width may be tiny and would wrap each chip to its own row, so at
  // least 240 is assumed.
  const int w = std::max(width(), 240);
  return QSize(w, heightForWidth(w));
}

void InputHistorySuggestions::showEvent(QShowEvent* event) {
  _applyColours();
  QWidget::showEvent(event);
}

void InputHistorySuggestions::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _applyColours();
  QWidget::changeEvent(event);
}

void InputHistorySuggestions::_applyColours() {
  const GlassStyle& style = glassStyleOf(this);
  // The #AARRGGBB form keeps the alpha, which the translucent fill and border need.
  const auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
  const QString sheet = QStringLiteral(
                            "QLabel { color: %1; background: transparent; }"
                            " QPushButton#input_history_chip { color: %2; background: %3; border: 1px solid %4;"
                            " border-radius: 10px; padding: 3px 10px; }")
                            .arg(css(withAlpha(style.scheme.onSurface, 0.65)), css(style.scheme.onSurface),
                                 css(withAlpha(style.accent, 0.12)), css(withAlpha(style.accent, 0.35)));
  // Setting a sheet sends a style change of its own: only a new one is set.
  if (sheet != styleSheet()) setStyleSheet(sheet);
}

void InputHistorySuggestions::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layoutChips(width(), true);
}

}  // namespace tamrix
