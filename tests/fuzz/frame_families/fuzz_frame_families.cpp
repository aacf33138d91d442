// Arbitrary bytes as the reply frame a key sends back, read by each family's transmitter:
// family 0 on a USB disk (clear frame, and the DES-masked frame of early hardware), the PCIe
// card (two bytes after the header not examined, data cut to the caller's room), family 1 and
// family 2. The transmitters run for real over a socket node served in this process, which
// answers every read with the input's bytes; the frame reader (apdu_frame::RunFramed and
// ParseReply) is also run directly under each combination of byte order, skipped bytes and
// cutting, including a transport that claims more bytes than the buffer holds.
//
// Input: byte 0 picks the transmitter, byte 1 the caller's room for the response (bit 7: 64
// KiB, else 0..127 bytes); the rest is the reply. Every result is checked against the frame
// rule: 3 header bytes, the stated length L at bytes 1-2 in the family's order, `skip` bytes
// counted in L, then the data.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CUKeyBase.h"
#include "CUKeyMass0VOKSlot.h"
#include "TransmitFrame.h"
#include "TransmitMass0VOK.h"
#include "TransmitMass1.h"
#include "TransmitMass2.h"
#include "sg_wire.h"
#include "skf.h"

namespace {

using apdu_frame::Order;
using Bytes = std::vector<unsigned char>;

void Check(bool ok) {
  if (!ok) abort();
}

// ---- a socket node whose reads deliver the current reply ----

std::mutex g_replyMutex;
Bytes g_reply;

bool ReadAll(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void ServeConnection(int fd) {
  unsigned char hdr[SG_WIRE_REQ_HEADER];
  while (ReadAll(fd, hdr, sizeof hdr)) {
    const int direction = static_cast<int8_t>(hdr[3]);
    const uint32_t dataLen = sg_wire_get32(hdr + 20);
    Bytes data;
    if (direction == -2) {  // to the device: take the request and drop it
      if (dataLen > SG_WIRE_MAX_DATA) return;
      data.resize(dataLen);
      if (!ReadAll(fd, data.data(), data.size())) return;
      data.clear();
    } else if (direction == -3) {  // from the device: the reply, as much as the read takes
      std::lock_guard<std::mutex> lock(g_replyMutex);
      data.assign(g_reply.begin(),
                  g_reply.begin() + static_cast<long>(std::min<size_t>(g_reply.size(), dataLen)));
    }
    unsigned char ans[SG_WIRE_ANS_HEADER];
    sg_wire_put32(ans, 0);
    sg_wire_put32(ans + 4, static_cast<uint32_t>(data.size()));
    if (!WriteAll(fd, ans, sizeof ans) || !WriteAll(fd, data.data(), data.size())) return;
  }
}

class Node {
 public:
  Node() {
    char dir[] = "/tmp/fuzz_frame_familiesXXXXXX";
    if (!mkdtemp(dir)) abort();
    dir_ = dir;
    path_ = dir_ + "/sg0";
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (listen_ < 0 || path_.size() >= sizeof addr.sun_path) abort();
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 8) != 0)
      abort();
    std::thread([fd = listen_] {
      for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ServeConnection(c);
        close(c);
      }
    }).detach();
  }
  ~Node() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  int listen_ = -1;
};

Node& TheNode() {
  static Node node;
  return node;
}

// ---- the frame rule ----

struct Layout {
  Order order;
  unsigned int skip;
  bool cut;
};

struct Outcome {
  unsigned int result;
  unsigned int respLen;
  Bytes data;  // when result is 0
};

// What reading `reply` must give a caller with `room` bytes.
Outcome Expected(const Bytes& reply, const Layout& l, unsigned int room) {
  if (reply.size() < 3) return {SAR_FAIL, room, {}};
  const unsigned int stated = l.order == Order::Big ? (reply[1] << 8 | reply[2])
                                                    : (reply[2] << 8 | reply[1]);
  if (stated > reply.size() - 3 || stated < l.skip) return {SAR_FAIL, room, {}};
  unsigned int n = stated - l.skip;
  if (l.cut && n > room) n = room;
  if (n > room) return {SAR_BUFFER_TOO_SMALL, n, {}};
  const auto from = reply.begin() + 3 + l.skip;
  return {SAR_OK, n, Bytes(from, from + n)};
}

void CheckOutcome(unsigned int result, const unsigned char* resp, unsigned int respLen,
                  const Outcome& want) {
  Check(result == want.result);
  if (result == SAR_OK || result == SAR_BUFFER_TOO_SMALL) Check(respLen == want.respLen);
  if (result == SAR_OK) Check(respLen == 0 || memcmp(resp, want.data.data(), respLen) == 0);
}

