// The release keys self-update trusts: the build's own file and a PEM of several keys, as a key
// rotation ships them.
#include "services/update/update_release_keys.h"

#include "support/update_signing_key.h"

#include <QProcess>

#include <gtest/gtest.h>

using tamrix::UpdateReleaseKeys;
using tamrix::testing::UpdateSigningKey;

namespace {

TEST(UpdateReleaseKeys, TheBuildCarriesARealEd25519Key) {
  // A key file that does not parse would leave every update refused.
  EXPECT_GE(UpdateReleaseKeys::builtIn().size(), 1);
  const UpdateSigningKey stranger;
  const QByteArray message = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  x\n";
  // The signature is valid for this message but made with a key generated by the test, so only the
  // choice of key can refuse it.
  EXPECT_FALSE(UpdateReleaseKeys::builtIn().verify(message, stranger.sign(message)))
      << "the test's own key is not the project's";
}

TEST(UpdateReleaseKeys, EveryEd25519KeyOfTheFileIsTrustedAndNothingElse) {
  const UpdateSigningKey old;
  const UpdateSigningKey next;
  const UpdateSigningKey untrusted;
  QProcess rsa;
  // openssl prints the private key to its standard output, and the second process turns it into a
  // public PEM.
  rsa.start("openssl", {"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:2048"});
  ASSERT_TRUE(rsa.waitForFinished(60000));
  QProcess rsaPublic;
  rsaPublic.start("openssl", {"pkey", "-pubout"});
  rsaPublic.write(rsa.readAllStandardOutput());
  // Ends openssl's input, so it does not wait for more.
  rsaPublic.closeWriteChannel();
  ASSERT_TRUE(rsaPublic.waitForFinished(60000));
  const QByteArray rsaPem = rsaPublic.readAllStandardOutput();
  // Without this check an empty PEM would still give two keys below, and the RSA case would go
  // untested.
  ASSERT_TRUE(rsaPem.contains("BEGIN PUBLIC KEY"));

  // Comments and loose text stand between the blocks, and next comes after the RSA key, so passing
  // that key over must not end the reading.
  const UpdateReleaseKeys keys =
      UpdateReleaseKeys::fromPem("# release keys\n" + old.publicPem() + rsaPem + "text between\n" + next.publicPem());
  EXPECT_EQ(keys.size(), 2) << "the RSA key is passed over";
  const QByteArray message = "checksum line\n";
  EXPECT_TRUE(keys.verify(message, old.sign(message)));
  EXPECT_TRUE(keys.verify(message, next.sign(message)));
  EXPECT_FALSE(keys.verify(message, untrusted.sign(message)));
  EXPECT_FALSE(keys.verify(message + "x", old.sign(message)));
  // An Ed25519 signature has 64 bytes, so this one is a byte short.
  EXPECT_FALSE(keys.verify(message, old.sign(message).left(63)));
  EXPECT_TRUE(UpdateReleaseKeys::fromPem("no key here").isEmpty());
}

}  // namespace
