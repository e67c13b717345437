#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace tamrix {

class GlassText;
class OwnContactCardSource;
class QrCodeView;

// The signed-in user's own contact card as a QR code, with the name, the copyable slot id and
// three short instructions. As the `/my-qr` page it has its own app bar; embedded in a settings
// pane only the scrolling content is shown. The card is built once, when the screen is first
// shown; until then, and when it cannot be built, the slot link stands in for it.
class MyQrCodeScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    QString slotId;  // the signed-in account's, or empty when none is known
    bool embedded = false;
    std::optional<QString> displayName;  // the profile's name now
  };

  MyQrCodeScreen(std::shared_ptr<OwnContactCardSource> source, Options options, QWidget* parent = nullptr);

  // The profile's name changed: the header follows it, the card keeps the name it was built with.
  void setDisplayName(std::optional<QString> name);
  // Starts building the card (once); showing the screen does it too.
  void start();

  bool isLoading() const { return _loading; }
  const std::optional<QString>& cardText() const { return _cardText; }
  // What the QR code shows: the card, else the slot link.
  QString shownText() const;
  QrCodeView* qrView() const { return _qr; }
  bool isEmbedded() const { return _options.embedded; }

Q_SIGNALS:
  void backRequested();

protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  static QCoro::Task<void> _generate(QPointer<MyQrCodeScreen> self, std::shared_ptr<OwnContactCardSource> source,
                                     QString slotId, std::optional<QString> name);
  void _setCard(const QString& text);
  void _copySlotId();
  void _refresh();

  std::shared_ptr<OwnContactCardSource> _source;
  Options _options;
  bool _started = false;
  bool _loading = true;
  std::optional<QString> _cardText;

  QWidget* _loadingRow = nullptr;
  QWidget* _card = nullptr;
  QrCodeView* _qr = nullptr;
  QWidget* _badge = nullptr;
  GlassText* _name = nullptr;
};

}  // namespace tamrix
