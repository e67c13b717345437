/*
 * Checks how the user's own contact card is built and turned into text: which keys and names it
 * carries, when a new key pair is made and published, and what is returned when the key store
 * cannot be read. CardFixture sets the card service and the services it needs on the stores and
 * the fake server of ContactsFixture. Results are read from the card, from the key published on
 * the server and from the log, where the service reports which path it took.
 */
#include "services/contacts/own_contact_card_service.h"

#include "contacts_fixture.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/crypto/encryption_service.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace own_contact_card_service_test {

using namespace tamrix;
using tamrix::testing::ContactsFixture;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;

namespace {

// Collects the matching log lines from its construction on, so it has to exist before the call
// under test. The connected lambda captures this object, and the destructor must cut the
// connection before the list of messages goes away.
class MyQrEvents {
public:
  MyQrEvents() {
    _connection =
        QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged, [this](LogLevel, const QString& message) {
          if (message.startsWith(QLatin1String("MY_QR:"))) messages.push_back(message);
        });
  }
  ~MyQrEvents() { QObject::disconnect(_connection); }
  // Compares only the beginning of a line, so details logged after the given text do not matter.
  bool has(const char* message) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const QString& m) { return m.startsWith(QString::fromUtf8(message)); });
  }
  std::vector<QString> messages;

private:
  QMetaObject::Connection _connection;
};

// The card service takes pointers to the members before it and to those of the base, so it is
// declared last.
struct CardFixture : ContactsFixture {
  EncryptionService encryption{keyScope, e2eStore, prefs.get(), clock};
  DeviceIdHelper deviceIds{*prefs,
                           {[] { return QStringLiteral("ThinkPad X1"); }, [] { return QStringLiteral("desk"); }}};
  OwnContactCardService cards{{&encryption, &e2eStore, keys.get(), &deviceIds, api.get(), &clock}};

  std::optional<QString> storedPrivateKey() { return secureItem(QLatin1String(EncryptionService::kPrivateKeyItem)); }
};

TEST(OwnContactCard, AMissingKeyStoreFailsAtConstructionByName) {
  ContactsFixture f;
  EncryptionService encryption{f.keyScope, f.e2eStore, f.prefs.get(), f.clock};
  // Each case leaves out one required dependency. The device id helper is null in both, and the
  // message must still name the one under test.
  const struct {
    const char* name;
    OwnContactCardService::Deps deps;
  } cases[] = {
      {"encryption", {nullptr, &f.e2eStore, f.keys.get(), nullptr, f.api.get(), &f.clock}},
      {"store", {&encryption, nullptr, f.keys.get(), nullptr, f.api.get(), &f.clock}},
  };
  for (const auto& c : cases) {
    try {
      OwnContactCardService built(c.deps);
      ADD_FAILURE() << "built without " << c.name;
    } catch (const AppException& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.name))) << e.what();
    }
  }
}

