/*
 * Lays out the profile page and keeps it in step with its controller. The constructor builds
 * either a short page for an absent account id or the full page, and connects only the full one.
 * From then on a tap or an edit calls the controller, its changed signal runs _apply, which copies
 * the state into the widgets, and fieldsReset runs _applyFields for the two text fields. The
 * _applyingFields flag separates the screen's own writes to those fields from typing. The small
 * painted widgets at the top serve as parts of the page.
 */
#include "features/profile/screens/profile_screen.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/profile/screens/profile_avatar_header.h"
#include "features/profile/screens/profile_tone_button.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/glass_notice_box.h"
#include "widgets/qr/qr_code_view.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tamrix {
namespace {

// This helper and the next two return functions of the style, not fixed colours, so a label can
// work out its tone from the style it is given.
GlassText::ColorFn onSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}
GlassText::ColorFn muted() {
  return [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.55); };
}
GlassText::ColorFn warningTone() {
  return [](const GlassStyle& s) { return s.tamrixColors.warning; };
}

// The white card the QR code is read from, in both themes.
class WhiteCard : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), glassStyleOf(this).cardRadius, glassStyleOf(this).cardRadius);
  }
};

// A busy arc that turns only while it is on screen.
class Spinner : public QWidget {
public:
  explicit Spinner(int side, QWidget* parent = nullptr) : QWidget(parent) {
    // Only the height is fixed. paintEvent centres a 32 px arc in the area, so a height of 64
    // leaves 16 px above and below it.
    setFixedHeight(side);
    _turn.setStartValue(0.0);
    _turn.setEndValue(1.0);
    _turn.setDuration(1000);
    // A count of -1 repeats until stop() is called, here one turn a second.
    _turn.setLoopCount(-1);
    connect(&_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setAccessibleName(QStringLiteral("Загрузка"));
  }

protected:
  void showEvent(QShowEvent*) override { _turn.start(); }
  // Without this the endless animation would go on running for a hidden widget. The next show
  // event starts it again.
  void hideEvent(QHideEvent*) override { _turn.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
    paintGlassSpinner(p, box, glassStyleOf(this).accent, 3, _turn.currentValue().toDouble());
  }

private:
  QVariantAnimation _turn;
};

// The slot id in a monospace face with its copy mark; a tap, Enter or Space copies.
class SlotIdRow : public QAbstractButton {
public:
  explicit SlotIdRow(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
  }
  void setCopied(bool copied) {
    // _apply passes the flag on each state change, so an unchanged value must not cause a repaint.
    if (copied == _copied) return;
    _copied = copied;
    update();
  }

protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Return and Enter are turned into a click here, with the same clicked signal as a mouse tap;
    // Space is left to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(24);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(font);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // Centres the id, a 10 px gap and the 22 px icon as one group: a 200 px text in a 400 px row
    // makes a group of 232 px that starts at 84.
    const double start = width() / 2.0 - (textWidth + 10 + 22) / 2;
    // Black in both themes, because the row lies on the white card.
    p.setPen(withAlpha(Qt::black, 0.87));
    p.drawText(QRectF(start, 0, textWidth + 4, height()), Qt::AlignVCenter, text());
    const QRectF icon(start + textWidth + 10, height() / 2.0 - 11, 22, 22);
    paintGlassIcon(p, _copied ? GlassIcon::check : GlassIcon::contentCopy, icon,
                   _copied ? style.tamrixColors.success : withAlpha(Qt::black, 0.55));
    if (hasFocus()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(style.accent, 2));
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    }
  }

private:
  bool _copied = false;
};

// The modal progress dialog: a veil over the screen that takes every pointer and key.
class ProgressVeil : public QWidget {
public:
  explicit ProgressVeil(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Подождите"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new Spinner(64, this), 0, Qt::AlignCenter);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), withAlpha(Qt::black, 0.4));
  }
  // The base handlers would ignore the event and let it travel on to the parent. With an empty
  // body it stays accepted and ends at the veil; the key handler below works the same way.
  void mousePressEvent(QMouseEvent*) override {}
  void keyPressEvent(QKeyEvent*) override {}
};

