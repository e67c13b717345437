/*
 * Builds an emoji panel with a row of picture sources, category tabs and a grid of cells. The
 * current source and tab decide the grid: a change of either tears the cells down and builds them
 * again, while the folder source ignores the tabs and shows all its files. A cell starts with the
 * emoji as text and swaps it for a picture once one has been decoded, from disk at once or through
 * the picture service later. The chosen source and folder are kept in the preferences, read by
 * _restore and written only when the user changes them.
 */
#include "features/composer/widgets/macos_fluent_emoji_picker_panel.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/composer/controllers/fluent_emoji_pictures.h"
#include "features/composer/controllers/fluent_emoji_url_builder.h"
#include "platform/preferences.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {
namespace {

// The width reckoned for one column when _rebuildGrid decides how many fit.
constexpr int kColumnWidth = 52;

// Tells _applyPicture which decoder to use for downloaded bytes; files from a custom folder carry
// their own flag instead.
bool isSvgSource(FluentEmojiSource source) { return source != FluentEmojiSource::microsoft3D; }

// The source buttons' faces until the design's icons are drawn for them.
QString shortLabel(FluentEmojiSource source) {
  switch (source) {
    case FluentEmojiSource::microsoftColor:
      return QStringLiteral("🎨");
    case FluentEmojiSource::microsoftFlat:
      return QStringLiteral("▦");
    case FluentEmojiSource::microsoft3D:
      return QStringLiteral("3D");
    case FluentEmojiSource::microsoftHighContrast:
      return QStringLiteral("◐");
    case FluentEmojiSource::systemUnicode:
      return QStringLiteral("☺");
    case FluentEmojiSource::customFolder:
      break;
  }
  return QStringLiteral("📂");
}

}  // namespace

// Builds the fixed widgets first and calls _restore last, because that fills the source row and
// the grid and so needs the tabs, the import button and both layouts in place.
MacosFluentEmojiPickerPanel::MacosFluentEmojiPickerPanel(Params params, Services services, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _services(std::move(services)) {
  setObjectName(QStringLiteral("emoji_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  _handle = new QToolButton;
  _handle->setObjectName(QStringLiteral("emoji_panel_handle"));
  _handle->setFixedSize(34, 8);
  connect(_handle, &QToolButton::clicked, this, [this] {
    if (_params.onClose) _params.onClose();
  });
  _sourceRow = new QWidget;
  // Constructed with the widget, the layout installs itself there; _rebuildSources later gets it
  // back through layout().
  new QHBoxLayout(_sourceRow);
  _sourceRow->layout()->setContentsMargins(0, 0, 0, 0);
  _sourceRow->layout()->setSpacing(4);
  _import = new QToolButton;
  _import->setObjectName(QStringLiteral("emoji_panel_import"));
  _import->setFixedSize(32, 32);
  _import->setText(QStringLiteral("⇪"));
  connect(_import, &QToolButton::clicked, this, &MacosFluentEmojiPickerPanel::pickCustomFolder);
  top->addWidget(_handle);
  top->addSpacing(10);
  top->addWidget(_sourceRow, 1);
  top->addSpacing(8);
  top->addWidget(_import);
  column->addLayout(top);
  _tabs = new QTabBar;
  _tabs->setObjectName(QStringLiteral("emoji_panel_tabs"));
  // Each tab shows the first emoji of its category, so a category must not be empty. Tabs are
  // added in catalogue order, and _rebuildGrid uses the tab's index as the category's index.
  for (const FluentEmojiCategory& category : FluentEmojiCatalog::categories())
    _tabs->addTab(category.items.front().emoji);
  // Connected after the tabs are added: the first tab becomes current at once and emits
  // currentChanged, which would run _rebuildGrid before the grid's layout exists.
  connect(_tabs, &QTabBar::currentChanged, this, [this] { _rebuildGrid(); });
  column->addWidget(_tabs);
  auto* scroll = new QScrollArea;
  // Lets the grid take the width of the viewport instead of staying at its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  _grid = new QWidget;
  _gridLayout = new QGridLayout(_grid);
  _gridLayout->setSpacing(8);
  scroll->setWidget(_grid);
  column->addWidget(scroll, 1);
  _restore();
}

// The panel paints its own translucent sheet, denser on a light theme (0.86) than on a dark one
// (0.62). The half pixel inset keeps the 1 px border sharp and inside the widget.
void MacosFluentEmojiPickerPanel::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 30 / 255.0) : withAlpha(Qt::black, 20 / 255.0), 1));
  painter.setBrush(withAlpha(style.scheme.surface, style.dark ? 0.62 : 0.86));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.sheetRadius, style.sheetRadius);
}

void MacosFluentEmojiPickerPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The theme of the window the panel opened in: flat glass controls in its colours.
  const GlassStyle& style = glassStyleOf(this);
  auto rgba = [](const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
  };
  const QColor text = style.scheme.onSurface;
  const QColor muted = style.scheme.onSurfaceVariant;
  const QColor fill = withAlpha(style.scheme.onSurface, 0.06);
  const QColor selected = withAlpha(style.accent, 0.22);
  const QColor border = withAlpha(style.accent, 0.34);
  // The rules find their widgets by object name, so the names given to the cells and the handle
  // must stay in step with this text. Rules with a name win over the general QToolButton rule,
  // which is how the cells lose the fill that the source buttons keep. The sheet sits on the
  // panel, so it also reaches cells and buttons created later.
  setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid transparent; border-radius: "
                               "10px; }"
                               "QToolButton:checked { background: %3; border-color: %4; }"
                               "QToolButton#emoji_cell { background: transparent; }"
                               "QToolButton#emoji_cell:hover { background: %2; }"
                               "QToolButton#emoji_panel_handle { background: %5; border-radius: 4px; }"
                               "QTabBar::tab { color: %6; background: transparent; padding: 6px 12px; border: none; "
                               "border-bottom: 2px solid transparent; }"
                               "QTabBar::tab:selected { color: %1; border-bottom-color: %7; }"
                               "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                               "QLabel { color: %6; }")
                    .arg(rgba(text), rgba(fill), rgba(selected), rgba(border), rgba(withAlpha(muted, 0.5)), rgba(muted),
                         rgba(style.accent)));
}

QSize MacosFluentEmojiPickerPanel::sizeHint() const { return QSize(420, static_cast<int>(_params.height)); }

// Sets _source directly and not through setSource, which would write to the preferences and skip
// the rebuild for a source that is already current.
void MacosFluentEmojiPickerPanel::_restore() {
  const std::optional<QString> stored = _services.preferences.getString(QString::fromLatin1(kSourcePreference));
  const std::optional<QString> folder = _services.preferences.getString(QString::fromLatin1(kFolderPreference));
  // Scanned before the source is chosen, because the fallback below depends on whether the folder
  // still gives any pictures.
  if (folder && !folder->isEmpty()) _customAssets = CustomEmojiScanner::scanFolder(*folder);
  _customFolderPath = folder;
  _source = FluentEmojiCatalog::sourceFromName(stored);
  // A folder that went away falls back for this panel; the stored choice stays.
  if (_source == FluentEmojiSource::customFolder && _customAssets.empty()) _source = FluentEmojiSource::microsoftColor;
  _rebuildSources();
  _rebuildGrid();
}

// The order here is the order of the buttons. The custom folder is offered only while it has
// pictures, which is the same condition setSource checks.
std::vector<FluentEmojiSource> MacosFluentEmojiPickerPanel::availableSources() const {
  std::vector<FluentEmojiSource> sources{FluentEmojiSource::microsoftColor, FluentEmojiSource::microsoftFlat,
                                         FluentEmojiSource::microsoft3D, FluentEmojiSource::microsoftHighContrast,
                                         FluentEmojiSource::systemUnicode};
  if (!_customAssets.empty()) sources.push_back(FluentEmojiSource::customFolder);
  return sources;
}

void MacosFluentEmojiPickerPanel::setSource(FluentEmojiSource source) {
  if (source == _source) return;
  // Without pictures the grid would be empty, so the request is ignored and the current source
  // stays.
  if (source == FluentEmojiSource::customFolder && _customAssets.empty()) return;
  _source = source;
  _rebuildSources();
  _rebuildGrid();
  _services.preferences.setString(QString::fromLatin1(kSourcePreference), FluentEmojiCatalog::sourceName(source));
}

