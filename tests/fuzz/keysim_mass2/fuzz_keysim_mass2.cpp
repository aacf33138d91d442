// Arbitrary command APDUs to a family-2 key holding the demo preset.
//
// Input: one flag byte, then commands, each a 2-byte big-endian length and that many bytes
// (the last one cut to what is left). Flags: bit 0 authenticates the device and verifies the
// demo user PIN first (so that the protected commands are reached), bit 1 the administrator
// PIN; bit 2 turns the 61xx continuation on, bit 3 the 6Cxx one.
// Every response must end in a status word; nothing may crash or read past the APDU.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "card_os_mass2.h"
#include "qk_crypto.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Run(keysim::CardOsMass2& card, const Bytes& apdu, const keysim::Fault& fault) {
  Bytes out = card.Process(apdu, fault);
  if (out.size() < 2) abort();
  return out;
}

Bytes Challenge(keysim::CardOsMass2& card) {
  Bytes r = Run(card, {0x80, 0x50, 0, 0, 0, 0, 8}, keysim::Fault());
  r.resize(8);
  return r;
}

void Login(keysim::CardOsMass2& card, uint8_t type, const std::string& pin) {
  Bytes k;
  alg::Hash(alg::Digest::SHA1, reinterpret_cast<const uint8_t*>(pin.data()), pin.size(), k);
  Bytes block{8, 0};
  Bytes ch = Challenge(card);
  block.insert(block.end(), ch.begin(), ch.end());
  block.push_back(0x80);
  block.resize(16, 0);
  uint8_t c[16];
  alg::EcbCrypt(alg::Cipher::SM4, true, k.data(), block.data(), 16, c);
  Bytes apdu{0x84, 0x18, 0, type, 0, 0, 18, 0, 1};
  apdu.insert(apdu.end(), c, c + 16);
  Run(card, apdu, keysim::Fault());
}

void DevAuth(keysim::CardOsMass2& card) {
  Bytes block = Challenge(card);
  block.resize(16, 0);
  uint8_t c[16];
  alg::EcbCrypt(alg::Cipher::SM4, true, keysim::CardOsMass2::kDefaultDevAuthKey, block.data(),
                16, c);
  Bytes apdu{0x80, 0x10, 0, 0, 0, 0, 16};
  apdu.insert(apdu.end(), c, c + 16);
  Run(card, apdu, keysim::Fault());
}

// The demo key's memory, built once: the preset reads its key pairs from DER, which costs far
// more than a whole input. Every input starts from a copy of it (the card's volatile state is
// new with each card object).
const keysim::CardStore& DemoStore() {
  static const keysim::CardStore* const demo = [] {
    auto* store = new keysim::CardStore;
    keysim::CardOsMass2 card(store);
    card.ApplyPreset("demo");
    return store;
  }();
  return *demo;
}

// GenRSAKeyPair hands out one pair per size, made the first time it is asked for: a fresh
// pair would cost about a second per input.
bool MadeOnce(unsigned bits, alg::RsaPrivateKey& key) {
  static std::map<unsigned, alg::RsaPrivateKey> made;
  auto it = made.find(bits);
  if (it == made.end()) {
    alg::RsaPrivateKey fresh;
    if (!alg::RsaGenerate(bits, fresh)) return false;
    it = made.emplace(bits, fresh).first;
  }
  key = it->second;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  keysim::CardStore store = DemoStore();
  keysim::CardOsMass2 card(&store);
  card.SetRsaKeySource(MadeOnce);
  uint8_t flags = data[0];
  if (flags & 1) {
    DevAuth(card);
    Login(card, 1, "12345678");
  }
  if (flags & 2) Login(card, 0, "88888888");
  keysim::Fault fault;
  fault.continuation_61 = (flags & 4) != 0;
  fault.continuation_6c = (flags & 8) != 0;
  size_t pos = 1;
  while (pos + 2 <= size) {
    size_t n = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    Bytes apdu(data + pos, data + pos + n);
    pos += n;
    Run(card, apdu, fault);
  }
  return 0;
}
