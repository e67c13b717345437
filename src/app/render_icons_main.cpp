// Renders the program's icon artwork into the PNG sizes of the freedesktop icon theme, at build
// time: render_icons <artwork.svg> <icon theme folder> <name> <size>...
// writes <icon theme folder>/<size>x<size>/apps/<name>.png for each size.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  QTextStream err(stderr);
  if (args.size() < 5) {
    err << "usage: render_icons <artwork.svg> <icon theme folder> <name> <size>...\n";
    return 2;
  }
  QSvgRenderer artwork(args.at(1));
  if (!artwork.isValid()) {
    err << "render_icons: cannot read " << args.at(1) << "\n";
    return 1;
  }
  for (qsizetype i = 4; i < args.size(); ++i) {
    bool ok = false;
    const int size = args.at(i).toInt(&ok);
    if (!ok || size <= 0) {
      err << "render_icons: not a size: " << args.at(i) << "\n";
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
    if (!QDir().mkpath(folder)) {
      err << "render_icons: cannot create " << folder << "\n";
      return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    artwork.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    const QString file = folder + QLatin1Char('/') + args.at(3) + QStringLiteral(".png");
    if (!image.save(file, "PNG")) {
      err << "render_icons: cannot write " << file << "\n";
      return 1;
    }
  }
  return 0;
}
