/*
 * SCSI-generic transport: key enumeration by INQUIRY signature, the vendor command pairs
 * that carry requests to a key, and the 'C' framed exchange. Every operation opens the
 * node, runs its commands and closes it again. Results: 0 or more for success, a negative
 * value (from open or the command) for a system failure, unless stated otherwise.
 *
 * Node paths are "<device directory>/<entry>"; the device directory is "/dev" unless the
 * environment variable QUIRNO_DEV_DIR names another. A node that is a Unix-domain socket
 * is a simulated key (see sg_wire.h); anything else is driven with ioctl(SG_IO).
 */
#ifndef QUIRNO_LIBDEVICEPROTOCOL_H
#define QUIRNO_LIBDEVICEPROTOCOL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The device directory: QUIRNO_DEV_DIR or "/dev". */
const char* sg_dev_dir(void);

/* INQUIRY (12 00 00 00 24 00) on an open node into data; size is the buffer size. */
int inquiry(int fd, unsigned char* data, int size);
int inquiry_dev(const char* path, unsigned char* data, int size);

/* 1 when the node answers INQUIRY with the family's signature, else 0. */
int checkdevMass0(const char* path);
int checkdevMass1(const char* path);
int checkdevMass2(const char* path);
/* 1 when any of the Mass0, Mass1 or Mass2 signatures matches. */
int checkdev(const char* path);
/* 1 when INQUIRY succeeds and its first n bytes equal prefix. */
int checkdevPCIE(const char* path, const unsigned char* prefix, int n);
/* On a successful INQUIRY copies the revision bytes 32..35 into rev (not terminated), 1; else 0. */
int checkdev01(const char* path, char* rev);

/* Name list of the key nodes ("sg*" entries). 0, 0x0A000020 when the buffer is too small
 * (size needed stored), or the errno of a failed opendir. */
int sg_enum(char* list, unsigned int* size);
/* The same over "sd*" entries with checkdevPCIE(path, prefix, n) as the test. */
int sg_enum_pcie(char* list, const unsigned char* prefix, int n, unsigned int* size);

/* Vendor write F1 3A with data / read F2 08 into buf, on an open node. */
int tsend(int fd, const unsigned char* data, int len);
int trecv(int fd, unsigned char* buf, int size);

/* One 'C'-framed exchange: request 'C' lenBE APDU, reply 'R' lenBE data. */
int transmit_apdu(int fd, const unsigned char* apdu, int n, unsigned char* reply, int* reply_len);
int transmit_apdu_dev(const char* path, const unsigned char* apdu, int n, unsigned char* reply,
                      int* reply_len);

/* Opening, one command and closing of a node, for real and simulated nodes alike.
 * direction: SG_DXFER_TO_DEV (-2), SG_DXFER_FROM_DEV (-3). */
int sg_node_open(const char* path);
int sg_node_command(int fd, const unsigned char* cdb, int cdb_len, int direction,
                    unsigned char* data, unsigned int data_len);
void sg_node_close(int fd);

#ifdef __cplusplus
}

/* Issues one vendor command or command pair to a node named by path. */
class CDrvIOCTRL {
 public:
  /* Opens the node, one command (up to 16 bytes; toDevice non-zero: write), closes. */
  static int IOCTL(const char* path, const unsigned char* cmd, int cmdLen, int toDevice,
                   unsigned char* data, unsigned int dataLen);
  /* Write then read: F1 F1 .. (Mass0 generation 0/1), F1 00 .. (Mass0 generation 2+ and
   * the PCIe slot), F1 3A / F2 08 (Mass1), FE 01 "GMCAPIDFS" / FE 02 (Mass2). */
  static int Transmit0(const char* path, const unsigned char* req, unsigned int reqLen,
                       unsigned char* reply, unsigned int replySize);
  static int Transmit1(const char* path, const unsigned char* req, unsigned int reqLen,
                       unsigned char* reply, unsigned int replySize);
  static int Transmit2(const char* path, const unsigned char* req, unsigned int reqLen,
                       unsigned char* reply, unsigned int replySize);
  static int TransmitVEVOve(const char* path, const unsigned char* req, unsigned int reqLen,
                            unsigned char* reply, unsigned int replySize);
};

/* Finds the disk node of the PCIe key. */
class CPCIEGetPath {
 public:
  /* "/etc/quirno/pcie" when readable, else GetPathPCIE. Null on failure. */
  static char* GetPath(char* buffer, int size);
  /* The first "sd*" node with the PCIe signature; buffer holds 256 bytes. Null on failure. */
  static char* GetPathPCIE(char* buffer);
  static char* CheckPCIE_GetPath(char* buffer);
};
#endif

#endif
