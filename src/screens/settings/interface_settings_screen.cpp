/*
 * Builds the appearance settings page once, as a column of cards, and from then on only updates
 * it. Taps and slider moves go to InterfaceSettingsController; _refresh then reads the values back
 * from ThemeProvider's config when the controller signals a change, when the page is shown, or
 * when its style or parent changes. _build has to run before _refresh, which touches nearly every
 * widget made there. The background preview and the saved theme rows remember what they last
 * showed, so frequent refreshes don't decode or rebuild them for nothing. Naming and deleting a
 * theme go through overlays that hand their result back in their closed signal.
 */
#include "screens/settings/interface_settings_screen.h"

#include "core/clock.h"
#include "design/glass_control_sheets.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/interface_settings_controller.h"
#include "features/settings/widgets/file_dialog_background_picker.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "providers/interface_settings_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/app_icon_tiles.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/theme/theme_preset_gallery.h"
#include "widgets/themed_text_label.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace tamrix {

namespace {

// The size of one slider step, shared by all three sliders. The handlers in _build turn a step
// into a value with it and the step functions below turn a value back, so both directions change
// together with it.
constexpr double kStep = 0.05;

// Gives the colour as #AARRGGBB, which Qt style sheets accept. The plain #RRGGBB form would drop
// the alpha, and the translucent fills made with withAlpha would come out solid.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// A style sheet is parsed and the widget polished anew on every set; slider steps set the same
// ones again and again.
void setSheet(QWidget* widget, const QString& sheet) {
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// Sets the font size in pixels and leaves the rest of the widget's font as it is. An unchanged
// size returns early, as setFont makes the widget lay out its text again. A font sized in points
// reports -1 and so is always replaced.
void setPixelSize(QWidget* widget, int pixels) {
  QFont font = widget->font();
  if (font.pixelSize() == pixels) return;
  font.setPixelSize(pixels);
  widget->setFont(font);
}

// Makes an empty pill-shaped label; _refresh puts the level's name into it. Its colours are given
// as a function of the style instead of a finished string, so they can be worked out again for
// another style. Wrapping is off to keep the pill on one line.
QLabel* badge(QWidget* parent) {
  ThemedTextLabel* label = SettingsPageFrame::text(QString(), 11, parent, true);
  label->setWordWrap(false);
  label->setSheet([](const GlassStyle& style) {
    return QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 2px 8px;")
        .arg(css(style.accent), css(withAlpha(style.accent, 0.15)));
  });
  return label;
}

// A slider of the scrolled pane: the wheel moves it only once it has the keyboard; otherwise the
// wheel scrolls the pane, where scrolling over a slider set the interface's scale unasked.
class PaneSlider : public QSlider {
public:
  using QSlider::QSlider;

protected:
  void wheelEvent(QWheelEvent* event) override {
    if (hasFocus()) return QSlider::wheelEvent(event);
    // An ignored wheel event travels on to the parent widgets, which is how the pane around the
    // slider gets to scroll. Accepting it here would stop the pane dead under the pointer.
    event->ignore();
  }
};

// QSlider knows whole numbers only, so the slider counts steps from 0 to `steps` and the caller's
// valueChanged handler turns a step into a scale or radius. The visible name also serves as the
// object name, so rewording it breaks lookups by name.
QSlider* slider(int steps, QWidget* parent, const QString& name) {
  auto* s = new PaneSlider(Qt::Horizontal, parent);
  s->setRange(0, steps);
  s->setSingleStep(1);
  // Page keys and clicks in the groove also move by one step. QSlider's default of 10 would cross
  // more than half of the 16-step scale slider at once.
  s->setPageStep(1);
  // StrongFocus takes the keyboard on Tab and on a click, but not on the wheel. With WheelFocus
  // the wheel would bring the focus by itself and then pass the hasFocus() test in PaneSlider.
  s->setFocusPolicy(Qt::StrongFocus);
  s->setAccessibleName(name);
  s->setObjectName(name);
  return s;
}

// A title with its level badge.
QHBoxLayout* titleRow(const QString& title, QLabel* levelBadge, QWidget* parent) {
  auto* row = new QHBoxLayout;
  // The title takes all the spare width, which pushes the badge to the right edge.
  row->addWidget(SettingsPageFrame::text(title, 15, parent, true), 1);
  row->addWidget(levelBadge);
  return row;
}

// The three end labels under a slider.
QHBoxLayout* endLabels(const QStringList& labels, QWidget* parent) {
  auto* row = new QHBoxLayout;
  for (int i = 0; i < labels.size(); ++i) {
    // The stretch goes before each label but the first, so the first label sits at the left end
    // and the last at the right, with two labels as well as with three.
    if (i) row->addStretch();
    row->addWidget(SettingsPageFrame::text(labels[i], 11, parent, false, true));
  }
  return row;
}

}  // namespace

// These three turn a stored value into the nearest slider step and mirror the formulas in the
// valueChanged handlers of _build: a scale of 1.0 gives (1.0 - 0.7) / 0.05 = 6, and step 6 gives
// 0.7 + 0.30 = 1.0 again. Rounding, not truncating, keeps a quotient just under a whole number
// from falling a step short. The result isn't limited to the slider's range; QSlider::setValue
// does that.
int InterfaceSettingsScreen::uiScaleStep(double value) { return int(std::lround((value - 0.7) / kStep)); }
// The radius starts at 0, so there is no offset to take away: 0.5 is step 10 of 20.
int InterfaceSettingsScreen::cornerStep(double value) { return int(std::lround(value / kStep)); }
// The icon scale starts at 0.85, so 1.0 is step 3 and 1.4 is step 11, the slider's last.
int InterfaceSettingsScreen::iconStep(double value) { return int(std::lround((value - 0.85) / kStep)); }

// The order matters: the controller must exist before its signal is connected, the frame before
// _build asks it for its content and column, and the widgets before the first _refresh fills them.
// The theme provider is kept by reference and has to outlive the screen.
InterfaceSettingsScreen::InterfaceSettingsScreen(ThemeProvider& theme, InterfaceSettingsProvider& interface,
                                                 Options options, QWidget* parent)
    : QWidget(parent), _theme(theme), _options(std::move(options)) {
  setObjectName(QStringLiteral("InterfaceSettingsScreen"));
  // Without a picker from the caller the screen makes its own and owns it through _ownPicker;
  // _options.picker then points to it, so the rest of the code needs to look in one place only.
  if (!_options.picker) {
    _ownPicker = std::make_unique<FileDialogBackgroundPicker>(this);
    _options.picker = _ownPicker.get();
  }
  _controller =
      new InterfaceSettingsController(theme, interface, _options.clock ? *_options.clock : Clock::system(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame =
      new SettingsPageFrame({_options.embedded, QStringLiteral("Настройки интерфейса"), {}, _options.onBack}, this);
  layout->addWidget(_frame);
  _build();
  connect(_controller, &InterfaceSettingsController::changed, this, &InterfaceSettingsScreen::_refresh);
  _refresh();
}

// Defined here and not in the header, since destroying the picker's unique_ptr needs the complete
// type.
InterfaceSettingsScreen::~InterfaceSettingsScreen() = default;

// Both accessors read a QPointer, so they give null before the first dialog is opened and again
// once the overlay has been destroyed.
GlassOverlay* InterfaceSettingsScreen::saveDialog() const { return _saveDialog.data(); }
GlassOverlay* InterfaceSettingsScreen::deleteDialog() const { return _deleteDialog.data(); }

// Creates every card once, in the order shown on the page. Texts and states that depend on the
// settings stay empty here and are filled by _refresh.
void InterfaceSettingsScreen::_build() {
  QWidget* host = _frame->content();
  QVBoxLayout* list = _frame->column();
  // Each call of SettingsPageFrame::card points this at the new card's inner layout. A later
  // column->addWidget therefore lands in the card made last, and moving lines between cards
  // changes where they appear.
  QVBoxLayout* column = nullptr;

  auto* intro = SettingsPageFrame::card(host, &column);
  column->addWidget(
      SettingsPageFrame::text(QStringLiteral("🎨 Настройте внешний вид приложения под свои предпочтения"), 14, intro));
  list->addWidget(intro);

  _gallery = new ThemePresetGallery(_theme, _options.clock ? *_options.clock : Clock::system(), host);
  list->addWidget(_gallery);

  auto* bubbles = SettingsPageFrame::card(host, &column);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Выберите внешний вид пузырьков сообщений в чатах"), 13,
                                            bubbles, false, true));
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(8);
  // Indexed by the number of the bubble style, so it needs an entry for each of the
  // kMessageBubbleStyleCount styles, in the enum's order.
  static const char* glyphs[] = {"💬", "🗨", "🫧", "―"};
  for (int i = 0; i < kMessageBubbleStyleCount; ++i) {
    const auto bubbleStyle = MessageBubbleStyle(i);
    auto* tile = new QPushButton(
        QString::fromUtf8(glyphs[i]) + QLatin1Char('\n') + InterfaceSettingsController::bubbleStyleLabel(bubbleStyle),
        bubbles);
    tile->setObjectName(QStringLiteral("bubbleTile%1").arg(i));
    tile->setAccessibleName(InterfaceSettingsController::bubbleStyleLabel(bubbleStyle));
    tile->setCheckable(true);
    tile->setMinimumHeight(64);
    SettingsPageFrame::keyboard(tile);
    // Tapping the chosen style again still marks it as the user's own choice.
    connect(tile, &QPushButton::clicked, this, [this, bubbleStyle] { _controller->chooseBubbleStyle(bubbleStyle); });
    tiles->addWidget(tile);
    _bubbleTiles.push_back(tile);
  }
  column->addLayout(tiles);
  list->addWidget(bubbles);

  auto* effects = SettingsPageFrame::card(host, &column);
  column->addWidget(
      SettingsPageFrame::text(QStringLiteral("🎛 Эффекты интерфейса"), 15, effects, true));
  _expressive = new QCheckBox(QStringLiteral("Расширенные анимации"), effects);
  _expressive->setObjectName(QStringLiteral("expressiveSwitch"));
  SettingsPageFrame::keyboard(_expressive);
  // Listens to clicked, not toggled: the setChecked in _refresh emits toggled but never clicked,
  // so showing the stored state isn't mistaken for a choice by the user.
  connect(_expressive, &QCheckBox::clicked, this, [this](bool on) { _controller->setExpressiveAnimations(on); });
  column->addWidget(_expressive);
  _expressiveSubtitle = SettingsPageFrame::text(QString(), 12, effects, false, true);
  column->addWidget(_expressiveSubtitle);
  list->addWidget(effects);

  auto* background = SettingsPageFrame::card(host, &column);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Установите фоновое изображение для экрана чата"), 13,
                                            background, false, true));
  _backgroundPreview = new QLabel(background);
  _backgroundPreview->setObjectName(QStringLiteral("backgroundPreview"));
  // The same 150 pixels to which _refreshBackground crops the picture; change both together.
  _backgroundPreview->setFixedHeight(150);
  _backgroundPreview->setScaledContents(false);
  _backgroundPreview->setAlignment(Qt::AlignCenter);
  _backgroundPreview->setStyleSheet(QStringLiteral("border-radius: 12px; background: transparent;"));
  // A child of the preview and in no layout: it hides along with the preview, and
  // _refreshBackground places it by hand once the picture's width is known.
  auto* close = new QToolButton(_backgroundPreview);
  close->setObjectName(QStringLiteral("backgroundClose"));
  close->setText(QStringLiteral("✕"));
  close->setAccessibleName(QStringLiteral("Очистить"));
  close->setFocusPolicy(Qt::StrongFocus);
  SettingsPageFrame::keyboard(close);
  connect(close, &QToolButton::clicked, this, [this] { _controller->clearBackground(); });
  _backgroundClose = close;
  column->addWidget(_backgroundPreview);
  // Stands in for the preview; _refreshBackground shows just one of the two.
  _backgroundEmpty = SettingsPageFrame::text(QStringLiteral("Фон не установлен"), 13, background, false, true);
  _backgroundEmpty->setObjectName(QStringLiteral("backgroundEmpty"));
  _backgroundEmpty->setAlignment(Qt::AlignCenter);
  _backgroundEmpty->setFixedHeight(100);
  column->addWidget(_backgroundEmpty);
  auto* buttons = new QHBoxLayout;
  auto* pick = new GlassGradientButton(
      GlassIcon::none, QStringLiteral("Выбрать из галереи"), [this] { pickBackground(); }, background);
  pick->setObjectName(QStringLiteral("pickBackground"));
  SettingsPageFrame::keyboard(pick);
  buttons->addWidget(pick, 1);
  auto* clear = new GlassOutlineButton(
      QStringLiteral("Очистить"), [this] { _controller->clearBackground(); }, background);
  clear->setObjectName(QStringLiteral("clearBackground"));
  SettingsPageFrame::keyboard(clear);
  _clearBackground = clear;
  buttons->addWidget(clear);
  column->addLayout(buttons);
  list->addWidget(background);

  // The application icon, chosen here as in the settings list's interface sheet: the split view
  // shows this pane in place of that sheet.
  if (_options.icons) {
    auto* appIcon = SettingsPageFrame::card(host, &column);
    appIcon->setObjectName(QStringLiteral("appIconCard"));
    column->addWidget(SettingsPageFrame::text(tamrix::tr(QStringLiteral("app_icon")), 15, appIcon, true));
    // The tiles' callback goes through a QPointer, which turns null when the screen is destroyed,
    // so a late call does nothing. The icons are checked again at the tap, not only when the card
    // is built.
    QPointer<InterfaceSettingsScreen> self(this);
    _iconTiles = new AppIconTiles(_options.icons, [self](AppIconType type) {
      if (self && self->_options.icons) self->_controller->chooseAppIcon(*self->_options.icons, type);
    });
    column->addWidget(_iconTiles);
    column->addWidget(SettingsPageFrame::text(
        QStringLiteral("Иконка окна меняется сразу; значок в меню приложений может обновиться через 1–2 секунды."), 12,
        appIcon, false, true));
    list->addWidget(appIcon);
  }

  // Kept as a member because _refresh shows or hides the whole card by the controller's
  // showsSaveCard().
  _saveCard = SettingsPageFrame::card(host, &column);
  _saveCard->setObjectName(QStringLiteral("saveCard"));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("💾 Сохранить тему"), 15, _saveCard, true));
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("Вы изменили настройки оформления. Сохраните текущую конфигурацию как отдельную тему."), 13,
      _saveCard, false, true));
  auto* save = new AppButton(QStringLiteral("Сохранить как новую тему"), [this] { openSaveDialog(); });
  save->setObjectName(QStringLiteral("saveTheme"));
  save->setFullWidth(true);
  SettingsPageFrame::keyboard(save);
  column->addWidget(save);
  list->addWidget(_saveCard);

  // An empty container that holds the place between the cards; _rebuildSavedThemes fills it and
  // casts its layout back to QVBoxLayout, so the layout must stay of that type.
  _savedThemes = new QWidget(host);
  _savedThemes->setObjectName(QStringLiteral("savedThemes"));
  auto* savedColumn = new QVBoxLayout(_savedThemes);
  savedColumn->setContentsMargins(0, 0, 0, 0);
  savedColumn->setSpacing(8);
  list->addWidget(_savedThemes);

  auto* scale = SettingsPageFrame::card(host, &column);
  _uiScaleBadge = badge(scale);
  _uiScaleBadge->setObjectName(QStringLiteral("uiScaleBadge"));
  column->addLayout(titleRow(QStringLiteral("Масштаб интерфейса"), _uiScaleBadge, scale));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Измените размер текста, кнопок и других элементов"), 13,
                                            scale, false, true));
  auto* scaleRow = new QHBoxLayout;
  scaleRow->addWidget(SettingsPageFrame::text(QStringLiteral("A"), 14, scale));
  // 16 steps of 0.05 from 0.7 reach 1.5, the 70% and 150% of the labels below. Changing the count,
  // the offset in the handler or the one in uiScaleStep means changing all of them.
  _uiScale = slider(16, scale, QStringLiteral("Масштаб интерфейса"));
  // valueChanged fires during a drag as well, so the new scale is applied at each step passed. It
  // would also fire for setValue in code, which is why _refresh blocks the sliders' signals.
  connect(_uiScale, &QSlider::valueChanged, this, [this](int step) { _controller->setUiScale(0.7 + step * kStep); });
  scaleRow->addWidget(_uiScale, 1);
  scaleRow->addWidget(SettingsPageFrame::text(QStringLiteral("A"), 22, scale));
  _uiScaleValue = SettingsPageFrame::text(QString(), 12, scale, true);
  _uiScaleValue->setWordWrap(false);
  scaleRow->addWidget(_uiScaleValue);
  column->addLayout(scaleRow);
  column->addLayout(endLabels({QStringLiteral("70%"), QStringLiteral("100%"), QStringLiteral("150%")}, scale));
  // The sample's icon follows the icon scale alone: a colour glyph is drawn afresh at every new size.
  auto* sample = new QHBoxLayout;
  _sampleIcon = SettingsPageFrame::text(QStringLiteral("🏠"), 24, scale);
  _sampleIcon->setWordWrap(false);
  sample->addWidget(_sampleIcon, 0, Qt::AlignTop);
  auto* sampleTexts = new QVBoxLayout;
  _sampleTitle = SettingsPageFrame::text(QStringLiteral("Пример текста"), 14, scale, true);
  _sampleText = SettingsPageFrame::text(QStringLiteral("Описание элемента"), 13, scale, false, true);
  sampleTexts->addWidget(_sampleTitle);
  sampleTexts->addWidget(_sampleText);
  sample->addLayout(sampleTexts, 1);
  column->addLayout(sample);
  list->addWidget(scale);

  auto* corner = SettingsPageFrame::card(host, &column);
  _cornerBadge = badge(corner);
  _cornerBadge->setObjectName(QStringLiteral("cornerBadge"));
  column->addLayout(titleRow(QStringLiteral("Форма элементов"), _cornerBadge, corner));
  column->addWidget(SettingsPageFrame::text(QStringLiteral("От строгих прямоугольников до мягких круглых форм"), 13,
                                            corner, false, true));
  auto* cornerRow = new QHBoxLayout;
  cornerRow->addWidget(SettingsPageFrame::text(QStringLiteral("□"), 18, corner));
  // 20 steps of 0.05 cover the whole range from 0, square, to 1, fully round.
  _corner = slider(20, corner, QStringLiteral("Форма элементов"));
  connect(_corner, &QSlider::valueChanged, this, [this](int step) { _controller->setCornerRadius(step * kStep); });
  cornerRow->addWidget(_corner, 1);
  cornerRow->addWidget(SettingsPageFrame::text(QStringLiteral("○"), 18, corner));
  _cornerValue = SettingsPageFrame::text(QString(), 12, corner, true);
  _cornerValue->setWordWrap(false);
  cornerRow->addWidget(_cornerValue);
  column->addLayout(cornerRow);
  column->addLayout(endLabels({QStringLiteral("Квадратные"), QStringLiteral("Круглые")}, corner));
  auto* samples = new QHBoxLayout;
  // _refresh picks the radius and colours of these samples by their position, so the order card,
  // button, message must match its radii array.
  for (const QString& word : {QStringLiteral("Карточка"), QStringLiteral("Кнопка"), QStringLiteral("Сообщение")}) {
    auto* sample = SettingsPageFrame::text(word, 12, corner);
    sample->setAlignment(Qt::AlignCenter);
    sample->setFixedHeight(word == QStringLiteral("Карточка") ? 80 : 40);
    samples->addWidget(sample);
    _cornerSamples.push_back(sample);
  }
  column->addLayout(samples);
  list->addWidget(corner);

  auto* icons = SettingsPageFrame::card(host, &column);
  _iconBadge = badge(icons);
  _iconBadge->setObjectName(QStringLiteral("iconBadge"));
  column->addLayout(titleRow(QStringLiteral("Глобальный размер иконок"), _iconBadge, icons));
  column->addWidget(SettingsPageFrame::text(
      QStringLiteral("Глобальный масштаб всех тапаемых кнопок и иконок: AppBar, нижняя навигация, FAB, кнопки звонка, "
                     "поле ввода в чате, IconButton'ы по всему приложению."),
      13, icons, false, true));
  auto* iconRow = new QHBoxLayout;
  iconRow->addWidget(SettingsPageFrame::text(QStringLiteral("−"), 16, icons));
  // 11 steps of 0.05 from 0.85 end at 1.40, the 85% and 140% shown under the slider.
  _icon = slider(11, icons, QStringLiteral("Глобальный размер иконок"));
  connect(_icon, &QSlider::valueChanged, this, [this](int step) { _controller->setIconScale(0.85 + step * kStep); });
  iconRow->addWidget(_icon, 1);
  iconRow->addWidget(SettingsPageFrame::text(QStringLiteral("+"), 24, icons));
  _iconValue = SettingsPageFrame::text(QString(), 12, icons, true);
  _iconValue->setWordWrap(false);
  iconRow->addWidget(_iconValue);
  column->addLayout(iconRow);
  auto* resetRow = new QHBoxLayout;
  resetRow->addWidget(SettingsPageFrame::text(QStringLiteral("85%"), 11, icons, false, true));
  resetRow->addStretch();
  auto* reset = new GlassOutlineButton(
      QStringLiteral("Сбросить"), [this] { _controller->resetIconScale(); }, icons);
  reset->setObjectName(QStringLiteral("iconReset"));
  SettingsPageFrame::keyboard(reset);
  _iconReset = reset;
  resetRow->addWidget(reset);
  resetRow->addStretch();
  resetRow->addWidget(SettingsPageFrame::text(QStringLiteral("140%"), 11, icons, false, true));
  column->addLayout(resetRow);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Предпросмотр"), 11, icons, true, true));
  _iconPreview = SettingsPageFrame::text(QStringLiteral("🏠   💬   ✅   ⚙"), 24, icons);
  _iconPreview->setAlignment(Qt::AlignCenter);
  column->addWidget(_iconPreview);
  list->addWidget(icons);

  auto* help = SettingsPageFrame::card(host, &column);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("ℹ Справка"), 15, help, true));
  auto* helpText = SettingsPageFrame::text(
      QStringLiteral("• Тема — единый пресет: палитра, фон чата и стиль пузырьков\n• Удерживайте карточку темы для "
                     "предпросмотра\n• Масштаб интерфейса меняет шрифты, отступы и иконки\n• Форма элементов задаёт "
                     "скругление карточек и кнопок\n• Все изменения применяются мгновенно"),
      13, help, false, true);
  column->addWidget(helpText);
  list->addWidget(help);
  list->addSpacing(80);
  // Takes up the height left over in a tall window; without it the cards would be stretched apart.
  list->addStretch();
}

