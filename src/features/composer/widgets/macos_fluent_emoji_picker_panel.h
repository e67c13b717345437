#pragma once

#include "features/composer/controllers/custom_emoji_scanner.h"
#include "features/composer/controllers/fluent_emoji_catalog.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QGridLayout;
class QTabBar;
class QToolButton;

namespace tamrix {

namespace platform {
class Preferences;
}
class FluentEmojiPictures;

// The composer's emoji panel: the catalogue in six tabs, drawn in one of the image styles, the
// system glyphs or the user's own folder of pictures. A cell hands its emoji text to the
// composer; the drag handle asks it to close the panel. The chosen source and folder are kept in
// the preferences and restored by every new panel.
class MacosFluentEmojiPickerPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr const char* kSourcePreference = "macos_fluent_emoji_source";
  static constexpr const char* kFolderPreference = "macos_fluent_custom_emoji_folder";
  static constexpr int kCellSize = 30;

  struct Params {
    std::function<void(QString)> onEmojiSelected;
    std::function<void()> onClose;
    double height = 320;
  };
  struct Services {
    platform::Preferences& preferences;
    // Where the pictures of the image styles live.
    QString imageBaseUrl;
    // Where the pictures of the image styles are fetched through; none: those styles show no
    // pictures.
    std::shared_ptr<FluentEmojiPictures> pictures;
    // The folder picker; the platform's directory dialog when none.
    std::function<QString(QWidget*)> pickFolder = nullptr;
    std::function<void(QString)> showInfo = nullptr;
  };

  MacosFluentEmojiPickerPanel(Params params, Services services, QWidget* parent = nullptr);

  FluentEmojiSource source() const { return _source; }
  std::vector<FluentEmojiSource> availableSources() const;
  const std::vector<CustomEmojiAsset>& customAssets() const { return _customAssets; }
  const std::optional<QString>& customFolderPath() const { return _customFolderPath; }
  void setSource(FluentEmojiSource source);
  void selectCategory(int index);
  void pickCustomFolder();
  void importCustomFolder(const QString& path);
  QString importButtonTooltip() const;
  // The cells on show, in order; each carries its emoji in the property "emoji".
  std::vector<QToolButton*> cells() const { return _cells; }
  int loadedPictureCount() const { return _loadedPictures; }
  QToolButton* dragHandle() const { return _handle; }

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

Q_SIGNALS:
  void pictureLoaded(const QString& url);

private:
  void _restore();
  void _rebuildSources();
  void _rebuildGrid();
  QToolButton* _cell(const QString& emoji);
  void _loadRemote(QToolButton* cell, const QString& url, bool svg);
  void _applyPicture(QToolButton* cell, const QByteArray& bytes, bool svg);

  Params _params;
  Services _services;
  FluentEmojiSource _source = FluentEmojiSource::microsoftColor;
  std::vector<CustomEmojiAsset> _customAssets;
  std::optional<QString> _customFolderPath;
  bool _isImporting = false;
  QToolButton* _handle = nullptr;
  QWidget* _sourceRow = nullptr;
  QToolButton* _import = nullptr;
  QTabBar* _tabs = nullptr;
  QWidget* _grid = nullptr;
  QGridLayout* _gridLayout = nullptr;
  std::vector<QToolButton*> _cells;
  int _loadedPictures = 0;
};

}  // namespace tamrix