TEST(OwnContactCard, AKeyPairIsMadeOnlyWhenTheStoreHoldsNone) {
  // generated and published are separate because a pair can be made and kept although the server
  // refuses it, as in the last case.
  struct Case {
    const char* what;
    bool keyStored;
    bool readFails;
    std::optional<FakeResponse> publishAnswer;
    bool generated;
    bool published;
    bool slotLink;
  };
  const std::vector<Case> cases = {
      {"an empty store gets a pair, published", false, false, std::nullopt, true, true, false},
      {"a stored key is used as it is", true, false, std::nullopt, false, false, false},
      {"an unreadable store gets no second pair", false, true, std::nullopt, false, false, true},
      {"a failed publication keeps the new pair", false, false, FakeResponse::json(Json{{"detail", "boom"}}, 500), true,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardFixture f;
    QString existing;
    if (c.keyStored) {
      const auto pair = runTask(f.encryption.generateRSAKeyPair());
      runTask(f.encryption.savePrivateKey(pair.value(QStringLiteral("privateKey"))));
      existing = pair.value(QStringLiteral("publicKey"));
    }
    // The large count keeps the store unreadable through repeated reads; a single failure could be
    // hidden by a second attempt.
    if (c.readFails)
      f.memory.injectFailure(platform::MemorySecureStore::Operation::read, {-25308, "interaction not allowed"}, 1000);
    if (c.publishAnswer) f.server.scriptNext("POST", "/api/v1/encryption/keys", {*c.publishAnswer});
    // Created after the preparation, so it holds only what is logged from the card call onwards.
    MyQrEvents events;

    const QString text = runTask(f.cards.generateCardText(QStringLiteral("AB12CD"), QStringLiteral("Anna")));
    // The checks below read the store themselves, so the injected failure has to be lifted first.
    f.memory.clearFailures();

    EXPECT_EQ(events.has("MY_QR: No key found, generating new RSA keypair"), c.generated);
    // A refused publication counts as a request too, so the 1 also shows that it was not sent
    // again.
    EXPECT_EQ(f.service.countOf("POST", "/api/v1/encryption/keys"), c.generated ? 1 : 0);
    // Without a readable key the text falls back to a plain link with the slot id. No private key
    // may be written in this case: the store might hold one that cannot be read at the moment, and
    // a new pair would replace it.
    if (c.slotLink) {
      EXPECT_EQ(text, QStringLiteral("tamrix://contact/AB12CD"));
      EXPECT_TRUE(events.has("MY_QR: Generation FAILED"));
      EXPECT_FALSE(f.storedPrivateKey());
      continue;
    }
    const ContactQRData card = ContactQRData::fromQRString(text);
    EXPECT_EQ(card.userId, QStringLiteral("AB12CD"));
    EXPECT_EQ(card.displayName, QStringLiteral("Anna"));
    EXPECT_TRUE(card.publicKey.startsWith(QStringLiteral("RSA-PUBLIC:v1:")));
    EXPECT_EQ(runTask(f.encryption.getPublicKey()), card.publicKey) << "the card's key is the stored one";
    if (c.keyStored) {
      EXPECT_EQ(card.publicKey, existing);
    }
    // After the refused publication the server has no key, while the card and the store already
    // share the new one.
    EXPECT_EQ(f.server.publishedKeyOf("AB12CD"), c.published ? card.publicKey : QString());
    EXPECT_EQ(events.has("MY_QR: Publishing the new key failed"), c.generated && !c.published);
    EXPECT_TRUE(events.has("MY_QR: Generated successfully"));
  }
}

TEST(OwnContactCard, CarriesTheDeviceAndTheIdentityKeyWhenThereIsOne) {
  CardFixture f;
  // No sign-in keys yet, no slot id known: no identity key, an empty user id.
  ContactQRData card = runTask(f.cards.buildOwnCard(QString(), std::nullopt));
  EXPECT_EQ(card.userId, QString());
  EXPECT_FALSE(card.identityPublicKey);
  EXPECT_FALSE(card.displayName);
  ASSERT_TRUE(card.deviceId);
  EXPECT_TRUE(card.deviceId->startsWith(QStringLiteral("macos_thinkpadx1_")));

  // Creates the sign-in keys, which are separate from the RSA pair; from now on the card carries
  // their public half in Base64.
  const auto pair = runTask(f.keys->generateKeyPair());
  card = runTask(f.cards.buildOwnCard(QStringLiteral("AB12CD"), QString()));
  ASSERT_TRUE(card.identityPublicKey);
  EXPECT_EQ(QByteArray::fromBase64(card.identityPublicKey->toLatin1()), pair.publicKey);
  EXPECT_FALSE(card.displayName) << "an empty name is no name";
}

TEST(OwnContactCard, TheProfileNameIsTheDisplayNameElseTheName) {
  struct Case {
    Json user;
    std::optional<QString> name;
  };
  // An empty display_name ends the search and gives no name, even with "anna_k" present. Only a
  // null or missing one falls through to "name".
  const std::vector<Case> cases = {
      {Json{{"display_name", "Anna"}, {"name", "anna_k"}}, QStringLiteral("Anna")},
      {Json{{"display_name", ""}, {"name", "anna_k"}}, std::nullopt},
      {Json{{"display_name", nullptr}, {"name", "anna_k"}}, QStringLiteral("anna_k")},
      {Json{{"name", "anna_k"}}, QStringLiteral("anna_k")},
      {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnContactCardService::profileDisplayName(c.user), c.name) << c.user.dump();
  EXPECT_EQ(OwnContactCardService::profileDisplayName(std::nullopt), std::nullopt);
}

}  // namespace

}  // namespace own_contact_card_service_test
