// Card operating systems: what a simulated key does with a command APDU once the family's
// request frame has been taken off it.
//
// A card operating system is a dispatch table from INS to handler. A handler reads the
// command, works on the key's CardStore and returns response data; errors are raised as
// status words (throw SwError). CardOs::Process runs around the table and is shared by every
// family: the forced status word, and the ISO 7816-4 continuations a test can switch on
// (61xx answered by GET RESPONSE, 6Cxx asking for the command again with the right Le).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "card_store.h"
#include "keysim.h"

namespace keysim {

// A command APDU: the four header bytes and, where the body follows ISO 7816-4 (short or
// extended Lc/Le), its data field and expected length. Commands of a family that lays out
// its body in its own way read raw.
struct Apdu {
  explicit Apdu(const Bytes& bytes);

  Bytes raw;
  uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  bool iso = false;       // the body is a well-formed ISO 7816-4 body
  bool extended = false;  // Lc/Le in extended form
  Bytes data;             // command data (empty without Lc)
  bool has_le = false;
  size_t le = 0;          // expected length; 00 (short) means 256, 00 00 (extended) 65536
};

struct Response {
  Bytes data;
  uint16_t sw = 0x9000;
};

// Raised by a handler: the command ends with this status word and no data. right_le, when
// set with 6700, is the length the command would have taken: with the 6Cxx continuation
// switched on the key answers 6C<right_le> instead.
struct SwError {
  explicit SwError(uint16_t s, uint16_t right = 0) : sw(s), right_le(right) {}
  uint16_t sw;
  uint16_t right_le;
};

// Common status words.
enum : uint16_t {
  kSwOk = 0x9000,
  kSwMemory = 0x6581,          // the key's memory could not be written
  kSwWrongLength = 0x6700,
  kSwNotAuthorised = 0x6982,   // security status not satisfied (PIN or device authentication)
  kSwBlocked = 0x6983,         // authentication method blocked (PIN or key locked)
  kSwConditions = 0x6985,
  kSwWrongData = 0x6A80,
  kSwFuncNotSupported = 0x6A81,
  kSwNoSpace = 0x6A84,
  kSwWrongP1P2 = 0x6A86,
  kSwExists = 0x6A89,
  kSwAppNotFound = 0x6A8B,
  kSwNotFound = 0x6A93,        // file, container, key or certificate not found
  kSwOutOfRange = 0x6B00,      // offset or length outside a file
  kSwInsNotSupported = 0x6D00,
  kSwClaNotSupported = 0x6E00,
  kSwNoDiagnosis = 0x6F00,
};

class CardOs {
 public:
  using Handler = std::function<Response(const Apdu&)>;
  enum Flags : unsigned {
    kSecretIn = 1,   // the command carries a PIN or a key value: recordings mask its body
    kSecretOut = 2,  // the response carries one
  };

  explicit CardOs(CardStore* store) : store_(store) {}
  virtual ~CardOs() = default;
  CardOs(const CardOs&) = delete;
  CardOs& operator=(const CardOs&) = delete;

  // One command APDU in; the response APDU (data, SW1, SW2) out.
  Bytes Process(const Bytes& apdu, const Fault& fault);

  // The flags of the command's table entry (0 for commands not in the table).
  unsigned FlagsOf(const Bytes& apdu) const;

  // Fills a fresh key with a preset's contents ("blank": nothing; "demo": a label).
  virtual void ApplyPreset(const std::string& preset);
  // The INQUIRY revision the key reports (4 characters): its firmware, for cards whose
  // commands differ between firmware versions.
  virtual void SetRevision(const std::string&) {}
  // A vendor command that carries no APDU frame (a family's raw query or cipher steps): true
  // when the card takes it; *data_in is what goes back on a from-device command, *secret
  // tells that the data-out carries a key.
  virtual bool RawCommand(const uint8_t* /*cdb*/, unsigned /*cdb_len*/, bool /*to_device*/,
                          const Bytes& /*data_out*/, Bytes* /*data_in*/, bool* /*secret*/) {
    return false;
  }

  // Adds a command: INS, the CLA bytes it takes, its handler. Families call this from their
  // constructors; a later registration of the same INS replaces the earlier one.
  void Register(uint8_t ins, std::vector<uint8_t> classes, Handler handler, unsigned flags = 0);

 protected:
  CardStore& store() { return *store_; }

  // GET CHALLENGE-style random bytes; n of 1..max, else 6700 (offering max as the length).
  static Response RandomResponse(size_t n, size_t max);

 private:
  struct Entry {
    std::vector<uint8_t> classes;
    Handler handler;
    unsigned flags = 0;
  };

  Response Dispatch(const Apdu& apdu);
  static Bytes Flatten(const Response& r);

  CardStore* store_;
  std::map<uint8_t, Entry> table_;

  // A response parked behind 61xx, delivered piecewise by GET RESPONSE.
  bool has_parked_ = false;
  Response parked_;
  size_t parked_pos_ = 0;
  // A response held back behind 6Cxx, delivered when this exact command comes again.
  bool has_resend_ = false;
  Bytes resend_command_;
  Response resend_response_;
};

// The card operating system of a kind of key; null for a kind that runs none (a memory stick).
std::unique_ptr<CardOs> MakeCardOs(Kind kind, CardStore* store);

}  // namespace keysim
