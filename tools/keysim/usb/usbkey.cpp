// quirno-usbkey: serves one simulated key as a USB mass-storage function through FunctionFS
// (bulk-only transport, SCSI transparent command set). The INQUIRY data and the vendor
// command pairs come from the simulator's Device unchanged, so a kernel sees exactly the key
// the socket nodes show; the ordinary SCSI commands a host sends to any disk (TEST UNIT
// READY, REQUEST SENSE, READ CAPACITY, MODE SENSE, READ) are answered here over a small
// empty disk.
//
//   quirno-usbkey --ffs DIR [--ready FILE] [--stall-mark FILE] KIND[,PRESET][,rev=XXXX]
//
// DIR is a mounted FunctionFS instance. The program writes the descriptors, creates FILE
// (when given) once the function can be bound to a controller, and serves until SIGTERM.
// Card state lives as long as the process: a gadget unbound and bound again (the key pulled
// and plugged back) finds its key as it was. SIGUSR1 makes the next vendor write go
// unanswered (a key that stops in the middle of a command) and creates the stall mark.
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "card_store.h"
#include "device.h"
#include "keysim.h"

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlocks = 2048;  // a 1 MiB disk that reads as zeros
constexpr uint32_t kMaxTransfer = 1u << 20;
constexpr uint8_t kEpIn = 1 | USB_DIR_IN;
constexpr uint8_t kEpOut = 2 | USB_DIR_OUT;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_stall_next{false};

void OnSignal(int sig) {
  if (sig == SIGUSR1)
    g_stall_next = true;
  else
    g_stop = true;
}

// Descriptors: one interface (mass storage, SCSI transparent, bulk-only) with a bulk IN and a
// bulk OUT endpoint, at full and high speed.
struct __attribute__((packed)) Ep {
  uint8_t bLength, bDescriptorType, bEndpointAddress, bmAttributes;
  uint16_t wMaxPacketSize;
  uint8_t bInterval;
};
struct __attribute__((packed)) SpeedDescs {
  usb_interface_descriptor intf;
  Ep in, out;
};
struct __attribute__((packed)) Descriptors {
  usb_functionfs_descs_head_v2 header;
  uint32_t fs_count, hs_count;
  SpeedDescs fs, hs;
};

SpeedDescs MakeSpeed(uint16_t packet) {
  SpeedDescs d{};
  d.intf.bLength = USB_DT_INTERFACE_SIZE;
  d.intf.bDescriptorType = USB_DT_INTERFACE;
  d.intf.bNumEndpoints = 2;
  d.intf.bInterfaceClass = USB_CLASS_MASS_STORAGE;
  d.intf.bInterfaceSubClass = 0x06;  // SCSI transparent command set
  d.intf.bInterfaceProtocol = 0x50;  // bulk-only transport
  d.intf.iInterface = 1;
  for (Ep* e : {&d.in, &d.out}) {
    e->bLength = USB_DT_ENDPOINT_SIZE;
    e->bDescriptorType = USB_DT_ENDPOINT;
    e->bmAttributes = USB_ENDPOINT_XFER_BULK;
    e->wMaxPacketSize = htole16(packet);
  }
  d.in.bEndpointAddress = kEpIn;
  d.out.bEndpointAddress = kEpOut;
  return d;
}

struct __attribute__((packed)) Strings {
  usb_functionfs_strings_head header;
  uint16_t lang;
  char text[sizeof "Security key"];
};

