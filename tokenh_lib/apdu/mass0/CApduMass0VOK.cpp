#include "CApduMass0VOK.h"

unsigned int CApduMass0VOK::SelectMF() { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SelectEF(unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::SelectDF(unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass0VOK::BinaryRead(unsigned int, std::vector<unsigned char>&) {
  return SAR_NOTSUPPORTYETERR;
}
