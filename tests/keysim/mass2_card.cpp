/*
 * Builds host-side command bytes and drives an in-process family-2 card OS with them. Small
 * helpers encode strings and big-endian integers and assemble extended-length APDUs; the
 * secure-messaging helpers derive a PIN key with SHA-1, encrypt a length-prefixed block with
 * SM4-ECB and append a 4-byte SM4 CBC-MAC. Mass2Card passes every APDU, together with its fault
 * member, to CardOsMass2::Process and splits off the status word. It wraps multi-step flows
 * (challenge, device authentication, PIN verify, change and unblock, application and container
 * creation) in single calls, each fetching a fresh challenge just before the command that consumes
 * it.
 */
#include "mass2_card.h"

namespace kstest {

// CreateApp authenticates the device with this key; its 16 ASCII bytes have the size of an SM4
// key.
const Bytes kDefaultAuthKey = Str("1234567812345678");

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Big-endian and truncating: U16(0x1234) gives {0x12, 0x34}, and bits above 16 are dropped.
Bytes U16(unsigned v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes U32(unsigned long v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Example: 3 data bytes with le 2 give the header, 00 00 03, the data, then 00 02; no data with le
// 8 gives the header then 00 00 08, as Challenge sends it.
Bytes Apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, long le) {
  Bytes a{cla, ins, p1, p2};
  if (!data.empty()) a = Cat({a, {0}, U16(static_cast<unsigned>(data.size())), data});
  if (le >= 0) {
    // With no Lc the Le needs its own leading 00 to read as extended form.
    if (data.empty()) a.push_back(0);
    a = Cat({a, U16(static_cast<unsigned>(le))});
  }
  return a;
}

// SHA-1 yields 20 bytes, so the resize keeps only the first 16 as the SM4 key.
Bytes SecureKey(const std::string& pin) {
  Bytes h;
  EXPECT_TRUE(alg::Hash(alg::Digest::SHA1, reinterpret_cast<const uint8_t*>(pin.data()),
                        pin.size(), h));
  h.resize(16);
  return h;
}

Bytes SecureMessage(const Bytes& key, const Bytes& data) {
  // Data length is written low byte first; an 8-byte challenge gives 2 + 8 + 1 = 11 bytes,
  // zero-padded to one 16-byte block.
  Bytes block = Cat({{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)},
                     data,
                     {0x80}});
  while (block.size() % 16) block.push_back(0);
  Bytes out(block.size());
  EXPECT_TRUE(
      alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), block.size(), out.data()));
  return out;
}

Bytes WithMac(const Bytes& key, const Bytes& challenge, const Bytes& command) {
  // The challenge, zero-extended to 16 bytes, serves as the chaining start value.
  Bytes chain = challenge;
  chain.resize(16, 0);
  Bytes padded = Cat({command, {0x80}});
  // The MAC covers the command with its CLA low nibble forced to 4; the returned command keeps its
  // CLA as given.
  padded[0] = static_cast<uint8_t>((padded[0] & 0xF0) | 0x04);
  while (padded.size() % 16) padded.push_back(0);
  // CBC-MAC built from single-block ECB: each padded block is XORed into the chain, which is then
  // encrypted in place.
  for (size_t i = 0; i < padded.size(); i += 16) {
    for (size_t j = 0; j < 16; ++j) chain[j] ^= padded[i + j];
    EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), chain.data(), 16, chain.data()));
  }
  // Only the first 4 bytes of the last chain value are appended; callers must already have counted
  // them in Lc.
  return Cat({command, Bytes(chain.begin(), chain.begin() + 4)});
}

Mass2Card::Mass2Card() : os_(std::make_unique<keysim::CardOsMass2>(&own_)) {}
Mass2Card::Mass2Card(keysim::CardStore* store)
    : os_(std::make_unique<keysim::CardOsMass2>(store)) {}

Reply Mass2Card::Send(const Bytes& apdu) {
  // fault is passed on every call, so a test can set it before any command.
  Bytes out = os_->Process(apdu, fault);
  Reply r;
  // A reply shorter than 2 bytes records a test failure and returns sw 0 with empty data.
  if (out.size() < 2) {
    ADD_FAILURE() << "response without a status word";
    return r;
  }
  r.sw = static_cast<uint16_t>(out[out.size() - 2] << 8 | out.back());
  r.data.assign(out.begin(), out.end() - 2);
  return r;
}

Bytes Mass2Card::Challenge() {
  Reply r = Send(Unhex("80 50 00 00 00 00 08"));
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data.size(), 8u);
  return r.data;
}