// A round tinted badge behind an icon.
class IconBadge : public QWidget {
public:
  IconBadge(GlassIcon icon, QWidget* parent = nullptr) : QWidget(parent), _icon(icon) { setFixedSize(88, 88); }

protected:
  void paintEvent(QPaintEvent*) override {
    const QColor red = glassStyleOf(this).destructive;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(red, 0.14));
    p.drawEllipse(QRectF(rect()));
    paintGlassIcon(p, _icon, QRectF(22, 22, 44, 44), red);
  }

private:
  GlassIcon _icon;
};

AppButton* button(const QString& objectName, const QString& label, GlassIcon icon, std::function<void()> onTap,
                  AppButtonType type) {
  // Created without a parent: the layout the caller adds it to supplies one, and with it the
  // ownership.
  auto* b = new AppButton(label, std::move(onTap), type);
  b->setIcon(icon);
  b->setObjectName(objectName);
  b->setAccessibleName(label);
  return b;
}

}  // namespace

ProfileScreen::ProfileScreen(ProfileController* controller, AvatarPictures* pictures, QWidget* parent)
    : QWidget(parent), _controller(controller), _pictures(pictures) {
  setObjectName(QStringLiteral("profile_screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Without an account id the short page is built and no signal is connected, so the other members
  // set by _build stay unset. An id that turns up later does not change this screen; a new one has
  // to be created.
  if (!_controller || _controller->slotId().isEmpty()) {
    _buildMissing();
    return;
  }
  _build();
  connect(_controller, &ProfileController::changed, this, [this] { _apply(); });
  connect(_controller, &ProfileController::fieldsReset, this, [this] { _applyFields(); });
  // The signals report later changes only, so the first fill is done by hand.
  _applyFields();
  _apply();
}

// Both branches meet at the threshold: at kMaxContentWidth + 48 the formula would also give 24, so
// the margin does not jump while resizing. A screen 100 px wider than the limit gets 50 on each
// side.
int ProfileScreen::sideMargin(int width) { return width > kMaxContentWidth + 48 ? (width - kMaxContentWidth) / 2 : 24; }

void ProfileScreen::_buildMissing() {
  // The cast holds because the constructor has just installed a QVBoxLayout.
  auto* column = static_cast<QVBoxLayout*>(layout());
  column->addStretch();
  column->addWidget(new IconBadge(GlassIcon::errorOutline), 0, Qt::AlignHCenter);
  auto* title = new GlassText(QStringLiteral("ID не найден"), 22, 700, onSurface());
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* text = new GlassText(
      QStringLiteral("Криптографические ключи повреждены или отсутствуют. Требуется повторная регистрация."), 15, 400,
      muted());
  text->setAlignment(Qt::AlignCenter);
  text->setMaximumWidth(420);
  column->addWidget(text, 0, Qt::AlignHCenter);
  // The tap may come after the controller is destroyed; the copied QPointer is null then and
  // nothing happens.
  QPointer<ProfileController> controller = _controller;
  auto* reset = button(
      QStringLiteral("profile_new_account"), QStringLiteral("Создать новый аккаунт"), GlassIcon::refresh,
      [controller] {
        if (controller) controller->startNewAccount();
      },
      AppButtonType::primary);
  column->addWidget(reset, 0, Qt::AlignHCenter);
  column->addStretch();
}

void ProfileScreen::_build() {
  // The button callbacks below capture this raw pointer, so the controller has to outlive the
  // buttons. Connections that name c as their context are cut by Qt when it is destroyed.
  ProfileController* c = _controller;
  _scroll = new QScrollArea;
  _scroll->setObjectName(QStringLiteral("profile_scroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  _column = new QVBoxLayout(content);
  // Starting margins only; resizeEvent recomputes the side ones from the screen's width.
  _column->setContentsMargins(24, 16, 24, 24);
  _column->setSpacing(16);
  _scroll->setWidget(content);
  layout()->addWidget(_scroll);

  // 1. Save, only while something changed.
  _save = button(
      QStringLiteral("profile_save"), QStringLiteral("Сохранить"), GlassIcon::check, [c] { c->saveProfile(); },
      AppButtonType::primary);
  _column->addWidget(_save, 0, Qt::AlignRight);

  // 2. The avatar header, its error row, its two buttons and the hint.
  _header = new ProfileAvatarHeader(_pictures);
  connect(_header, &ProfileAvatarHeader::viewRequested, c, [c] { c->viewAvatar(); });
  connect(_header, &ProfileAvatarHeader::manageRequested, c, [c] { c->openManager(); });
  // Whether the gallery is empty is asked at the moment of the tap, not when the page is built.
  // The _addPhoto button passes the same argument.
  connect(_header, &ProfileAvatarHeader::addRequested, c, [c] { c->pickAndUploadAvatar(c->headerItems().empty()); });
  connect(_header, &ProfileAvatarHeader::pageRequested, c, [c](int index) { c->setPageIndex(index); });
  connect(_header, &ProfileAvatarHeader::dragChanged, c, [c](bool over) { c->setDragOver(over); });
  connect(_header, &ProfileAvatarHeader::dropped, c, [c](const QString& path) { c->handleDrop(path); });
  _column->addWidget(_header);

  _galleryError = new QWidget;
  auto* errorRow = new QHBoxLayout(_galleryError);
  errorRow->setContentsMargins(4, 0, 4, 0);
  auto* errorText = new GlassText(QStringLiteral("Не удалось загрузить галерею аватаров"), 13, 500, warningTone());
  // Serves as a sign only: its callback is empty and it refuses focus, so Tab skips it and goes on
  // to the retry action.
  auto* errorIcon = new HeaderIconAction(GlassIcon::cloudOff, QStringLiteral("Нет связи"), {}, 18);
  errorIcon->setFocusPolicy(Qt::NoFocus);
  errorRow->addWidget(errorIcon);
  errorRow->addWidget(errorText, 1);
  auto* retry = new HeaderIconAction(
      GlassIcon::refresh, QStringLiteral("Повторить загрузку галереи"), [c] { c->reloadGallery(true); }, 20);
  retry->setObjectName(QStringLiteral("profile_gallery_retry"));
  errorRow->addWidget(retry);
  _column->addWidget(_galleryError);

  auto* avatarButtons = new QHBoxLayout;
  avatarButtons->setSpacing(12);
  _addPhoto = button(
      QStringLiteral("profile_add_photo"), QStringLiteral("Добавить фото"), GlassIcon::add,
      [c] { c->pickAndUploadAvatar(c->headerItems().empty()); }, AppButtonType::primary);
  _addPhoto->setFullWidth(true);
  _manage = button(
      QStringLiteral("profile_manage"), QStringLiteral("Управлять"), GlassIcon::appGrid, [c] { c->openManager(); },
      AppButtonType::secondary);
  _manage->setFullWidth(true);
  avatarButtons->addWidget(_addPhoto, 1);
  avatarButtons->addWidget(_manage, 1);
  _column->addLayout(avatarButtons);
  auto* hint =
      new GlassText(QStringLiteral("Свайпайте или нажимайте для просмотра • Перетащите фото на шапку для загрузки"), 12,
                    400, muted());
  hint->setAlignment(Qt::AlignCenter);
  _column->addWidget(hint);

  // 3. The QR card.
  _column->addWidget(_buildQrCard());

  // 4. Scan, share, copy.
  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(12);
  // The share callback renders the card when it is called, which can be after this screen is gone.
  // It then finds self null and answers with empty bytes.
  QPointer<ProfileScreen> self(this);
  tiles->addWidget(new ProfileToneButton(
      ProfileToneButton::Shape::tile, GlassIcon::search, QStringLiteral("Сканировать"),
      [](const GlassStyle& s) { return s.accent; }, [c] { c->scanQr(); }));
  tiles->addWidget(new ProfileToneButton(
      ProfileToneButton::Shape::tile, GlassIcon::openInNew, QStringLiteral("Поделиться"),
      [](const GlassStyle& s) { return s.accentViolet; },
      [c, self] { c->shareQrAsImage([self] { return self ? self->renderQrCard() : QByteArray(); }); }));
  tiles->addWidget(new ProfileToneButton(
      ProfileToneButton::Shape::tile, GlassIcon::contentCopy, QStringLiteral("Копировать"),
      [](const GlassStyle& s) { return s.tamrixColors.success; }, [c] { c->copySlotId(); }));
  _column->addLayout(tiles);

  // 5. The fields.
  auto* panel = new GlassCard;
  panel->setObjectName(QStringLiteral("profile_more"));
  auto* inner = new QWidget;
  auto* fields = new QVBoxLayout(inner);
  fields->setContentsMargins(16, 14, 16, 14);
  fields->setSpacing(10);
  fields->addWidget(new GlassText(QStringLiteral("Дополнительно"), 17, 700, onSurface()));
  GlassTextField::Options nameOptions;
  nameOptions.label = QStringLiteral("Отображаемое имя");
  nameOptions.prefixIcon = GlassIcon::person;
  _name = new GlassTextField(nameOptions);
  _name->setObjectName(QStringLiteral("profile_name"));
  _name->setAccessibleName(nameOptions.label);
  GlassTextField::Options aboutOptions;
  aboutOptions.label = QStringLiteral("О себе");
  aboutOptions.hint = QStringLiteral("Несколько слов о себе");
  aboutOptions.prefixIcon = GlassIcon::info;
  aboutOptions.maxLines = 3;
  aboutOptions.maxLength = OwnProfileRules::kAboutLimit;
  _about = new GlassTextField(aboutOptions);
  _about->setObjectName(QStringLiteral("profile_about"));
  _about->setAccessibleName(aboutOptions.label);
  connect(_name, &GlassTextField::textChanged, this, [this](const QString& text) {
    // The flag keeps the texts written by _applyFields from being reported to the controller as
    // the user's edits.
    if (!_applyingFields && _controller) _controller->editName(text);
  });
  connect(_about, &GlassTextField::textChanged, this, [this](const QString& text) {
    if (_applyingFields || !_controller) return;
    // QString::size counts UTF-16 units, so a character outside the basic plane, such as many
    // emoji, takes two of the limit.
    if (text.size() > OwnProfileRules::kAboutLimit) {
      // The multi-line editor has no length limit of its own: what goes past it is refused.
      _applyingFields = true;
      // Cuts from the end: one character typed into a full field drops the last one. As the flag
      // is set, a textChanged raised by this write returns at the top of the handler and does not
      // run it again.
      _about->setText(text.left(OwnProfileRules::kAboutLimit));
      // Replacing the text can lose the cursor position, so it is put at the end, where typing
      // goes on.
      if (auto* editor = qobject_cast<QPlainTextEdit*>(_about->editor())) editor->moveCursor(QTextCursor::End);
      _applyingFields = false;
    }
    // The field is read again because the text argument may still hold the uncut version.
    _controller->editAbout(_about->text());
  });
  fields->addWidget(_name);
  fields->addWidget(_about);
  panel->setChild(inner);
  _column->addWidget(panel);

  // 6. The hint to share.
  _column->addWidget(new GlassNoticeBox(GlassNoticeBox::Kind::warning, GlassIcon::info,
                                        QStringLiteral("Поделитесь своим ID или QR-кодом, чтобы вас могли найти"), {},
                                        glassStyleOf(this).tamrixColors.warning));

  // 7-9. The account actions.
  auto* keys = new ProfileToneButton(
      ProfileToneButton::Shape::outline, GlassIcon::lock, QStringLiteral("Перегенерировать ключи"),
      [](const GlassStyle& s) { return s.accentViolet; }, [c] { c->regenerateKeys(); });
  keys->setObjectName(QStringLiteral("profile_regenerate_keys"));
  auto* signOut = new ProfileToneButton(
      ProfileToneButton::Shape::outline, GlassIcon::back, QStringLiteral("Выйти из аккаунта"),
      [](const GlassStyle& s) { return s.tamrixColors.warning; }, [c] { c->signOut(); });
  signOut->setObjectName(QStringLiteral("profile_sign_out"));
  // Kept in a member, unlike the two buttons above, because _apply updates it with the state.
  _delete = new ProfileToneButton(
      ProfileToneButton::Shape::outline, GlassIcon::deleteBin, QStringLiteral("Удалить аккаунт"),
      [](const GlassStyle& s) { return s.destructive; }, [c] { c->deleteAccount(); });
  _delete->setObjectName(QStringLiteral("profile_delete_account"));
  _column->addWidget(keys);
  _column->addWidget(signOut);
  _column->addWidget(_delete);
  _column->addStretch();

  // A child of the screen but outside its layout, so that it can cover the scroll area. Its
  // geometry therefore has to be set by hand, in resizeEvent and again before it is shown.
  _veil = new ProgressVeil(this);
  _veil->setObjectName(QStringLiteral("profile_progress"));
  _veil->hide();
}

QWidget* ProfileScreen::_buildQrCard() {
  ProfileController* c = _controller;
  _qrCard = new WhiteCard;
  _qrCard->setObjectName(QStringLiteral("profile_qr_card"));
  auto* column = new QVBoxLayout(_qrCard);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  // Takes the code's side as its height, since _apply shows one or the other in the same place on
  // the card.
  _qrSpinner = new Spinner(kQrSide);
  column->addWidget(_qrSpinner);
  _qr = new QrCodeView(kQrSide);
  _qr->setObjectName(QStringLiteral("profile_qr"));
  _qr->setAccessibleName(QStringLiteral("QR-код профиля"));
  column->addWidget(_qr, 0, Qt::AlignHCenter);
  _qrWarning = new QWidget;
  auto* warning = new QHBoxLayout(_qrWarning);
  warning->setContentsMargins(0, 0, 0, 0);
  warning->addWidget(
      new GlassText(QStringLiteral("QR без E2E ключа — собеседник не сможет\nдобавить контакт через скан. Обновите."),
                    12, 500, warningTone()),
      1);
  auto* refresh = new HeaderIconAction(
      GlassIcon::refresh, QStringLiteral("Обновить QR"), [c] { c->retryQr(); }, 20);
  refresh->setObjectName(QStringLiteral("profile_qr_refresh"));
  // On the white card in either theme.
  refresh->setColor(withAlpha(Qt::black, 0.6));
  warning->addWidget(refresh);
  column->addWidget(_qrWarning);
  auto* slot = new SlotIdRow;
  slot->setObjectName(QStringLiteral("profile_slot_id"));
  connect(slot, &QAbstractButton::clicked, c, [c] { c->copySlotId(); });
  // SlotIdRow is known only inside this source file, so _apply has to cast the member back to
  // reach setCopied. Whatever is stored here must be a SlotIdRow.
  _slotRow = slot;
  column->addWidget(slot);
  return _qrCard;
}

void ProfileScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Null on the page for an absent id, which gets resize events as well; the same goes for _veil
  // below.
  if (_column) {
    const int side = sideMargin(event->size().width());
    _column->setContentsMargins(side, 16, side, 24);
  }
  if (_veil) _veil->setGeometry(rect());
}

QByteArray ProfileScreen::renderQrCard() const {
  // The card has to be on screen: before the first show, or under a hidden parent, the result is
  // empty bytes, just as when the PNG cannot be written. Callers must be ready for an empty
  // result.
  if (!_qrCard || !_qrCard->isVisible()) return {};
  const QSize size = _qrCard->size();
  // Three image pixels for each logical one: a card of 300 x 420 gives a picture of 900 x 1260.
  // The ratio set next lets the painter go on using the card's own coordinates.
  QImage image(size * 3, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(3.0);
  // A new QImage holds undefined pixels, and the card's rounded shape does not cover the corners,
  // so they have to be cleared first.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&image);
    // With DrawChildren alone the window background is left out, which keeps the corners
    // transparent. The children are drawn as they currently stand, so a spinner or a key warning
    // in view is in the picture too.
    _qrCard->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  return bytes;
}

void ProfileScreen::_applyFields() {
  // _name is null when the page for an absent id was built.
  if (!_controller || !_name) return;
  _applyingFields = true;
  // Only a differing text is written, so a field that already matches keeps its cursor where the
  // user left it.
  if (_name->text() != _controller->nameText()) _name->setText(_controller->nameText());
  if (_about->text() != _controller->aboutText()) _about->setText(_controller->aboutText());
  _applyingFields = false;
}

void ProfileScreen::_apply() {
  if (!_controller || !_header) return;
  const ProfileState& state = _controller->state();
  const QString slot = _controller->slotId();
  const QString name = _controller->displayName();

  _save->setVisible(state.hasChanges);
  _save->setLoading(state.saving);
  // The same flag disables the add, manage and delete buttons below, so none of them can start
  // something else while it is set.
  _save->setEnabled(!state.saving);

  ProfileAvatarHeader::View view;
  view.items = _controller->headerItems();
  view.index = _controller->shownIndex();
  view.draft = state.draftAvatarFile.has_value();
  view.dragOver = state.dragOver;
  // With no display name the slot id fills the name line as well as its own. The letter below is
  // still worked out from the unreplaced name.
  view.name = name.isEmpty() ? slot : name;
  view.slotId = slot;
  view.about = _controller->about();
  view.letter = OwnProfileRules::fallbackLetter(name, slot);
  // Taken before the move on the next line, after which the contents of view can no longer be
  // relied on; the button label below needs the answer.
  const bool noItems = view.items.empty();
  _header->setView(std::move(view));
  _galleryError->setVisible(state.galleryError.has_value());
  const QString addLabel = noItems ? QStringLiteral("Добавить фото") : QStringLiteral("Добавить аватар");
  if (_addPhoto->text() != addLabel) {
    _addPhoto->setText(addLabel);
    _addPhoto->setAccessibleName(addLabel);
  }
  _addPhoto->setEnabled(!state.saving);
  _manage->setEnabled(!state.saving);

  _qrSpinner->setVisible(state.qrLoading);
  _qr->setVisible(!state.qrLoading);
  // Without QR data the code carries the link built from the slot id. The text is set even while
  // the spinner stands in its place, so the view is up to date when it is shown.
  _qr->setText(state.qrData.value_or(OwnProfileRules::slotLink(slot)));
  // Held back during loading, so a retry does not show the spinner and the earlier warning
  // together.
  _qrWarning->setVisible(!state.qrLoading && state.qrMissingKey);
  if (_slotRow->text() != slot) {
    _slotRow->setText(slot);
    _slotRow->setAccessibleName(QStringLiteral("Скопировать ID ") + slot);
  }
  static_cast<SlotIdRow*>(_slotRow)->setCopied(state.slotIdCopied);

  _delete->setLabel(state.saving ? QStringLiteral("Удаление...") : QStringLiteral("Удалить аккаунт"));
  _delete->setEnabled(!state.saving);

  // Once the veil is up, further state updates skip this block and do not take the focus again.
  if (state.progress != _veil->isVisible()) {
    _veil->setGeometry(rect());
    _veil->setVisible(state.progress);
    if (state.progress) {
      _veil->raise();
      // Moves the focus off the control that started the work, so that key presses reach the veil
      // and not that control.
      _veil->setFocus();
    }
  }
}

}  // namespace tamrix
