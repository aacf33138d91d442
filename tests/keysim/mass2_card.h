// A family-2 card operating system driven in-process, with the secure-messaging computations
// of the host side written out here from the algorithms (SHA-1 key, SM4 cryptogram, CBC MAC),
// independently of the card's code.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "card_os_mass2.h"
#include "qk_crypto.h"
#include "test_util.h"

namespace kstest {

using Bytes = std::vector<uint8_t>;

using qtest::Hex;    // bytes to upper-case hex
using qtest::Unhex;  // hex (blanks allowed) to bytes
Bytes Str(const std::string& s);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes U16(unsigned v);
Bytes U32(unsigned long v);

// An extended-form APDU: header, Lc 00 hi lo and data when there is data, then Le: none
// (le < 0), or two bytes after data / three bytes 00 hi lo without data.
Bytes Apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, long le = -1);

struct Reply {
  Bytes data;
  uint16_t sw = 0;
};

// Host-side secure messaging.
Bytes SecureKey(const std::string& pin);
Bytes SecureMessage(const Bytes& key, const Bytes& data);
// The command with its 4-byte MAC appended (the MAC counted in Lc already).
Bytes WithMac(const Bytes& key, const Bytes& challenge, const Bytes& command);

class Mass2Card {
 public:
  Mass2Card();
  explicit Mass2Card(keysim::CardStore* store);

  Reply Send(const Bytes& apdu);
  uint16_t Sw(const Bytes& apdu) { return Send(apdu).sw; }
  keysim::CardOsMass2& os() { return *os_; }
  keysim::Fault fault;

  Bytes Challenge();  // GenRandom of 8 bytes
  uint16_t DevAuth(const Bytes& key);
  uint16_t VerifyPin(uint16_t app, uint8_t type, const std::string& pin);
  uint16_t ChangePin(uint16_t app, uint8_t type, const std::string& old_pin,
                     const std::string& new_pin);
  uint16_t UnblockPin(uint16_t app, const std::string& admin, const std::string& new_user);
  // The 80-byte creation record (bytes 76-79 as the middleware sends them).
  static Bytes AppRecord(const std::string& name, const std::string& admin, unsigned admin_tries,
                         const std::string& user, unsigned user_tries, unsigned rights);
  // Device authentication with the default key, then CreateApplication and OpenApplication;
  // the new application's ID.
  uint16_t CreateApp(const std::string& name, const std::string& admin = "88888888",
                     const std::string& user = "12345678", unsigned tries = 6,
                     unsigned rights = 0xFF);
  uint16_t OpenApp(const std::string& name);
  uint16_t CreateContainer(uint16_t app, const std::string& name);

 private:
  keysim::CardStore own_;
  std::unique_ptr<keysim::CardOsMass2> os_;
};

extern const Bytes kDefaultAuthKey;  // "1234567812345678"

}  // namespace kstest