void InterfaceSettingsScreen::showEvent(QShowEvent* event) {
  // Built before it joined its window, or hidden while the theme changed: the colours of the
  // style it is shown in.
  _refresh();
  QWidget::showEvent(event);
}

void InterfaceSettingsScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // _expressive doubles as a sign that _build has got under way: an event that comes before then
  // is passed over, as _refresh would reach for widgets not made yet.
  if ((event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) && _expressive) _refresh();
}

// Brings the page in line with the theme's config and the current style. It runs at every slider
// step, so the helpers it calls skip whatever hasn't changed, and none of its updates may reach
// the controller as if the user had made them.
void InterfaceSettingsScreen::_refresh() {
  const CustomThemeConfig& config = _theme.config();
  const GlassStyle& style = glassStyleOf(this);
  setSheet(_expressive, QStringLiteral("color: %1;").arg(css(style.scheme.onSurface)));
  for (int i = 0; i < int(_bubbleTiles.size()); ++i) {
    // All tiles are set on each pass, since they are in no exclusive group: a click flips only the
    // tapped tile's own checked state, and this loop clears the one chosen before.
    const bool chosen = config.messageBubbleStyle == MessageBubbleStyle(i);
    _bubbleTiles[i]->setChecked(chosen);
    setSheet(_bubbleTiles[i],
             chosen
                 ? QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; border-radius: 12px; "
                                  "font-weight: bold; padding: 6px; }")
                       .arg(css(style.scheme.primary), css(style.scheme.primaryContainer))
                 : QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 12px; "
                                  "padding: 6px; }")
                       .arg(css(style.scheme.onSurface), css(withAlpha(style.scheme.surfaceVariant, 0.5)),
                            css(withAlpha(style.accent, 0.35))));
  }
  _expressive->setChecked(_controller->expressiveAnimations());
  _expressiveSubtitle->setText(_controller->expressiveSubtitle());
  _refreshBackground();
  _saveCard->setVisible(_controller->showsSaveCard());
  _rebuildSavedThemes();

  // Moving a slider here must not write the value back.
  const QSignalBlocker b1(_uiScale), b2(_corner), b3(_icon);
  const QString sliderSheet = glassSliderSheet(style);
  for (QSlider* s : {_uiScale, _corner, _icon}) setSheet(s, sliderSheet);
  // A stored value between two steps shows at the nearest one, while the percent text is made from
  // the exact value. A scale of 1.02 puts the handle at step 6, which stands for 1.0; with signals
  // on, that move could overwrite 1.02 with 1.0.
  _uiScale->setValue(uiScaleStep(config.uiScale));
  _uiScaleBadge->setText(InterfaceSettingsController::uiScaleLevel(config.uiScale));
  _uiScaleValue->setText(InterfaceSettingsController::percentText(config.uiScale));
  // At 0.7 the title gets 9.8, rounded to 10 pixels, and at 1.5 it gets 21. The lower limit of 1
  // is there because Qt refuses a pixel size of zero or less.
  setPixelSize(_sampleTitle, std::max(1, int(std::lround(14 * config.uiScale))));
  setPixelSize(_sampleText, std::max(1, int(std::lround(0.9 * 14 * config.uiScale))));

  _corner->setValue(cornerStep(config.cornerRadius));
  _cornerBadge->setText(InterfaceSettingsController::cornerShapeName(config.cornerRadius));
  _cornerValue->setText(InterfaceSettingsController::percentText(config.cornerRadius));
  // The radii in pixels at full roundness for the card, button and message samples; a config value
  // of 0.5 gives 12, 8 and 10. The message's 20 is half its height of 40, so at 1.0 its ends
  // become half circles.
  const double radii[] = {24, 16, 20};
  for (int i = 0; i < int(_cornerSamples.size()); ++i) {
    const QColor fill = i == 1 ? style.accent : withAlpha(style.scheme.surfaceVariant, 0.6);
    setSheet(_cornerSamples[i], QStringLiteral("color: %1; background: %2; border-radius: %3px;")
                                    .arg(css(i == 1 ? QColor(Qt::black) : style.scheme.onSurface), css(fill))
                                    .arg(int(std::lround(radii[i] * config.cornerRadius))));
  }

  _icon->setValue(iconStep(config.iconScale));
  _iconBadge->setText(InterfaceSettingsController::iconScaleLevel(config.iconScale));
  _iconValue->setText(InterfaceSettingsController::percentText(config.iconScale));
  _iconReset->setEnabled(_controller->canResetIconScale());
  setPixelSize(_iconPreview, std::max(1, int(std::lround(24 * config.iconScale))));
  // The sample's icon gets the same size as the preview row above: 24 pixels at 1.0, 20 at 0.85
  // and 34 at 1.4.
  setPixelSize(_sampleIcon, std::max(1, int(std::lround(24 * config.iconScale))));
}

