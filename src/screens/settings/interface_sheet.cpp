/*
 * Builds the interface settings sheet as one column: theme gallery, chat background, two scale
 * sliders, icon tiles and a button to the full settings. User input goes to the controller, while
 * what the sheet shows is read back from the theme provider. The provider's change signal runs the
 * refresh, which sets sliders, captions and the background preview without sending values back.
 * The constructor creates the controller and every widget that the refresh touches before it
 * connects that signal and runs the first refresh. The small widget classes before it paint the
 * background preview, the notes icon cards and the slider end icons.
 */
#include "screens/settings/interface_sheet.h"

#include "design/fixed_hues.h"
#include "design/glass_control_sheets.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/interface_settings_controller.h"
#include "providers/app_icon_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/app_icon_tiles.h"
#include "strings/tr.h"
#include "widgets/avatars/notes_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/theme/theme_preset_gallery.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tamrix {

namespace {

// Shared by the step functions and the slider handlers, which must stay exact inverses: changing
// it in one direction only would make a slider jump after each refresh.
constexpr double kSheetStep = 0.05;
constexpr int kTileImage = 62;

QString interfaceTr(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

// The colour is passed as a function of the style instead of a fixed value, so it is taken from
// whichever style the text is given.
GlassText* heading(const QString& title) {
  auto* text = new GlassText(title, 14, 600, [](const GlassStyle& s) { return s.scheme.primary; });
  text->setContentsMargins(0, 8, 0, 8);
  return text;
}

// The chosen picture, cropped to cover, or nothing; decoded once when it changes, never in paint.
class BackgroundPreview : public QWidget {
public:
  explicit BackgroundPreview(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedHeight(100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // An empty path clears the picture. The old image is dropped first, so a file that cannot be
  // read leaves a null image and the box is painted without a picture.
  void setPicture(const QString& path) {
    _image = QImage();
    if (!path.isEmpty()) {
      QImageReader reader(path);
      reader.setAutoTransform(true);
      // Reads the dimensions without decoding the pixels. Some formats cannot report them, and
      // then the picture is decoded at full size.
      const QSize source = reader.size();
      if (source.isValid()) {
        // Cover 600 × 100 at most: the sheet is never wider.
        QSize target = source.scaled(QSize(600, 100) * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding);
        // Only shrinks, since enlarging would cost memory and add no detail. At a pixel ratio of
        // 1, a 4000 × 3000 picture gets the target 600 × 450 and is decoded at that size; a 300 ×
        // 200 one would get 600 × 400 and is read as it is.
        if (target.width() < source.width()) reader.setScaledSize(target);
      }
      _image = reader.read();
    }
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, which keeps it crisp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(box, 12, 12);
    p.fillPath(clip, withAlpha(s.scheme.onSurface, 0.04));
    if (!_image.isNull()) {
      // The clip applies to the picture only; restoring before the border is drawn keeps the clip
      // from cutting off the outer half of its stroke.
      p.save();
      p.setClipPath(clip);
      QSizeF cover = QSizeF(_image.size());
      // Scales until both sides cover the box, and the overflow is split evenly by centring. In a
      // 599 × 99 box a 600 × 450 image becomes about 599 × 449, so roughly 175 pixels are cropped
      // at the top and at the bottom.
      cover.scale(box.size(), Qt::KeepAspectRatioByExpanding);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(box.center() - QPointF(cover.width() / 2, cover.height() / 2), cover), _image);
      p.restore();
    }
    p.setPen(QPen(withAlpha(FixedHues::cyan400(), 0.6), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
  }

private:
  QImage _image;
};

// A notes icon preview: the notebook on the sheet's surface, or on a light card.
class NotesIconCard : public QWidget {
public:
  NotesIconCard(const QString& label, bool light, QWidget* parent = nullptr)
      : QWidget(parent), _label(label), _light(light) {
    // Takes the tile size of TileWrap, so these cards line up in the same grid as other tiles of
    // that size.
    setFixedSize(TileWrap::kTileWidth, TileWrap::kTileHeight);
    setAccessibleName(label);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(FixedHues::cyan400(), 0.45), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    // Centred across the card and 8 pixels from the top; the label is placed relative to the
    // bottom of this square, so moving it moves the text too.
    const QRectF image((width() - kTileImage) / 2.0, 8, kTileImage, kTileImage);
    if (_light) {
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(Qt::white, 0.92));
      p.drawRoundedRect(image, 14, 14);
    }
    // The 6-pixel inset leaves a 50-pixel notebook inside the 62-pixel square, with a visible rim
    // of the light card around it.
    NotesAvatar::paint(p, image.adjusted(6, 6, -6, -6), false);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(s.scheme.onSurface);
    p.drawText(QRectF(4, image.bottom() + 6, width() - 8, 18), Qt::AlignCenter, _label);
  }

private:
  QString _label;
  bool _light;
};

// The slider works in whole steps from 0 to the given count, and callers convert to and from real
// values. The page step is also 1, so a click on the groove or a page key moves a single step. The
// name serves as both accessible name and object name, so a lookup by object name depends on the
// translated text.
QSlider* sheetSlider(int steps, const QString& name) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, steps);
  s->setSingleStep(1);
  s->setPageStep(1);
  s->setFocusPolicy(Qt::StrongFocus);
  s->setAccessibleName(name);
  s->setObjectName(name);
  return s;
}

// A small icon at the slider's ends.
class EndIcon : public QWidget {
public:
  EndIcon(GlassIcon icon, int size) : _icon(icon) { setFixedSize(size, size); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassIcon(p, _icon, QRectF(rect()), withAlpha(glassStyleOf(this).scheme.onSurface, 0.6));
  }

private:
  GlassIcon _icon;
};

// The row's layout takes ownership of the slider and icons by parenting them to the row. Only the
// slider stretches; the icons keep their fixed sizes.
QWidget* sliderRow(QSlider* slider, GlassIcon start, int startSize, GlassIcon end, int endSize) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addWidget(new EndIcon(start, startSize));
  line->addWidget(slider, 1);
  line->addWidget(new EndIcon(end, endSize));
  return row;
}

}  // namespace

