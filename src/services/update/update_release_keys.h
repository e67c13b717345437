#pragma once

#include <QByteArray>
#include <QList>

namespace tamrix {

// The publisher's Ed25519 public keys a release must be signed with. The program carries them
// from its build (the PEM file `TAMRIX_UPDATE_PUBLIC_KEYS` names); nothing downloaded adds one.
class UpdateReleaseKeys {
public:
  UpdateReleaseKeys() = default;

  // Every Ed25519 "PUBLIC KEY" block of a PEM text; blocks of other kinds, and text between
  // blocks, are passed over.
  static UpdateReleaseKeys fromPem(const QByteArray& pem);
  // The keys this build trusts.
  static const UpdateReleaseKeys& builtIn();
  static QByteArray builtInPem();

  bool isEmpty() const { return _keys.isEmpty(); }
  qsizetype size() const { return _keys.size(); }
  // Whether one of the keys made `signature` (64 bytes) over `message`.
  bool verify(const QByteArray& message, const QByteArray& signature) const;

private:
  QList<QByteArray> _keys;  // raw 32-byte public keys
};

}  // namespace tamrix