// Goes through the tab bar, whose currentChanged signal rebuilds the grid; choosing the current
// tab again does nothing.
void MacosFluentEmojiPickerPanel::selectCategory(int index) { _tabs->setCurrentIndex(index); }

QString MacosFluentEmojiPickerPanel::importButtonTooltip() const {
  return _customFolderPath ? QStringLiteral("Выбрать другую папку эмодзи")
                           : QStringLiteral("Добавить пользовательский набор эмодзи");
}

void MacosFluentEmojiPickerPanel::pickCustomFolder() {
  if (_isImporting) return;
  const QString path =
      _services.pickFolder ? _services.pickFolder(this) : QFileDialog::getExistingDirectory(this, QString(), QString());
  if (path.isEmpty()) return;
  importCustomFolder(path);
}

// Takes a folder over only if the scan finds something; otherwise the previous folder, source and
// preferences stay as they were and the user is told the expected file naming. The scan runs
// synchronously, with _isImporting up while it lasts so that pickCustomFolder refuses a second
// start.
void MacosFluentEmojiPickerPanel::importCustomFolder(const QString& path) {
  _isImporting = true;
  std::vector<CustomEmojiAsset> assets = CustomEmojiScanner::scanFolder(path);
  _isImporting = false;
  if (assets.empty()) {
    if (_services.showInfo)
      _services.showInfo(QStringLiteral("Не найдено emoji в формате codepoint (пример: 1f600.svg)"));
    return;
  }
  _customFolderPath = path;
  // Has to be stored before the rebuilds: availableSources offers the folder's button only when
  // there are assets, and the grid is filled from them.
  _customAssets = std::move(assets);
  // Assigned directly, since setSource returns early when the custom folder is already the source,
  // and a second import would then leave the first folder's pictures up.
  _source = FluentEmojiSource::customFolder;
  _rebuildSources();
  _rebuildGrid();
  // Both keys are written, because _restore needs the path to scan the folder and the source to
  // select it.
  _services.preferences.setString(QString::fromLatin1(kFolderPreference), path);
  _services.preferences.setString(QString::fromLatin1(kSourcePreference),
                                  FluentEmojiCatalog::sourceName(FluentEmojiSource::customFolder));
  if (_services.showInfo)
    _services.showInfo(QStringLiteral("Кастомный набор подключен: %1 иконок").arg(_customAssets.size()));
}

void MacosFluentEmojiPickerPanel::_rebuildSources() {
  QLayout* row = _sourceRow->layout();
  while (QLayoutItem* item = row->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (FluentEmojiSource source : availableSources()) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("emoji_source_") + FluentEmojiCatalog::sourceName(source));
    button->setFixedSize(30, 30);
    button->setCheckable(true);
    button->setChecked(source == _source);
    button->setToolTip(FluentEmojiCatalog::sourceLabel(source));
    button->setAccessibleName(FluentEmojiCatalog::sourceLabel(source));
    button->setText(shortLabel(source));
    connect(button, &QToolButton::clicked, this, [this, source] { setSource(source); });
    row->addWidget(button);
  }
  // The tooltip depends on whether a folder is set, so it is refreshed along with the buttons.
  _import->setToolTip(importButtonTooltip());
  // A custom folder has no categories and is shown as one grid, so the tabs would have no effect.
  _tabs->setVisible(_source != FluentEmojiSource::customFolder);
}

// Makes one cell with its text glyph, not yet placed in the grid; the caller adds a picture if it
// has one and then places it.
QToolButton* MacosFluentEmojiPickerPanel::_cell(const QString& emoji) {
  auto* cell = new QToolButton;
  cell->setObjectName(QStringLiteral("emoji_cell"));
  cell->setProperty("emoji", emoji);
  cell->setFixedSize(kCellSize + 12, kCellSize + 12);
  cell->setAutoRaise(true);
  QFont font = cell->font();
  font.setPixelSize(24);
  cell->setFont(font);
  // The glyph stays beneath while a picture loads or where it failed.
  cell->setText(emoji);
  cell->setIconSize(QSize(kCellSize, kCellSize));
  // The emoji is captured rather than read from the button, because _applyPicture clears the text.
  connect(cell, &QToolButton::clicked, this, [this, emoji] {
    if (_params.onEmojiSelected) _params.onEmojiSelected(emoji);
  });
  return cell;
}