// Switches between the preview with its clear button and the "not set" text, then loads the
// picture if the path is a new one.
void InterfaceSettingsScreen::_refreshBackground() {
  const std::optional<QString> path = _theme.usableChatBackgroundPath();
  _backgroundPreview->setVisible(path.has_value());
  _backgroundEmpty->setVisible(!path.has_value());
  _clearBackground->setVisible(path.has_value());
  // Visibility is set on every call, but reading and scaling a picture is too slow to repeat for
  // each slider step, so the rest runs only when the path differs from the one last shown.
  if (path == _shownBackground) return;
  _shownBackground = path;
  if (!path) {
    _backgroundPreview->clear();
    return;
  }
  QImageReader reader(*path);
  // Turns the picture by the orientation stored in the file; without this, many phone photos would
  // lie on their side.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  // A label not laid out yet can report a very small width, so at least 200 pixels are used.
  const int width = std::max(200, _backgroundPreview->width());
  // Scales until the picture covers the whole area, then cuts from the top left corner. At a width
  // of 300, a picture of 400 by 300 becomes 300 by 225 and loses its lowest 75 rows. A file that
  // can't be read gives a null image, which stays null through these calls and leaves the label
  // blank.
  _backgroundPreview->setPixmap(QPixmap::fromImage(
      image.scaled(width, 150, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(0, 0, width, 150)));
  // The button is 28 wide, so starting 36 from the right leaves a margin of 8 pixels.
  _backgroundClose->setGeometry(width - 36, 6, 28, 28);
}

// Replaces all the rows when the list of saved themes has changed. Comparing whole configs also
// catches a theme whose values changed while the number of themes stayed the same.
void InterfaceSettingsScreen::_rebuildSavedThemes() {
  const std::vector<CustomThemeConfig>& saved = _theme.savedThemes();
  // The flag makes the first call go through even with no saved themes, when the empty list equals
  // the initial one; otherwise the empty container would never be hidden.
  if (_savedThemesBuilt && saved == _shownSavedThemes) return;
  _savedThemesBuilt = true;
  _shownSavedThemes = saved;
  auto* column = static_cast<QVBoxLayout*>(_savedThemes->layout());
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      // Deleted later, not at once: this can run inside the click of a button in one of these very
      // rows, which must survive until its signal has been handled. Hiding it first keeps the old
      // row from showing next to the new ones.
      widget->deleteLater();
    }
    // takeAt hands over the layout item, which has to be deleted here; doing so doesn't delete the
    // widget it held.
    delete item;
  }
  _savedThemes->setVisible(!saved.empty());
  for (int i = 0; i < int(saved.size()); ++i) {
    // A copy, which the apply handler below captures as well. The provider's list may change after
    // the row is built, and a reference into it could then dangle.
    const CustomThemeConfig config = saved[i];
    const SavedThemeRowTexts texts = InterfaceSettingsController::savedThemeRow(config);
    auto* row = new GlassCard(_savedThemes);
    row->setObjectName(QStringLiteral("savedTheme%1").arg(i));
    row->setPadding(QMargins(12, 10, 12, 10));
    auto* content = new QWidget(row);
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    auto* swatch = new QLabel(content);
    swatch->setFixedSize(36, 36);
    swatch->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(css(config.primaryColor)));
    line->addWidget(swatch);
    auto* textColumn = new QVBoxLayout;
    textColumn->setSpacing(2);
    textColumn->addWidget(SettingsPageFrame::text(texts.name, 14, content, true));
    textColumn->addWidget(SettingsPageFrame::text(texts.styleLine, 12, content, false, true));
    auto* shape =
        SettingsPageFrame::text(QStringLiteral("Aa ") + texts.scaleText + QStringLiteral("  ") +
                                    (texts.roundIcon ? QStringLiteral("○ ") : QStringLiteral("□ ")) + texts.cornerName,
                                12, content, false, true);
    shape->setObjectName(QStringLiteral("shapeLine"));
    textColumn->addWidget(shape);
    line->addLayout(textColumn, 1);
    auto* apply = new QToolButton(content);
    apply->setObjectName(QStringLiteral("apply"));
    apply->setText(QStringLiteral("✓"));
    apply->setToolTip(QStringLiteral("Применить"));
    apply->setAccessibleName(QStringLiteral("Применить"));
    SettingsPageFrame::keyboard(apply);
    connect(apply, &QToolButton::clicked, this, [this, config] { _controller->applySavedTheme(config); });
    line->addWidget(apply);
    auto* remove = new QToolButton(content);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setText(QStringLiteral("🗑"));
    remove->setToolTip(QStringLiteral("Удалить"));
    remove->setAccessibleName(QStringLiteral("Удалить"));
    SettingsPageFrame::keyboard(remove);
    const QString name = config.themeName;
    // Deletion goes by the theme's name, not by the row's index, which could point to another
    // theme once the list has changed.
    connect(remove, &QToolButton::clicked, this, [this, name] { confirmDelete(name); });
    line->addWidget(remove);
    row->setChild(content);
    column->addWidget(row);
  }
}