bool WriteAll(int fd, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = write(fd, b, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Sense data of the last command that failed, for REQUEST SENSE.
struct Sense {
  uint8_t key = 0, asc = 0, ascq = 0;
};

class UsbKey {
 public:
  UsbKey(const keysim::KeySpec& key) : key_(key) {
    device_ = std::make_unique<keysim::Device>(key, &store_);
    if (device_->card()) device_->card()->ApplyPreset(key.preset);
  }

  bool Open(const std::string& dir) {
    ep0_ = open((dir + "/ep0").c_str(), O_RDWR);
    if (ep0_ < 0) return Fail("can't open " + dir + "/ep0");
    Descriptors d{};
    d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    d.header.length = htole32(sizeof d);
    d.fs_count = d.hs_count = htole32(3);
    d.fs = MakeSpeed(64);
    d.hs = MakeSpeed(512);
    if (!WriteAll(ep0_, &d, sizeof d)) return Fail("the descriptors were refused");
    Strings s{};
    s.header.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    s.header.length = htole32(sizeof s);
    s.header.str_count = htole32(1);
    s.header.lang_count = htole32(1);
    s.lang = htole16(0x0409);
    memcpy(s.text, "Security key", sizeof s.text);
    if (!WriteAll(ep0_, &s, sizeof s)) return Fail("the strings were refused");
    in_ = open((dir + "/ep1").c_str(), O_RDWR);
    out_ = open((dir + "/ep2").c_str(), O_RDWR);
    if (in_ < 0 || out_ < 0) return Fail("can't open the bulk endpoints");
    return true;
  }

  // Control endpoint: events and the two class requests of the bulk-only transport.
  void ControlLoop() {
    usb_functionfs_event ev[4];
    while (!g_stop) {
      ssize_t n = read(ep0_, ev, sizeof ev);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof ev[0]); ++i) {
        switch (ev[i].type) {
          case FUNCTIONFS_ENABLE:
            SetEnabled(true);
            break;
          case FUNCTIONFS_DISABLE:
          case FUNCTIONFS_UNBIND:
            SetEnabled(false);
            break;
          case FUNCTIONFS_SETUP:
            Setup(ev[i].u.setup);
            break;
          default:
            break;
        }
      }
    }
    SetEnabled(false);
  }

  // Bulk endpoints: one command block wrapper, its data phase, one status wrapper.
  void BulkLoop() {
    while (!g_stop) {
      WaitEnabled();
      if (g_stop) break;
      uint8_t cbw[512];
      ssize_t n = read(out_, cbw, sizeof cbw);
      if (n < 0) {
        if (errno != EINTR) Idle();
        continue;
      }
      if (n != 31 || le32toh(Get32(cbw)) != 0x43425355) continue;  // "USBC"
      Command(cbw);
    }
  }

  void Stop() {
    g_stop = true;
    SetEnabled(true);  // wakes the bulk loop
  }

 private:
  static uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  static uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  static void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
  }

  bool Fail(const std::string& why) {
    fprintf(stderr, "quirno-usbkey: %s: %s\n", why.c_str(), strerror(errno));
    return false;
  }

  void SetEnabled(bool on) {
    std::lock_guard<std::mutex> l(mu_);
    if (on && !enabled_) stalled_ = false;  // plugged in again: the key answers
    enabled_ = on;
    cv_.notify_all();
  }
  void WaitEnabled() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return enabled_ || g_stop; });
  }
  // An endpoint error outside an enabled configuration: wait for the next enable.
  void Idle() {
    std::unique_lock<std::mutex> l(mu_);
    if (enabled_) {
      l.unlock();
      usleep(10000);
      return;
    }
    cv_.wait(l, [this] { return enabled_ || g_stop; });
  }

  void Setup(const usb_ctrlrequest& req) {
    bool in = req.bRequestType & USB_DIR_IN;
    uint8_t type = req.bRequestType & USB_TYPE_MASK;
    if (type == USB_TYPE_CLASS && req.bRequest == 0xFE && in) {  // Get Max LUN
      uint8_t lun = 0;
      if (write(ep0_, &lun, 1) < 0) {}
      return;
    }
    if (type == USB_TYPE_CLASS && req.bRequest == 0xFF && !in) {  // bulk-only reset
      if (read(ep0_, nullptr, 0) < 0) {}
      return;
    }
    // Anything else stalls: I/O against the request's direction halts the control endpoint.
    uint8_t b = 0;
    if (in) {
      if (read(ep0_, &b, 0) < 0) {}
    } else {
      if (write(ep0_, &b, 0) < 0) {}
    }
  }

  // Receives the data-out phase; false when the endpoint failed.
  bool ReceiveData(keysim::Bytes* data, uint32_t len) {
    data->resize(len);
    uint32_t got = 0;
    while (got < len) {
      ssize_t n = read(out_, data->data() + got, len - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      got += static_cast<uint32_t>(n);
    }
    data->resize(got);
    return got == len;
  }

  // Sends up to `expected` bytes of data-in. A short transfer that ends on a packet boundary
  // halts the endpoint so that the host stops reading and fetches the status.
  void SendData(const keysim::Bytes& data, uint32_t expected) {
    size_t n = data.size() < expected ? data.size() : expected;
    if (n > 0 && !WriteAll(in_, data.data(), n)) return;
    if (n < expected && n % 512 == 0) {
      uint8_t b;
      if (read(in_, &b, 1) < 0) {}  // against the direction: sets the halt
    }
  }

  void Status(const uint8_t* cbw, uint32_t residue, uint8_t status) {
    uint8_t csw[13];
    uint32_t sig = htole32(0x53425355);  // "USBS"
    memcpy(csw, &sig, 4);
    memcpy(csw + 4, cbw + 4, 4);  // tag
    uint32_t r = htole32(residue);
    memcpy(csw + 8, &r, 4);
    csw[12] = status;
    WriteAll(in_, csw, sizeof csw);
  }

  void Command(const uint8_t* cbw) {
    uint32_t len = le32toh(Get32(cbw + 8));
    bool in = cbw[12] & 0x80;
    unsigned cdb_len = cbw[14] & 0x1F;
    if (cdb_len < 1 || cdb_len > 16) cdb_len = 16;
    const uint8_t* cdb = cbw + 15;

    keysim::Bytes data_out;
    if (!in && len > 0) {
      if (len > kMaxTransfer || !ReceiveData(&data_out, len)) return;
    }
    keysim::Bytes data_in;
    bool ok = Scsi(cdb, cdb_len, in, len, data_out, &data_in);
    if (stalled_) return;  // the key stopped answering: no data, no status
    uint32_t residue = 0;
    if (in) {
      uint32_t sent = data_in.size() < len ? uint32_t(data_in.size()) : len;
      SendData(data_in, len);
      residue = len - sent;
    }
    Status(cbw, residue, ok ? 0 : 1);
  }

  bool Check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    sense_ = Sense{key, asc, ascq};
    return false;
  }

  // Carries out one SCSI command; false ends it with CHECK CONDITION (sense kept).
  bool Scsi(const uint8_t* cdb, unsigned cdb_len, bool in, uint32_t len,
            const keysim::Bytes& data_out, keysim::Bytes* data_in) {
    switch (cdb[0]) {
      case 0x00:  // TEST UNIT READY
        sense_ = Sense{};
        return true;
      case 0x03: {  // REQUEST SENSE
        keysim::Bytes s(18, 0);
        s[0] = 0x70;
        s[2] = sense_.key;
        s[7] = 10;
        s[12] = sense_.asc;
        s[13] = sense_.ascq;
        *data_in = s;
        sense_ = Sense{};
        return true;
      }
      case 0x12:  // INQUIRY: the VPD pages are not kept
        if (cdb[1] & 1) return Check(0x05, 0x24);
        break;
      case 0x25: {  // READ CAPACITY (10)
        keysim::Bytes c(8, 0);
        PutBe32(&c[0], kBlocks - 1);
        PutBe32(&c[4], kBlockSize);
        *data_in = c;
        return true;
      }
      case 0x1A:  // MODE SENSE (6): the header only, write-protected
        *data_in = keysim::Bytes{3, 0, 0x80, 0};
        return true;
      case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      case 0x35:  // SYNCHRONIZE CACHE
        return true;
      case 0x28: {  // READ (10)
        uint32_t lba = Be32(cdb + 2);
        uint32_t count = uint32_t(cdb[7]) << 8 | cdb[8];
        if (uint64_t(lba) + count > kBlocks) return Check(0x05, 0x21);
        data_in->assign(size_t(count) * kBlockSize, 0);
        return true;
      }
      case 0x2A:  // WRITE (10)
        return Check(0x07, 0x27);
      default:
        break;
    }
    if (cdb_len == 16 && !in && len > 0 && g_stall_next.exchange(false)) {
      stalled_ = true;
      fprintf(stderr, "quirno-usbkey: stalled in the middle of a command\n");
      if (!stall_mark_.empty()) close(open(stall_mark_.c_str(), O_CREAT | O_WRONLY, 0644));
      return false;
    }
    keysim::WireRequest r;
    memcpy(r.cdb, cdb, cdb_len);
    r.cdb_len = cdb_len;
    r.direction = in ? -3 : (len > 0 ? -2 : -1);
    r.data_len = in ? len : uint32_t(data_out.size());
    r.data_out = data_out;
    keysim::WireAnswer a = device_->Execute(r, keysim::Fault{});
    if (a.protocol_error) return Check(0x05, 0x20);  // invalid command operation code
    *data_in = a.data_in;
    sense_ = Sense{};
    return true;
  }

 public:
  std::string stall_mark_;
  std::atomic<bool> stalled_{false};

 private:
  keysim::KeySpec key_;
  keysim::CardStore store_;
  std::unique_ptr<keysim::Device> device_;
  int ep0_ = -1, in_ = -1, out_ = -1;
  Sense sense_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool enabled_ = false;
};

