/* skf.h compiled as C: its types, records and prototypes, checked at compile time. */
#include <skf.h>

#include <stddef.h>

_Static_assert(offsetof(DEVINFO, Version) == 0, "Version");
_Static_assert(offsetof(DEVINFO, Manufacturer) == 2, "Manufacturer");
_Static_assert(offsetof(DEVINFO, Issuer) == 66, "Issuer");
_Static_assert(offsetof(DEVINFO, Label) == 130, "Label");
_Static_assert(offsetof(DEVINFO, SerialNumber) == 162, "SerialNumber");
_Static_assert(offsetof(DEVINFO, FreeSpace) == 218, "FreeSpace");
_Static_assert(sizeof(Struct_DEVINFO) == 294, "Struct_DEVINFO");
_Static_assert(sizeof(ULONG) == 4 && sizeof(BOOL) == 4 && sizeof(BYTE) == 1, "base types");
_Static_assert(sizeof(DEVHANDLE) == sizeof(void*), "handles");

/* Sizes seen from C, and the C view of an exported function, for the C++ side to compare. */
size_t skf_c_devinfo_size(void) { return sizeof(DEVINFO); }
size_t skf_c_envelope_size(void) { return sizeof(ENVELOPEDKEYBLOB); }

ULONG skf_c_enum_dev(LPSTR list, ULONG* size) {
  ULONG (*enum_dev)(BOOL, LPSTR, ULONG*) = SKF_EnumDev;
  return enum_dev(TRUE, list, size);
}
