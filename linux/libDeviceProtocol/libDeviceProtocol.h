/*
 * SCSI-generic transport: key enumeration by INQUIRY signature, the vendor command pairs
 * that carry requests to a key, and the 'C' framed exchange. Every operation opens the
 * node, runs its commands and closes it again. Results: 0 or more for success, a negative
 * value (from open or the command) for a system failure, unless stated otherwise.
 *
 * Node paths are "<device directory>/<entry>"; the device directory is "/dev" unless the
 * environment variable QUIRNO_DEV_DIR names another. A node that is a Unix-domain socket
 * is a simulated key (see sg_wire.h); anything else is driven with ioctl(SG_IO).
 *
 * Optional out-parameters named `received` report how many data-in bytes a command
 * actually delivered (for SG_IO: dxfer_len - resid, clamped to [0, dxfer_len]; 0 for a
 * command that sends data). They default to null in C++; C callers pass NULL.
 */
#ifndef QUIRNO_LIBDEVICEPROTOCOL_H
#define QUIRNO_LIBDEVICEPROTOCOL_H

#ifdef __cplusplus
#define SG_OPTIONAL_NULL = nullptr
extern "C" {
#else
#define SG_OPTIONAL_NULL
#endif

/* Size of the buffers of the 'C' framed exchange and the largest APDU it carries. */
#define SG_APDU_FRAME_SIZE 512
#define SG_APDU_MAX (SG_APDU_FRAME_SIZE - 3)

/* The device directory: QUIRNO_DEV_DIR or "/dev". */
const char* sg_dev_dir(void);

/* INQUIRY (12 00 00 00 24 00) on an open node into data; size is the buffer size. */
int inquiry(int fd, unsigned char* data, int size, unsigned int* received SG_OPTIONAL_NULL);
int inquiry_dev(const char* path, unsigned char* data, int size,
                unsigned int* received SG_OPTIONAL_NULL);

/* 1 when the node answers INQUIRY with the family's signature (bytes 0..31, all of them
 * received), else 0. */
int checkdevMass0(const char* path);
int checkdevMass1(const char* path);
int checkdevMass2(const char* path);
/* 1 when any of the Mass0, Mass1 or Mass2 signatures matches (one INQUIRY). */
int checkdev(const char* path);
/* 1 when INQUIRY succeeds and its first n bytes (n <= 36, all received) equal prefix. */
int checkdevPCIE(const char* path, const unsigned char* prefix, int n);
/* On a successful INQUIRY copies the revision bytes 32..35 into rev (not terminated), 1; else 0. */
int checkdev01(const char* path, char* rev);

/* The 32 INQUIRY bytes that mark the PCIe key's disk node. */
extern const unsigned char sg_pcie_signature[32];

/* Name list of the key nodes ("sg*" entries), in directory order: each name with its NUL,
 * then one more NUL. A null list asks for the size. Returns 0, 0x0A000020 when the buffer
 * is too small (size needed stored; the names that fitted are in the buffer), 0x0A000006
 * for a null size, or the errno of a failed opendir (positive). */
int sg_enum(char* list, unsigned int* size);
/* The same over "sd*" entries with checkdevPCIE(path, prefix, n) as the test. */
int sg_enum_pcie(char* list, const unsigned char* prefix, int n, unsigned int* size);

/* Vendor write F1 3A with data / read F2 08 into buf, on an open node. */
int tsend(int fd, const unsigned char* data, int len);
int trecv(int fd, unsigned char* buf, int size, unsigned int* received SG_OPTIONAL_NULL);

/* Parses a 'R' reply frame of which `got` bytes arrived: 'R', data length big-endian, data.
 * On success stores the data offset (3) and length and returns 0; a frame that does not
 * begin with 'R', is shorter than its header or states more data than arrived gives a
 * negative result. Pure function: reads nothing beyond frame[got - 1]. */
int sg_parse_reply_frame(const unsigned char* frame, unsigned int got, unsigned int* data_off,
                         unsigned int* data_len);

/* One 'C'-framed exchange: request 'C' lenBE APDU, reply 'R' lenBE data. An APDU of more
 * than SG_APDU_MAX bytes is refused before anything is sent. reply must hold SG_APDU_MAX
 * bytes (the most a reply frame can carry). */
int transmit_apdu(int fd, const unsigned char* apdu, int n, unsigned char* reply, int* reply_len);
int transmit_apdu_dev(const char* path, const unsigned char* apdu, int n, unsigned char* reply,
                      int* reply_len);

/* Opening, one command and closing of a node, for real and simulated nodes alike.
 * direction: SG_DXFER_NONE (-1), SG_DXFER_TO_DEV (-2), SG_DXFER_FROM_DEV (-3).
 * sg_node_open returns a descriptor or a negative result (open's -1 for a device node,
 * -errno for a socket node). sg_node_command returns 0 when the command was carried out,
 * else a negative result: the ioctl's -1, the simulated node's negative errno, or -EPROTO
 * for a malformed answer (one that states more data than the request allowed). */
int sg_node_open(const char* path);
int sg_node_command(int fd, const unsigned char* cdb, int cdb_len, int direction,
                    unsigned char* data, unsigned int data_len,
                    unsigned int* received SG_OPTIONAL_NULL);
void sg_node_close(int fd);

/* What an SG_IO that the ioctl itself accepted means: 0 when the command reached the device
 * and came back (whatever SCSI status the device gave: a key reports its own errors inside
 * its reply), -ETIMEDOUT when the kernel gave up waiting (the device went silent), -ENODEV
 * when the device went away, -EIO for any other failure of the host or the driver. */
int sg_io_outcome(int host_status, int driver_status);

/* Hot-plug watch over the kernel's uevent netlink group. One wait at a time per process; the
 * cancellation comes from another thread.
 * sg_waitforevent_init arms the watch (sets the waiting flag). sg_waitfordevevent blocks until
 * a key is plugged in (event SG_DEVEVENT_INSERTED, once its node answers INQUIRY with a key
 * signature) or a USB SCSI-generic node is pulled out (SG_DEVEVENT_REMOVED, key or not), or
 * until it is cancelled; unarmed, it returns at once. name must hold SG_DEVEVENT_NAME_SIZE
 * bytes; it gets "<device directory>/<node>" with its NUL, len its length without the NUL.
 * Returns 0 after an event or a cancellation (outputs untouched then), the negative result of
 * a failed poll, or -EINVAL for a null output. Only the kernel's messages are taken (netlink
 * port 0); with a device directory other than "/dev" also those of user-space senders, such
 * as the key simulator's.
 * sg_cancelfordevevent returns 0 and ends the wait running then, at once, or when none runs
 * the next wait, even one armed after it; the wait it ends disarms the watch. One cancel ends
 * one wait. */
#define SG_DEVEVENT_NAME_SIZE 128
#define SG_DEVEVENT_INSERTED 1
#define SG_DEVEVENT_REMOVED 2
void sg_waitforevent_init(void);
int sg_waitfordevevent(char* name, unsigned int* len, unsigned int* event);
int sg_cancelfordevevent(void);

#ifdef __cplusplus
}

