/*
 * Rejects every exchange with SAR_NOTSUPPORTYETERR, ignoring all arguments and leaving *respLen
 * unchanged.
 */
#include "TransmitMass3.h"

#include "skf.h"

unsigned int TransmitMass3::transmit(const unsigned char*, unsigned int*, unsigned char*,
                                     unsigned int*) {
  return SAR_NOTSUPPORTYETERR;
}
