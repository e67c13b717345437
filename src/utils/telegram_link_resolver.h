#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

enum class TelegramLinkKind { publicChannelOrUsername, inviteLink, unsupportedButCopyable };

// What a pasted or tapped text names on Telegram.
struct TelegramLinkParseResult {
  TelegramLinkKind kind = TelegramLinkKind::unsupportedButCopyable;
  QString rawInput;                   // as given; empty when blank
  QString displayText;                // "@name" for a public name, else the trimmed input
  QString canonicalUrl;               // the link to open or copy
  std::optional<QString> query;       // "@name" for a public name
  std::optional<QString> inviteHash;  // for invite links
  bool isTelegramLink = false;

  bool canResolvePublicChannel() const {
    return kind == TelegramLinkKind::publicChannelOrUsername && query && !query->isEmpty();
  }
};

// The grammar of Telegram references: a user name (with or without "@"), a web link on one of
// Telegram's link hosts, a link of the `tg` scheme, or anything else. Pure; never fails.
class TelegramLinkResolver {
public:
  // Telegram's four link hosts: the short and the long one, and their "www." forms (empty: "www."
  // followed by the host); the short one builds canonical links.
  struct Hosts {
    QString shortHost = QStringLiteral("t.me");
    QString longHost = QStringLiteral("telegram.me");
    QString wwwShortHost{};
    QString wwwLongHost{};
    bool operator==(const Hosts&) const = default;
    // The four, lower-cased.
    QStringList all() const;
  };

  // With the configured hosts (the deployment's settings; the built-in ones until they are set).
  static TelegramLinkParseResult parse(const QString& text);
  // Pure: reads nothing but its input.
  static TelegramLinkParseResult parse(const QString& text, const Hosts& hosts);
  static const Hosts& configuredHosts();
  static void setConfiguredHosts(const Hosts& hosts);
  // One leading "@" removed, trimmed; the name when it is at least four ASCII letters, digits or
  // underscores.
  static std::optional<QString> extractUsername(const QString& text);
};

}  // namespace tamrix