/* Issues one vendor command or command pair to a node named by path. */
class CDrvIOCTRL {
 public:
  /* Opens the node, one command (up to 16 bytes, sent as a zero-filled 16-byte block;
   * toDevice non-zero: write), closes. */
  static int IOCTL(const char* path, const unsigned char* cmd, int cmdLen, int toDevice,
                   unsigned char* data, unsigned int dataLen, unsigned int* received = nullptr);
  /* Write then read: F1 F1 .. (Mass0 generation 0/1), F1 00 .. (Mass0 generation 2+ and
   * the PCIe slot), F1 3A / F2 08 (Mass1), FE 01 11 8B 51 09 18 53 88 09 09 58 / FE 02 (Mass2). `received`
   * gets the number of reply bytes the read delivered. */
  static int Transmit0(const char* path, const unsigned char* req, unsigned int reqLen,
                       unsigned char* reply, unsigned int replySize,
                       unsigned int* received = nullptr);
  static int Transmit1(const char* path, const unsigned char* req, unsigned int reqLen,
                       unsigned char* reply, unsigned int replySize,
                       unsigned int* received = nullptr);
  static int Transmit2(const char* path, const unsigned char* req, unsigned int reqLen,
                       unsigned char* reply, unsigned int replySize,
                       unsigned int* received = nullptr);
  static int TransmitVEVOve(const char* path, const unsigned char* req, unsigned int reqLen,
                            unsigned char* reply, unsigned int replySize,
                            unsigned int* received = nullptr);
};

/* sg_waitfordevevent with the pauses before each key test of an inserted node given by the
 * caller (milliseconds, count of them); sg_waitfordevevent uses 10, 600, 700 and 800. */
int sg_waitfordevevent_paced(char* name, unsigned int* len, unsigned int* event,
                             const unsigned int* delaysMs, unsigned int count);

/* The watch as an object: the three operations of the hot-plug watch, one to one. */
class CSkfDevEvent {
 public:
  /* Arms the watch; 0. */
  int Init();
  int WaitForDevEvent(char* name, unsigned int* len, unsigned int* event);
  int CancelWaitForDevEvent();
};

/* Finds the disk node of the PCIe key. */
class CPCIEGetPath {
 public:
  /* The file "/etc/quirno/pcie" when readable (the environment variable QUIRNO_PCIE_FILE
   * names another file, for tests), else GetPathPCIE bounded by size. Null on failure. */
  static char* GetPath(char* buffer, int size);
  /* The first "sd*" node with the PCIe signature; buffer holds 256 bytes. Empty when no
   * node matches; null on failure (or a name that does not fit the buffer). */
  static char* GetPathPCIE(char* buffer);
  static char* CheckPCIE_GetPath(char* buffer);
};
#endif

#undef SG_OPTIONAL_NULL

#endif