// The caller's response buffer: exactly `room` bytes on the heap, so that a write past it
// shows as an overflow.
struct Room {
  explicit Room(unsigned int n) : size(n), buf(new unsigned char[n ? n : 1]) {}
  unsigned int size;
  std::unique_ptr<unsigned char[]> buf;
};

// ---- the frame reader directly ----

void DirectReads(const Bytes& reply, unsigned int room) {
  const unsigned int size = static_cast<unsigned int>(reply.size());
  for (Order order : {Order::Big, Order::Little}) {
    unsigned int stated = 0xDEAD;
    const unsigned int r = apdu_frame::ParseReply(reply.data(), size, order, &stated);
    const Outcome whole = Expected(reply, {order, 0, false}, 0x10000);
    Check(r == (whole.result == SAR_FAIL ? SAR_FAIL : SAR_OK));
    if (r == SAR_OK) Check(stated == whole.respLen);

    for (unsigned int skip : {0u, 2u}) {
      for (bool cut : {false, true}) {
        // A transport that delivers the reply, and one that claims a byte more than the buffer
        // it was given holds.
        for (bool lying : {false, true}) {
          auto pair = [&](const char*, const unsigned char*, unsigned int, unsigned char* buf,
                          unsigned int bufSize, unsigned int* received) {
            Check(bufSize == size);
            if (size) memcpy(buf, reply.data(), size);
            *received = lying ? size + 1 : size;
            return 0;
          };
          Room out(room);
          unsigned int respLen = room;
          const unsigned int got = apdu_frame::RunFramed(pair, "", Bytes{0}, size, order, skip,
                                                         cut, out.buf.get(), &respLen);
          if (lying)
            Check(got == SAR_FAIL);
          else
            CheckOutcome(got, out.buf.get(), respLen, Expected(reply, {order, skip, cut}, room));
        }
      }
    }
  }
}

// ---- the transmitters over the node ----

class SlotOnNode : public TransmitMass0VOKSlot {
 public:
  using TransmitMass0VOKSlot::TransmitMass0VOKSlot;
  char* GetPath(char* buffer, int size) override {
    snprintf(buffer, static_cast<size_t>(size), "%s", TheNode().path().c_str());
    return buffer;
  }
};

struct Family {
  Layout layout;
  unsigned int replySize;  // the read's buffer
};

// A device object of a USB family: its node and version are all its transmitters ask.
class UsbKey : public CUKeyBase {};

void Transmit(uint8_t which, const Bytes& reply, unsigned int room) {
  // Kept for the whole run (never destroyed: their teardown is not what is fuzzed).
  static UsbKey& usb = *new UsbKey;
  static CUKeyMass0VOKSlot& slot = *new CUKeyMass0VOKSlot("SLOT");
  static const bool ready = [] {
    usb.SetDevName(TheNode().path());
    slot.SetDevName("pci_Slot258");
    return true;
  }();
  (void)ready;

  std::unique_ptr<IBehavorTransmit> t;
  Family f;
  switch (which % 5) {
    case 0:  // family 0, hardware generation 2 and later: clear frame
      usb.SetVersion(1, 0, 2, 0);
      t = std::make_unique<TransmitMass0VOK>(&usb);
      f = {{Order::Little, 0, false}, 65536};
      break;
    case 1:  // family 0, generation 0 or 1: the frame's head masked
      usb.SetVersion(1, 0, 1, 0);
      t = std::make_unique<TransmitMass0VOK>(&usb);
      f = {{Order::Little, 0, false}, 65536};
      break;
    case 2:
      t = std::make_unique<SlotOnNode>(&slot);
      f = {{Order::Little, 2, true}, 65536};
      break;
    case 3:
      t = std::make_unique<TransmitMass2>(&usb);
      f = {{Order::Big, 0, false}, 65536};
      break;
    default:
      t = std::make_unique<TransmitMass1>(&usb);
      f = {{Order::Big, 0, false}, 512};
      break;
  }
  {
    std::lock_guard<std::mutex> lock(g_replyMutex);
    g_reply = reply;
  }
  const Bytes delivered(reply.begin(),
                        reply.begin() + static_cast<long>(std::min<size_t>(reply.size(), f.replySize)));
  static const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
  unsigned int cmdLen = sizeof apdu;
  Room out(room);
  unsigned int respLen = room;
  const unsigned int got = t->transmit(apdu, &cmdLen, out.buf.get(), &respLen);
  CheckOutcome(got, out.buf.get(), respLen, Expected(delivered, f.layout, room));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 2 + 70000) return 0;
  const unsigned int room = (data[1] & 0x80) ? 65536u : (data[1] & 0x7Fu);
  const Bytes reply(data + 2, data + size);
  DirectReads(reply, room);
  Transmit(data[0], reply, room);
  return 0;
}
