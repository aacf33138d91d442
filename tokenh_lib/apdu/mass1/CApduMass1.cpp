#include "CApduMass1.h"

unsigned int CApduMass1::GetTokenInfo(std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