// Rebuilds all cells for the current source and tab. Pictures still on their way for the old cells
// are dropped on arrival, see _loadRemote.
void MacosFluentEmojiPickerPanel::_rebuildGrid() {
  while (QLayoutItem* item = _gridLayout->takeAt(0)) {
    // takeAt gives back only the layout's item; the widget in it stays a child of the grid and has
    // to be deleted separately.
    delete item->widget();
    delete item;
  }
  // The widgets are gone by now, so these pointers must go before new cells are added.
  _cells.clear();
  // 24 is the panel's left and right margin together. A width of 420 gives 396 / 52 = 7 columns;
  // 300 gives 5, raised to 6; 700 gives 13, cut to 10.
  const int columns = std::clamp(std::max(width() - 24, 1) / kColumnWidth, 6, 10);
  int index = 0;
  auto place = [&](QToolButton* cell) {
    // Cells fill row by row: with 7 columns, index 9 lands in row 1, column 2.
    _gridLayout->addWidget(cell, index / columns, index % columns);
    _cells.push_back(cell);
    ++index;
  };
  if (_source == FluentEmojiSource::customFolder) {
    for (const CustomEmojiAsset& asset : _customAssets) {
      QToolButton* cell = _cell(asset.emoji);
      QFile file(asset.path);
      // A file that cannot be opened still gets its cell, which goes on showing the text glyph.
      if (file.open(QIODevice::ReadOnly)) _applyPicture(cell, file.readAll(), asset.isSvg);
      place(cell);
    }
  } else {
    const auto& categories = FluentEmojiCatalog::categories();
    // The tab bar reports -1 when no tab is current, which becomes the first category; the upper
    // bound keeps the index inside the catalogue.
    const int tab = std::clamp(_tabs->currentIndex(), 0, static_cast<int>(categories.size()) - 1);
    for (const FluentEmojiItem& item : categories[static_cast<size_t>(tab)].items) {
      QToolButton* cell = _cell(item.emoji);
      // Where the builder gives no address for this item and source, nothing is fetched and the
      // text glyph is the final look.
      if (const auto url = FluentEmojiUrlBuilder::buildMicrosoftAssetUrl(item.name, _source, _services.imageBaseUrl))
        _loadRemote(cell, *url, isSvgSource(_source));
      place(cell);
    }
  }
  _gridLayout->setRowStretch(index / columns + 1, 1);
}

void MacosFluentEmojiPickerPanel::_loadRemote(QToolButton* cell, const QString& url, bool svg) {
  if (!_services.pictures) return;
  // The grid may be rebuilt before the bytes arrive, which deletes this cell; the guarded pointer
  // is then null and the late picture is ignored.
  QPointer<QToolButton> target(cell);
  _services.pictures->fetch(url, this, [this, target, url, svg](QByteArray bytes) {
    if (!target) return;
    _applyPicture(target, bytes, svg);
    // An icon is present only if the bytes could be decoded, so a broken download sends no signal.
    if (!target->icon().isNull()) Q_EMIT pictureLoaded(url);
  });
}

// Changes the cell only after decoding has succeeded; both early returns leave its text glyph as
// it was.
void MacosFluentEmojiPickerPanel::_applyPicture(QToolButton* cell, const QByteArray& bytes, bool svg) {
  // Twice the icon size in each direction, so the picture has pixels to spare on a high density
  // screen.
  QPixmap picture(kCellSize * 2, kCellSize * 2);
  picture.fill(Qt::transparent);
  if (svg) {
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return;
    QPainter painter(&picture);
    // Fits the drawing into the square without stretching it when its own proportions differ.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(picture.rect()));
  } else {
    QImage image;
    if (!image.loadFromData(bytes)) return;
    // The scaled image replaces the transparent square and may be smaller on one side: a 200 by
    // 100 source fills the width and half the height.
    picture = QPixmap::fromImage(image.scaled(picture.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  cell->setIcon(QIcon(picture));
  // Removed so that the glyph does not show beside the picture.
  cell->setText(QString());
  cell->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // A running total over the panel's rebuilds; _rebuildGrid does not reset it.
  ++_loadedPictures;
}

}  // namespace tamrix
