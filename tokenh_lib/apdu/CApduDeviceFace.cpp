/*
 * Gives every device operation of CApduDeviceFace a default body that returns SAR_NOTSUPPORTYETERR
 * at once. None of these bodies reads its arguments, sends a command or writes an output
 * parameter, so out vectors, structures, buffers and length pointers keep whatever the caller put
 * there, and a caller must check the result before reading them. A family command set overrides
 * only the operations its device offers and inherits the rest from here.
 */
#include "CApduDeviceFace.h"

// Here out keeps its previous contents and size; no random bytes are added.
unsigned int CApduDeviceFace::GenRandom(int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::WriteLabel(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::GetDeviceInfo(Struct_DEVINFO*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::DevAuth(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::CreateApp(const char*, const char*, unsigned int, const char*, unsigned int, unsigned int) { return SAR_NOTSUPPORTYETERR; }
// Both names and *len stay untouched, so a size query through this default gets no length back.
unsigned int CApduDeviceFace::EnumApp(char*, unsigned int*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::DeleteApp(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::Enc_SSF33(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::Dec_SSF33(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::Enc_SM1(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::Dec_SM1(const unsigned char*, const unsigned char*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
// ProProcessing1 neither reads pub and id nor fills out.
unsigned int CApduDeviceFace::ProProcessing1(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int, std::vector<unsigned char>&) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::InitDev(const char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCCIPHERBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB*, Struct_ECCCIPHERBLOB*, unsigned char*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::SM2_Sign(const Struct_ECCPRIVATEKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::SM2_Verify(const Struct_ECCPUBLICKEYBLOB*, const unsigned char*, int, Struct_ECCSIGNATUREBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::ECCGenerate(unsigned int, Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
unsigned int CApduDeviceFace::RSA_GenKeyPair(unsigned int, Struct_RSAPUBLICKEYBLOB*, Struct_RSAPRIVATEKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
