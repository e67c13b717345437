#include "services/update/update_package_listing.h"

#include "core/errors/app_exception.h"

#include <QHash>
#include <QStringList>

#include <optional>

namespace tamrix {

namespace {

// How many links one path may pass through before it counts as a loop.
constexpr int kLinkBudget = 40;

[[noreturn]] void unexpected(const QString& what) {
  throw AppException(QStringLiteral("Unexpected entry in the update package: ") + what);
}

// A string in `tar`'s C quoting from `from` (at its opening quote) in a line's UTF-8 bytes; `from`
// ends after the closing quote.
std::optional<QString> unquote(const QByteArray& line, qsizetype& from) {
  if (from >= line.size() || line[from] != '"') return std::nullopt;
  QByteArray out;
  for (qsizetype i = from + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      from = i + 1;
      return QString::fromUtf8(out);
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '?':
        out += '?';
        break;
      default: {
        // Octal: a byte of a name that is not plain text (UTF-8 beyond ASCII among them).
        int value = 0;
        int digits = 0;
        while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
          value = value * 8 + (line[i] - '0');
          ++i;
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        --i;
        out += static_cast<char>(value);
      }
    }
  }
  return std::nullopt;
}

// The components of `path` (from the archive's root) with the archive's own symbolic links
// followed; none when it leaves `top` on the way or at its end.
std::optional<QStringList> resolveInside(QStringList pending, const QHash<QString, QString>& links,
                                         const QString& top) {
  QStringList done;
  int budget = kLinkBudget;
  while (!pending.isEmpty()) {
    const QString part = pending.takeFirst();
    if (part.isEmpty() || part == QStringLiteral(".")) continue;
    if (part == QStringLiteral("..")) {
      if (done.size() <= 1) return std::nullopt;
      done.removeLast();
      continue;
    }
    done.append(part);
    if (done.size() == 1 && part != top) return std::nullopt;
    auto link = links.constFind(done.join(QLatin1Char('/')));
    if (link == links.constEnd()) continue;
    if (--budget < 0 || link->startsWith(QLatin1Char('/'))) return std::nullopt;
    done.removeLast();
    pending = link->split(QLatin1Char('/')) + pending;
  }
  return done;
}

}  // namespace

QStringList UpdatePackageListing::listArguments(const QString& package) {
  return {QStringLiteral("--list"),
          QStringLiteral("--verbose"),
          QStringLiteral("--numeric-owner"),
          QStringLiteral("--quoting-style=c"),
          QStringLiteral("-zf"),
          package};
}

std::vector<UpdatePackageListing::Entry> UpdatePackageListing::parse(const QString& listing) {
  std::vector<Entry> entries;
  for (const QString& text : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QByteArray line = text.toUtf8();
    // "<mode> <uid>/<gid> <size> <date> <time> "<name>"[ -> "<target>"| link to "<target>"]": the
    // words between the quoted strings are the only ones a locale translates, and none is read.
    qsizetype at = line.indexOf('"');
    if (at < 1) unexpected(text);
    Entry entry;
    entry.type = text[0];
    std::optional<QString> name = unquote(line, at);
    if (!name) unexpected(text);
    entry.name = *name;
    while (entry.name.startsWith(QStringLiteral("./"))) entry.name = entry.name.mid(2);
    const qsizetype rest = line.indexOf('"', at);
    if (rest >= 0) {
      at = rest;
      std::optional<QString> link = unquote(line, at);
      if (!link) unexpected(text);
      entry.link = *link;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

QString UpdatePackageListing::topFolder(const std::vector<Entry>& entries) {
  QString top;
  QHash<QString, QString> links;
  for (const Entry& entry : entries) {
    const QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool kindKnown = entry.type == QLatin1Char('-') || entry.type == QLatin1Char('d') ||
                           entry.type == QLatin1Char('l') || entry.type == QLatin1Char('h');
    if (!kindKnown || entry.name.startsWith(QLatin1Char('/')) || parts.isEmpty() ||
        parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")) ||
        (!top.isEmpty() && parts.first() != top))
      unexpected(entry.name);
    top = parts.first();
    if (entry.type == QLatin1Char('l')) links.insert(parts.join(QLatin1Char('/')), entry.link);
  }
  if (top.isEmpty()) throw AppException(QStringLiteral("The update package is empty"));
  for (const Entry& entry : entries) {
    if (entry.type != QLatin1Char('l') && entry.type != QLatin1Char('h')) continue;
    if (entry.link.isEmpty() || entry.link.startsWith(QLatin1Char('/')))
      unexpected(entry.name + QStringLiteral(" -> ") + entry.link);
    QStringList path = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (entry.type == QLatin1Char('l')) {
      // A symbolic link is read from its own folder; a hard link names an entry of the archive.
      path.removeLast();
      path += entry.link.split(QLatin1Char('/'));
    } else {
      path = entry.link.split(QLatin1Char('/'));
    }
    if (!resolveInside(path, links, top)) unexpected(entry.name + QStringLiteral(" -> ") + entry.link);
  }
  return top;
}

}  // namespace tamrix