int Usage() {
  fprintf(stderr,
          "usage: quirno-usbkey --ffs DIR [--ready FILE] [--stall-mark FILE] "
          "KIND[,PRESET][,rev=XXXX]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ffs, ready, stall, key;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--ffs" || a == "--ready" || a == "--stall-mark") && i + 1 < argc) {
      std::string v = argv[++i];
      (a == "--ffs" ? ffs : a == "--ready" ? ready : stall) = v;
    } else if (key.empty() && !a.empty() && a[0] != '-') {
      key = a;
    } else {
      return Usage();
    }
  }
  if (ffs.empty() || key.empty()) return Usage();
  keysim::KeySpec served;
  std::string error;
  if (!keysim::ParseKeySpec("usb=" + key, &served, &error)) {
    fprintf(stderr, "quirno-usbkey: %s\n", error.c_str());
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<UsbKey> usb;
  try {
    usb = std::make_unique<UsbKey>(served);
  } catch (const std::exception& e) {
    fprintf(stderr, "quirno-usbkey: can't make the key: %s\n", e.what());
    return 1;
  }
  usb->stall_mark_ = stall;
  if (!usb->Open(ffs)) return 1;
  if (!ready.empty()) close(open(ready.c_str(), O_CREAT | O_WRONLY, 0644));
  printf("ready\n");
  fflush(stdout);

  // The process's signals go to the control thread; the bulk thread is woken by SIGUSR2 alone.
  sa.sa_handler = [](int) {};
  sigaction(SIGUSR2, &sa, nullptr);
  sigset_t mask, old;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &mask, &old);
  std::thread bulk([&] { usb->BulkLoop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  usb->ControlLoop();  // returns when ep0 fails (the instance unmounted) or on a signal
  usb->Stop();
  pthread_kill(bulk.native_handle(), SIGUSR2);
  bulk.join();
  return 0;
}
