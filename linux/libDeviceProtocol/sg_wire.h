/*
 * The simulated-node wire protocol.
 *
 * A device node that is a Unix-domain stream socket stands for a key served by the key
 * simulator. Opening the node is a connect(); each SCSI command that would go to a real
 * node through ioctl(SG_IO) travels over the connection as one request message and comes
 * back as one answer message. A connection may carry several commands one after another
 * (INQUIRY on an open descriptor, or a write/read pair); the client closes it when it
 * closes the node. All integers are little-endian.
 *
 * Request (SG_WIRE_REQ_HEADER = 24 bytes, then the data-out phase):
 *   0      u8   magic 'Q'
 *   1      u8   protocol version (SG_WIRE_VERSION)
 *   2      u8   command block length (1..16; 6 for INQUIRY, 16 for the vendor commands)
 *   3      i8   data direction: SG_DXFER_NONE -1, SG_DXFER_TO_DEV -2, SG_DXFER_FROM_DEV -3
 *   4..19  16   command block, zero-filled beyond its length
 *   20..23 u32  data length: bytes that follow (to device) or reply buffer size (from device)
 *   24..        data-out bytes (only when the direction is to device)
 *
 * Answer (SG_WIRE_ANS_HEADER = 8 bytes, then the data-in phase):
 *   0..3   i32  status: 0 when the command was carried out (like an ioctl that returned 0;
 *               the key reports its own errors inside the data), or a negative errno when
 *               the node refused it (-EACCES: the node may not be opened; -EIO: no device)
 *   4..7   u32  data-in length: at most the request's data length; 0 for other directions
 *   8..         data-in bytes
 *
 * A key that never answers leaves the client waiting until its receive timeout
 * (SG_WIRE_TIMEOUT_MS, the SG_IO timeout) runs out.
 */
#ifndef QUIRNO_SG_WIRE_H
#define QUIRNO_SG_WIRE_H

#include <stdint.h>
#include <string.h>

#define SG_WIRE_MAGIC 0x51 /* 'Q' */
#define SG_WIRE_VERSION 1
#define SG_WIRE_REQ_HEADER 24
#define SG_WIRE_ANS_HEADER 8
#define SG_WIRE_MAX_CDB 16
#define SG_WIRE_MAX_DATA (1u << 20) /* larger data phases are refused by both sides */
#define SG_WIRE_TIMEOUT_MS 10000

#ifdef __cplusplus
extern "C" {
#endif

static inline void sg_wire_put32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

static inline uint32_t sg_wire_get32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Fills a request header. Returns 0, or -1 when the command block is too long. */
static inline int sg_wire_make_request(uint8_t hdr[SG_WIRE_REQ_HEADER], const uint8_t* cdb,
                                       unsigned cdb_len, int direction, uint32_t data_len) {
  if (cdb_len == 0 || cdb_len > SG_WIRE_MAX_CDB) return -1;
  memset(hdr, 0, SG_WIRE_REQ_HEADER);
  hdr[0] = SG_WIRE_MAGIC;
  hdr[1] = SG_WIRE_VERSION;
  hdr[2] = (uint8_t)cdb_len;
  hdr[3] = (uint8_t)(int8_t)direction;
  memcpy(hdr + 4, cdb, cdb_len);
  sg_wire_put32(hdr + 20, data_len);
  return 0;
}

#ifdef __cplusplus
}
#endif

#endif