uint16_t Mass2Card::DevAuth(const Bytes& key) {
  // The 8-byte challenge is zero-padded to one block and encrypted under the key; the cryptogram
  // is the whole data field.
  Bytes block = Challenge();
  block.resize(16, 0);
  Bytes c(16);
  EXPECT_TRUE(alg::EcbCrypt(alg::Cipher::SM4, true, key.data(), block.data(), 16, c.data()));
  return Sw(Apdu(0x80, 0x10, 0, 0, c));
}

uint16_t Mass2Card::VerifyPin(uint16_t app, uint8_t type, const std::string& pin) {
  // The card's challenge is the secure-message payload, encrypted under the PIN-derived key; type
  // goes in P2.
  Bytes c = SecureMessage(SecureKey(pin), Challenge());
  return Sw(Apdu(0x84, 0x18, 0, type, Cat({U16(app), c})));
}

uint16_t Mass2Card::ChangePin(uint16_t app, uint8_t type, const std::string& old_pin,
                              const std::string& new_pin) {
  Bytes k = SecureKey(old_pin);
  Bytes field = Str(new_pin);
  // The new PIN is zero-padded or cut to 16 bytes, so its cryptogram is 32 bytes and the body 34;
  // the Lc of 38 includes the 4-byte MAC.
  field.resize(16, 0);
  Bytes body = Cat({U16(app), SecureMessage(k, field)});
  Bytes cmd = Cat({{0x84, 0x16, 0, type, 0}, U16(static_cast<unsigned>(body.size() + 4)), body});
  return Sw(WithMac(k, Challenge(), cmd));
}

uint16_t Mass2Card::UnblockPin(uint16_t app, const std::string& admin,
                               const std::string& new_user) {
  // Same layout as ChangePin, but the admin PIN key encrypts and MACs, and P2 is 0.
  Bytes k = SecureKey(admin);
  Bytes field = Str(new_user);
  field.resize(16, 0);
  Bytes body = Cat({U16(app), SecureMessage(k, field)});
  Bytes cmd = Cat({{0x84, 0x1A, 0, 0, 0}, U16(static_cast<unsigned>(body.size() + 4)), body});
  return Sw(WithMac(k, Challenge(), cmd));
}

Bytes Mass2Card::AppRecord(const std::string& name, const std::string& admin,
                           unsigned admin_tries, const std::string& user, unsigned user_tries,
                           unsigned rights) {
  // Layout: name at 0, admin PIN at 32, admin tries at 48, user PIN at 52, user tries at 68,
  // rights at 72 (all big-endian), fixed bytes at 76, 77 and 79; byte 78 and all unwritten bytes
  // stay zero.
  Bytes r(80, 0);
  auto put = [&r](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), r.begin() + at); };
  put(0, name);
  put(32, admin);
  Bytes t = U32(admin_tries);
  std::copy(t.begin(), t.end(), r.begin() + 48);
  put(52, user);
  t = U32(user_tries);
  std::copy(t.begin(), t.end(), r.begin() + 68);
  t = U32(rights);
  std::copy(t.begin(), t.end(), r.begin() + 72);
  r[76] = 0x01;
  r[77] = 0x03;
  r[79] = 0x05;
  return r;
}

uint16_t Mass2Card::CreateApp(const std::string& name, const std::string& admin,
                              const std::string& user, unsigned tries, unsigned rights) {
  // Both PINs get the same try count.
  EXPECT_EQ(DevAuth(kDefaultAuthKey), 0x9000);
  EXPECT_EQ(Sw(Apdu(0x80, 0x20, 0, 0, AppRecord(name, admin, tries, user, tries, rights))),
            0x9000);
  return OpenApp(name);
}

uint16_t Mass2Card::OpenApp(const std::string& name) {
  Reply r = Send(Apdu(0x80, 0x26, 0, 0, Str(name)));
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data.size(), 10u);
  // The new ID is taken from bytes 8 and 9 of the 10-byte reply; any other length yields 0.
  return r.data.size() == 10 ? static_cast<uint16_t>(r.data[8] << 8 | r.data[9]) : 0;
}

uint16_t Mass2Card::CreateContainer(uint16_t app, const std::string& name) {
  Reply r = Send(Apdu(0x80, 0x40, 0, 0, Cat({U16(app), Str(name)}), 2));
  EXPECT_EQ(r.sw, 0x9000);
  // The container ID is the 2-byte big-endian reply; any other length yields 0.
  return r.data.size() == 2 ? static_cast<uint16_t>(r.data[0] << 8 | r.data[1]) : 0;
}

}  // namespace kstest