void InterfaceSettingsScreen::pickBackground() {
  // The result isn't handled here; the picture appears when a later _refresh finds a new path in
  // the theme.
  if (_options.picker) _controller->pickChatBackground(*_options.picker);
}

// Asks for a name in an overlay over the whole window. The buttons only close the overlay, the
// confirming one with the typed text as its result, and the closed handler alone speaks to the
// controller, whichever way the dialog ends.
void InterfaceSettingsScreen::openSaveDialog() {
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(SettingsPageFrame::text(QStringLiteral("Введите название для вашей темы:"), 13, content));
  GlassTextField::Options field;
  field.label = QStringLiteral("Название темы");
  field.hint = QStringLiteral("Моя тема");
  field.autofocus = true;
  auto* name = new GlassTextField(field, content);
  name->setObjectName(QStringLiteral("themeName"));
  column->addWidget(name);
  // The buttons have to exist before the dialog that contains them, so the overlay isn't known
  // yet. They take the address of the member and look up the overlay when pressed; copying its
  // value here would give them null or an earlier dialog.
  QPointer<GlassOverlay>* slot = &_saveDialog;
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [slot] {
    if (*slot) (*slot)->close();
  });
  cancel->setObjectName(QStringLiteral("saveCancel"));
  auto* confirm = new GlassGradientButton(GlassIcon::check, QStringLiteral("Сохранить"), [slot, name] {
    if (*slot) (*slot)->close(name->text());
  });
  confirm->setObjectName(QStringLiteral("saveConfirm"));
  SettingsPageFrame::keyboard(cancel);
  SettingsPageFrame::keyboard(confirm);
  auto* dialog =
      new GlassDialog(GlassIcon::none, std::nullopt, QStringLiteral("Сохранить тему"), content, {cancel, confirm});
  _saveDialog = GlassDialog::open(window(), dialog);
  QPointer<InterfaceSettingsScreen> self(this);
  connect(_saveDialog, &GlassOverlay::closed, this, [self](const QVariant& result) {
    if (!self) return;
    // An invalid result means closed without a name and becomes nullopt. Confirming an empty field
    // gives a valid but empty string, so the controller can tell the two apart.
    self->_controller->saveThemeAs(result.isValid() ? std::optional<QString>(result.toString()) : std::nullopt);
  });
}

// Opens the question and returns at once; the deletion happens in the closed handler. That handler
// keeps its own copy of the name, since the row that supplied it may be rebuilt while the dialog
// is open.
void InterfaceSettingsScreen::confirmDelete(const QString& name) {
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить тему?");
  options.message =
      QStringLiteral("Тема \"") + name + QStringLiteral("\" будет удалена без возможности восстановления.");
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Удалить");
  _deleteDialog = ConfirmDialog::open(window(), options);
  QPointer<InterfaceSettingsScreen> self(this);
  connect(_deleteDialog, &GlassOverlay::closed, this, [self, name](const QVariant& result) {
    // Only a confirmation deletes; cancel and a tap outside do nothing.
    if (self && result.isValid() && result.toBool()) self->_controller->deleteTheme(name);
  });
}

}  // namespace tamrix
