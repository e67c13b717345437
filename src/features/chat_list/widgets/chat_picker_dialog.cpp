/*
 * A column of tappable chat cards fills itself from a shared cache and can be wrapped in a bottom
 * sheet that answers with the tapped chat's id. The constructor starts the sweep animation and a
 * load coroutine; when the list arrives, `_show` stores it and builds one row per chat. Until then
 * the same animation drives a spinner. A tap travels from the row's callback to `chatPicked`,
 * which `open` turns into the overlay's closing value and `pick` reads back as an optional id.
 * Callbacks and coroutines that may outlive a widget hold it through a QPointer.
 */
#include "features/chat_list/widgets/chat_picker_dialog.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <memory>

namespace tamrix {

namespace {

// One chat of the list: avatar, title and arrow on a tinted card, the sweep drawn over it.
class PickerRow : public QWidget {
public:
  // No parent is passed: adding the row to the layout of `_list` makes it a child of that widget.
  // The picker pointer is kept because each paint reads the sweep's value from it, so a row must
  // not outlive its picker.
  PickerRow(ChatPickerDialog* picker, AvatarCacheService& avatars, QString title, PickerAvatarInfo avatar,
            std::function<void()> onTap)
      : _picker(picker), _title(std::move(title)), _onTap(std::move(onTap)) {
    setFixedHeight(ChatPickerDialog::kRowHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(_title);
    CachedAvatarParams params;
    params.avatarUrl = avatar.avatarUrl;
    params.userId = avatar.userId;
    params.name = _title;
    params.size = 36;
    _avatar = new CachedAvatar(params, avatars, this);
    // Clicks on the avatar fall through to the row; without this the child would take them and
    // that part of the card would not react.
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setGeometry(14, (ChatPickerDialog::kRowHeight - 36) / 2, 36, 36);
    // All rows listen to one animation, so their bands move in step. Using the row as context ends
    // the connection with the row.
    connect(picker->sweep(), &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  const QString& title() const { return _title; }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward on each side puts the 1 px border wholly inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient tint(r.topLeft(), r.bottomRight());
    tint.setColorAt(0, withAlpha(s.accent, 0.12));
    tint.setColorAt(1, withAlpha(s.accentViolet, 0.08));
    p.setPen(QPen(withAlpha(Qt::white, hasFocus() ? 0.4 : 0.14), 1));
    p.setBrush(tint);
    p.drawRoundedRect(r, 16, 16);
    // The band crosses the card diagonally, from alignment (1.8v − 1.3, −1) to (1.8v − 0.2, 1).
    const double v = _picker->sweepValue();
    // Maps alignment coordinates, -1 to 1 on both axes, to the card. At v = 0 the band runs from
    // (-1.3, -1) to (-0.2, 1), at the left edge; at v = 1 it runs from (0.5, -1) to (1.6, 1), on
    // the right.
    auto point = [&](double ax, double ay) {
      return QPointF(r.center().x() + ax * r.width() / 2, r.center().y() + ay * r.height() / 2);
    };
    QLinearGradient band(point(1.8 * v - 1.3, -1), point(1.8 * v - 0.2, 1));
    // A gradient pads with its end colours, so transparent ends keep the rest of the card
    // untouched by the band.
    band.setColorAt(0, Qt::transparent);
    band.setColorAt(0.5, withAlpha(Qt::white, 0.10));
    band.setColorAt(1, Qt::transparent);
    QPainterPath clip;
    clip.addRoundedRect(r, 16, 16);
    p.fillPath(clip, band);

    const QColor content = s.scheme.onSurface;
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(content);
    // The width leaves out the 14 px margin, the 14 px arrow and an 8 px gap. For a 360 px row the
    // text starts at 62 and is 262 wide, ending at 324, with the arrow at 332.
    const QRectF text(14 + 36 + 12, 0, width() - (14 + 36 + 12) - 14 - 14 - 8, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(f).elidedText(_title, Qt::ElideRight, int(text.width())));
    paintGlassIcon(p, GlassIcon::chevronRight, QRectF(width() - 14 - 14, (height() - 14) / 2.0, 14, 14),
                   withAlpha(content, 0.7));
  }
  // The tap counts on release and only inside the row, so sliding off before letting go cancels
  // it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && _onTap)
      _onTap();
    else
      QWidget::keyPressEvent(event);
  }

private:
  ChatPickerDialog* _picker;
  QString _title;
  std::function<void()> _onTap;
  CachedAvatar* _avatar = nullptr;
};

}  // namespace

// `avatars` is kept by reference and must outlive the picker. `cache` is not stored; it only goes
// to the load coroutine.
ChatPickerDialog::ChatPickerDialog(const ChatListLoader* chats, AvatarCacheService& avatars, Viewer viewer,
                                   ChatNameHelper::ContactsMap contacts, QHash<QString, QString> avatarMap,
                                   ChatPickerCache& cache, QWidget* parent)
    : QWidget(parent),
      _avatars(avatars),
      _viewer(std::move(viewer)),
      _contacts(std::move(contacts)),
      _avatarMap(std::move(avatarMap)) {
  _sweep = new QVariantAnimation(this);
  _sweep->setStartValue(0.0);
  _sweep->setEndValue(1.0);
  _sweep->setDuration(kSweepMs);
  _sweep->setEasingCurve(QEasingCurve::InOutCubic);
  // Forward and back, over and over.
  connect(_sweep, &QVariantAnimation::finished, this, [this] {
    // `finished` comes after each single pass. Turning the direction first makes `start` begin at
    // the end just reached, so the value never jumps; a full cycle takes 2 × 2600 = 5200 ms.
    _sweep->setDirection(_sweep->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                            : QAbstractAnimation::Forward);
    _sweep->start();
  });
  // Only the spinner is painted by the picker itself, so its own repaints stop with loading; the
  // rows have their own connection.
  connect(_sweep, &QVariantAnimation::valueChanged, this, [this] {
    if (isLoading()) update();
  });
  _sweep->start();

  // The sheet around the picker scrolls; the picker is the column of rows.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _list = new QWidget(this);
  _rows = new QVBoxLayout(_list);
  _rows->setContentsMargins(16, 8, 16, 8);
  _rows->setSpacing(kRowGap);
  outer->addWidget(_list);
  _list->hide();
  // Room for the progress indicator while the list loads.
  setMinimumHeight(kRowHeight * 2);

  // This stays last: a QCoro task runs at once up to its first suspension, so with a list already
  // at hand `_show` may run inside the constructor and needs `_rows`, `_list` and `_sweep` in
  // place.
  _load(QPointer<ChatPickerDialog>(this), &cache, chats, _viewer.slotId.value_or(QString()));
}

ChatPickerDialog::~ChatPickerDialog() = default;

void ChatPickerDialog::warmupCache(const ChatListLoader* chats, const QString& slot, ChatPickerCache& cache) {
  cache.warmup(chats, slot);
}

// The static empty list gives callers a valid reference while nothing is loaded.
const QList<Json>& ChatPickerDialog::chats() const {
  static const QList<Json> none;
  return _chats ? *_chats : none;
}

double ChatPickerDialog::sweepValue() const { return _sweep->currentValue().toDouble(); }

// Static, with its arguments held by value in the coroutine frame, because the picker can be
// deleted during the wait. Members are reached only through `self`, and only after the check that
// follows the wait.
QCoro::Task<void> ChatPickerDialog::_load(QPointer<ChatPickerDialog> self, ChatPickerCache* cache,
                                          const ChatListLoader* source, QString slot) {
  auto loading = cache->load(source, std::move(slot));
  QList<Json> chats = co_await std::move(loading);
  // A picker closed before its answer leaves it to the cache alone.
  if (!self) co_return;
  self->_show(std::move(chats));
}

// Setting `_chats` ends the loading state, even when the list is empty. Rows are appended in list
// order and earlier ones are not removed, so this is meant to run once per picker.
void ChatPickerDialog::_show(QList<Json> chats) {
  _chats = std::move(chats);
  for (const Json& chat : *_chats) {
    const QString title = ChatNameHelper::getChatTitle(chat, _viewer.userId, _viewer.slotId, &_contacts);
    const PickerAvatarInfo avatar =
        ChatPickerCache::resolvePickerAvatar(chat, _viewer.slotId, _viewer.userId, _avatarMap);
    // A chat without an integer id still gets a row, but tapping it emits nothing.
    const Json id = chat.contains("id") ? chat["id"] : Json();
    QPointer<ChatPickerDialog> self(this);
    auto* row = new PickerRow(this, _avatars, title, avatar, [self, id] {
      if (self && id.is_number_integer()) Q_EMIT self->chatPicked(id.get<int64_t>());
    });
    _rows->addWidget(row);
  }
  _list->show();
  // The loading height of 120 px is dropped so the rows alone decide: three rows need 8 + 3 × 60 +
  // 2 × 10 + 8 = 216 px.
  setMinimumHeight(0);
  update();
}

QStringList ChatPickerDialog::rowTitles() const {
  QStringList out;
  // `PickerRow` has no Q_OBJECT macro, hence `dynamic_cast` rather than `qobject_cast`. The titles
  // are the full ones, not the elided text on screen.
  for (int i = 0; i < _rows->count(); ++i) {
    if (auto* row = dynamic_cast<PickerRow*>(_rows->itemAt(i)->widget())) out << row->title();
  }
  return out;
}

void ChatPickerDialog::paintEvent(QPaintEvent*) {
  if (!isLoading()) return;
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
  paintGlassSpinner(p, box, s.accent, 3, sweepValue());
}

GlassOverlay* ChatPickerDialog::open(QWidget* window, ChatPickerDialog* picker) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.56));
  QPointer<GlassOverlay> guard(overlay);
  auto* footer = new QWidget;
  auto* footerLayout = new QHBoxLayout(footer);
  footerLayout->setContentsMargins(16, 4, 16, 12);
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (guard) guard->close();
  });
  cancel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  footerLayout->addWidget(cancel);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::chatBubble;
  options.title = QStringLiteral("Переслать в...");
  options.maxSize = 0.84;
  options.minSize = 0.38;
  options.initialSize = 0.54;
  options.footer = footer;
  auto* sheet = new GlassBottomSheet(options, picker);
  // The id travels as a qint64 inside a QVariant, and `pick` must read it back as the same type.
  QObject::connect(picker, &ChatPickerDialog::chatPicked, overlay, [guard](qint64 id) {
    if (guard) guard->close(QVariant::fromValue(id));
  });
  overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
  overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
  // The overlay asks for the placement through the card callback; a change of the sheet's own size
  // has to be applied here as well.
  QObject::connect(sheet, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet] {
    if (guard) sheet->setGeometry(sheet->placement(guard->size()));
  });
  overlay->open();
  return overlay;
}

// Takes over the picker: with the window already gone it is deleted here, since no sheet will ever
// hold it.
QCoro::Task<std::optional<int64_t>> ChatPickerDialog::pick(QPointer<QWidget> window, ChatPickerDialog* picker) {
  if (!window) {
    delete picker;
    co_return std::nullopt;
  }
  QPointer<GlassOverlay> overlay = open(window, picker);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // A missing result and an invalid QVariant both mean that no chat was chosen, as when the sheet
  // is cancelled.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->value<qint64>();
}

}  // namespace tamrix
