// A small client of the simulated-node wire protocol, written from sg_wire.h for the tests,
// and the families' vendor command blocks and frames built by hand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_util.h"

namespace kstest {

using Bytes = std::vector<uint8_t>;

constexpr int kNone = -1, kToDevice = -2, kFromDevice = -3;

struct Answer {
  int rc = 0;          // 0: an answer came; -ETIMEDOUT: none in time; -EIO: connection closed
  int32_t status = 0;
  Bytes data;
};

class WireClient {
 public:
  explicit WireClient(const std::string& path, int timeout_ms = 5000);
  ~WireClient();
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  Answer Command(const Bytes& cdb, int direction, const Bytes& out, uint32_t in_size);
  // Sends bytes as they are; then whether the server closed the connection.
  bool SendRaw(const Bytes& bytes);
  bool ClosedByPeer();

 private:
  int fd_ = -1;
};

// One command on a fresh connection.
Answer OneCommand(const std::string& path, const Bytes& cdb, int direction, const Bytes& out,
                  uint32_t in_size);
Answer Inquiry(const std::string& path);

// The vendor command pairs and frames of each family, as the tests' own reference.
enum class Fam { Mass2, Mass1, Mass0Clear, Mass0Crypt, Pcie };
Bytes WriteBlock(Fam f, size_t request_len);
Bytes ReadBlock(Fam f, size_t request_len);
// The clear request frame around an APDU (PCIe: slot 3).
Bytes RequestFrame(Fam f, const Bytes& apdu);
size_t ReplyBuffer(Fam f);

// Write then read on one connection; the raw reply frame in *reply. False when a command failed.
bool Exchange(const std::string& path, Fam f, const Bytes& frame, Bytes* reply,
              size_t request_len_override = SIZE_MAX);
// The response APDU out of a reply frame; false when the frame is malformed.
bool ParseReply(Fam f, const Bytes& reply, Bytes* response);
// Frame an APDU, exchange, unwrap; the response APDU, or {} on any failure.
Bytes Transmit(const std::string& path, Fam f, const Bytes& apdu);

using qtest::Hex;
using qtest::Unhex;

}  // namespace kstest
