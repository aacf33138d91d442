#include "CApduMass1.h"

unsigned int CApduMass1::GenRandom(int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::GetDeviceInfo(Struct_DEVINFO*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::DevAuth(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::CreateApp(const char*, const char*, unsigned int, const char*, unsigned int, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::EnumApp(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCCIPHERBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduMass1::GetTokenInfo(std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
