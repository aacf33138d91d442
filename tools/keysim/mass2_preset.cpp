// Family 2 presets: a blank key, and the demo key (README.md, "The demo preset").
#include <stdexcept>

#include "card_os_mass2.h"
#include "demo_fixtures.h"
#include "mass2_wire.h"

namespace keysim {

using namespace mass2;

namespace {

const char kDemoLabel[] = "Karvel Demo";
const char kDemoSerial[] = "QK2DEMO000000001";
const char kDemoFileName[] = "demo.txt";
const char kDemoFileText[] = "Karvel 演示数据文件 / Karvel demo data file\n";

// Loads the named fixture and parses its DER as an RSA private key. A fixture that fails to parse
// throws runtime_error with the fixture's name, so the preset stops instead of storing an empty
// key.
KeyPair RsaFixture(const std::string& name) {
  Bytes der = NeededDemoFixture(name);
  KeyPair k;
  k.type = kConRsa;
  if (!alg::RsaPrivateFromDer(der.data(), der.size(), k.rsa))
    throw std::runtime_error("bad demo key " + name);
  return k;
}

// Same as RsaFixture, but parses an SM2 private key and fills both d and xy.
KeyPair Sm2Fixture(const std::string& name) {
  Bytes der = NeededDemoFixture(name);
  KeyPair k;
  k.type = kConEcc;
  if (!alg::Sm2PrivateFromDer(der.data(), der.size(), k.d, k.xy))
    throw std::runtime_error("bad demo key " + name);
  return k;
}

}  // namespace

// An existing serial is kept. Otherwise the serial is "QK2" followed by HexOf of six random bytes,
// and a random-source failure raises kSwNoDiagnosis.
void CardOsMass2::EnsureSerial() {
  if (st_.Has("dev/serial")) return;
  uint8_t r[6];
  if (!alg::RandomBytes(r, sizeof r)) throw SwError(kSwNoDiagnosis);
  st_.PutText("dev/serial", "QK2" + HexOf(r, sizeof r));
}

// Any preset other than "demo", the empty string included, only makes sure a serial exists and
// stores nothing else. The demo preset overwrites the label and serial with fixed values and
// builds application 1, with its PINs, two containers and one file.
void CardOsMass2::ApplyPreset(const std::string& preset) {
  if (preset != "demo") {
    EnsureSerial();
    return;
  }
  st_.PutText("dev/label", kDemoLabel);
  st_.PutText("dev/serial", kDemoSerial);

  AppRecord app;
  app.id = 1;
  app.name = "Default";
  app.create_rights = 0xFF;  // anyone may create files
  app.b76 = 0x01;
  app.b77 = 0x03;
  app.w78 = 0x0005;
  // The fields are key, limit 6, left 6 and is_default 1, so both PINs start with six tries and
  // count as default.
  st_.PutPin(app.id, kAdminPin, PinRecord{SecureKey("88888888"), 6, 6, 1});
  st_.PutPin(app.id, kUserPin, PinRecord{SecureKey("12345678"), 6, 6, 1});
  st_.PutApp(app);

  struct Con {
    uint16_t id;
    const char* name;
    uint8_t type;
    const char* prefix;  // fixture names: PREFIX-sign, PREFIX-enc, ca-PREFIX
  } cons[] = {{1, "RSA-2048", kConRsa, "rsa"}, {2, "SM2", kConEcc, "sm2"}};
  for (const Con& c : cons) {
    ContainerRecord rec;
    rec.id = c.id;
    rec.name = c.name;
    rec.type = c.type;
    std::string p = c.prefix;
    // Picks the parser by container type and appends ".key.der". For example, prefix "sm2" with
    // "-sign" loads "sm2-sign.key.der" through Sm2Fixture.
    auto key = [&](const std::string& n) {
      return c.type == kConRsa ? RsaFixture(n + ".key.der") : Sm2Fixture(n + ".key.der");
    };
    st_.PutKey(app.id, c.id, kSignatureKey, key(p + "-sign"));
    st_.PutKey(app.id, c.id, kExchangeKey, key(p + "-enc"));
    // Certificate kinds follow the store layout: 1 is signature, 0 is exchange and 2 is CA.
    st_.PutCert(app.id, c.id, 1, NeededDemoFixture(p + "-sign.der"));
    st_.PutCert(app.id, c.id, 0, NeededDemoFixture(p + "-enc.der"));
    st_.PutCert(app.id, c.id, 2, NeededDemoFixture("ca-" + p + ".der"));
    st_.PutContainer(app.id, rec);
  }

  FileRecord f;
  f.id = 1;
  f.name = kDemoFileName;
  std::string text = kDemoFileText;
  // The size counts bytes of the text, so a multibyte character adds more than one.
  f.size = static_cast<uint32_t>(text.size());
  f.read_rights = 0xFF;
  f.write_rights = 0x10;
  // The data is written before the attr record, and Files lists a file only by its attr, so the
  // file shows up only once its contents exist.
  st_.PutFileData(app.id, f.id, Bytes(text.begin(), text.end()));
  st_.PutFile(app.id, f);
}

}  // namespace keysim