// Rounds instead of truncating, because a quotient such as 0.3 / 0.05 may land just below the
// whole number. Position 0 stands for 0.7, so 1.0 gives step 6, and a value between steps goes to
// the nearest one: 0.72 gives 0.
int InterfaceSheet::scaleStep(double value) { return int(std::lround((value - 0.7) / kSheetStep)); }
// Starts at zero with no offset, so 0.6 gives step 12.
int InterfaceSheet::cornerStep(double value) { return int(std::lround(value / kSheetStep)); }

InterfaceSheet::InterfaceSheet(Services services, QWidget* parent) : QWidget(parent), _services(std::move(services)) {
  setObjectName(QStringLiteral("interface_sheet"));
  // Reads from the member, because the parameter has already been moved from in the initialiser
  // list.
  _controller = new InterfaceSettingsController(_services.theme, _services.interfaceSettings, _services.clock, this);
  const GlassStyle& style = glassStyleOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto section = [column](QWidget* w) { column->addWidget(w); };
  const auto gap = [column] { column->addSpacing(20); };

  section(heading(interfaceTr("color_scheme")));
  _gallery = new ThemePresetGallery(_services.theme, _services.clock);
  section(_gallery);
  gap();

  section(heading(interfaceTr("chat_background")));
  auto* hint = new GlassText(interfaceTr("chat_background_picker_hint"), 12, 400,
                             [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
  section(hint);
  column->addSpacing(8);
  auto* previewHost = new QWidget;
  auto* previewStack = new QVBoxLayout(previewHost);
  previewStack->setContentsMargins(0, 0, 0, 0);
  auto* preview = new BackgroundPreview;
  preview->setObjectName(QStringLiteral("background_preview"));
  _preview = preview;
  // The label lives in a layout inside the preview, so it appears on top of the painted box.
  auto* inner = new QVBoxLayout(preview);
  _noBackground = new GlassText(interfaceTr("background_not_set"), 13, 500,
                                [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
  _noBackground->setObjectName(QStringLiteral("background_not_set"));
  _noBackground->setAlignment(Qt::AlignCenter);
  inner->addWidget(_noBackground, 0, Qt::AlignCenter);
  previewStack->addWidget(preview);
  section(previewHost);
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  // The button and tile callbacks hold this guarded pointer instead of a bare one; it turns null
  // once the sheet is destroyed, and a late call then does nothing.
  QPointer<InterfaceSheet> self(this);
  auto* select = new GlassGradientButton(GlassIcon::image, interfaceTr("select"), [self] {
    if (self) self->_controller->pickChatBackground(self->_services.picker);
  });
  select->setObjectName(QStringLiteral("background_select"));
  select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  _select = select;
  _remove = new GlassOutlineButton(interfaceTr("remove"), [self] {
    if (self) self->_controller->clearBackground();
  });
  _remove->setObjectName(QStringLiteral("background_remove"));
  buttons->addWidget(select, 1);
  buttons->addWidget(_remove);
  column->addLayout(buttons);
  gap();

  section(heading(interfaceTr("ui_scale")));
  _scale = sheetSlider(kScaleSteps, interfaceTr("ui_scale"));
  section(sliderRow(_scale, GlassIcon::search, 20, GlassIcon::search, 24));
  _scaleCaption = new GlassText(QString(), 14, 700, [](const GlassStyle& s) { return s.scheme.primary; });
  _scaleCaption->setObjectName(QStringLiteral("scale_caption"));
  _scaleCaption->setAlignment(Qt::AlignCenter);
  section(_scaleCaption);
  gap();

  section(heading(interfaceTr("corner_radius")));
  _corner = sheetSlider(kCornerSteps, interfaceTr("corner_radius"));
  section(sliderRow(_corner, GlassIcon::checklist, 20, GlassIcon::checkCircle, 20));
  _cornerCaption = new GlassText(QString(), 14, 700, [](const GlassStyle& s) { return s.scheme.secondary; });
  _cornerCaption->setObjectName(QStringLiteral("corner_caption"));
  _cornerCaption->setAlignment(Qt::AlignCenter);
  section(_cornerCaption);
  const QString sliderSheet = glassSliderSheet(style);
  _scale->setStyleSheet(sliderSheet);
  _corner->setStyleSheet(sliderSheet);
  // Inverse of scaleStep: step 6 gives 0.7 + 6 × 0.05 = 1.0. The 0.7 here and the one there must
  // change together.
  connect(_scale, &QSlider::valueChanged, this, [this](int step) { _controller->setUiScale(0.7 + step * kSheetStep); });
  connect(_corner, &QSlider::valueChanged, this, [this](int step) { _controller->setCornerRadius(step * kSheetStep); });
  gap();

  section(heading(interfaceTr("app_icon")));
  // The icon provider is optional, so the callback checks it before dereferencing it for the
  // controller.
  auto* tiles = new AppIconTiles(_services.icons, [self](AppIconType type) {
    if (self && self->_services.icons) self->_controller->chooseAppIcon(*self->_services.icons, type);
  });
  _iconTiles = tiles->tiles();
  section(tiles);
  column->addSpacing(12);
  section(
      new GlassText(QStringLiteral("Иконки заметок"), 13, 700, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  column->addSpacing(8);
  auto* notes = new TileWrap;
  notes->add(new NotesIconCard(QStringLiteral("Основная"), false));
  notes->add(new NotesIconCard(QStringLiteral("Светлая"), true));
  section(notes);
  column->addSpacing(8);
  auto* caption = new GlassText(
      QStringLiteral("Иконка окна меняется сразу; значок в меню приложений может обновиться через 1–2 секунды."), 11,
      400, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.55); });
  caption->setObjectName(QStringLiteral("icon_caption"));
  section(caption);
  gap();

  auto* all = AppButton::secondary(
      [self] {
        // The handler may be left empty, and calling an empty std::function would throw, hence the
        // second check.
        if (self && self->_services.openAllSettings) self->_services.openAllSettings();
      },
      interfaceTr("all_interface_settings"), GlassIcon::openInNew);
  all->setObjectName(QStringLiteral("all_interface_settings"));
  _all = all;
  section(all);

  connect(&_services.theme, &ThemeProvider::changed, this, &InterfaceSheet::_refresh);
  // The signal reports only later changes, so the first state has to be loaded by hand. All
  // widgets used by the refresh exist by now.
  _refresh();
}

InterfaceSheet::~InterfaceSheet() = default;

QString InterfaceSheet::scaleCaption() const { return _scaleCaption->text(); }
QString InterfaceSheet::cornerCaption() const { return _cornerCaption->text(); }

// Answers from the last refresh and does not look at the disk again.
bool InterfaceSheet::showsBackground() const { return !_shownBackground.isEmpty(); }

void InterfaceSheet::_refresh() {
  const CustomThemeConfig& config = _services.theme.config();
  // Moving a slider here must not write the value back.
  const QSignalBlocker scale(_scale);
  const QSignalBlocker corner(_corner);
  _scale->setValue(scaleStep(config.uiScale));
  _corner->setValue(cornerStep(config.cornerRadius));
  // The texts come from the stored value, not the slider position, so a value between two steps is
  // not described by its rounded step.
  const QString percent = InterfaceSettingsController::percentText(config.uiScale);
  _scaleCaption->setText(percent);
  _scale->setAccessibleDescription(percent);
  const QString shape = InterfaceSettingsController::cornerShapeName(config.cornerRadius);
  _cornerCaption->setText(shape);
  _corner->setAccessibleDescription(shape);
  _refreshBackground();
}

void InterfaceSheet::_refreshBackground() {
  const std::optional<QString> path = _services.theme.usableChatBackgroundPath();
  // A file that went after the provider last looked counts as no picture.
  const QString shown = path && !path->isEmpty() && QFileInfo(*path).isFile() ? *path : QString();
  // Visibility is set before the early return below: on the first run with no background both
  // paths are empty, and the button would otherwise stay visible.
  _remove->setVisible(!shown.isEmpty());
  _noBackground->setVisible(shown.isEmpty());
  // The refresh runs on every theme change, slider moves that alter the theme included; comparing
  // paths avoids decoding the same picture each time.
  if (shown == _shownBackground) return;
  _shownBackground = shown;
  // The member has a more general type because the preview class is local to this source file. The
  // cast holds as long as the constructor stores nothing but a BackgroundPreview there.
  static_cast<BackgroundPreview*>(_preview)->setPicture(shown);
}

}  // namespace tamrix
