// The public header: record layouts as C++ sees them, and the same header compiled as C.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstddef>

extern "C" {
// Defined in skf_header_c.c, compiled as C; extern "C" lets these names link without C++ name
// mangling.
size_t skf_c_devinfo_size(void);
size_t skf_c_envelope_size(void);
ULONG skf_c_enum_dev(LPSTR list, ULONG* size);
}

namespace {

TEST(SkfHeader, DevInfoFieldOffsets) {
  struct Field {
    const char* name;
    size_t offset;
    size_t expected;
  };
  // Offsets show the record is byte-packed: Manufacturer spans 2 to 65, so Issuer is at 66, and
  // AlgSymCap sits at 198, an offset that is not a multiple of 4.
  const Field fields[] = {
      {"Version", offsetof(DEVINFO, Version), 0},
      {"Manufacturer", offsetof(DEVINFO, Manufacturer), 2},
      {"Issuer", offsetof(DEVINFO, Issuer), 66},
      {"Label", offsetof(DEVINFO, Label), 130},
      {"SerialNumber", offsetof(DEVINFO, SerialNumber), 162},
      {"HWVersion", offsetof(DEVINFO, HWVersion), 194},
      {"FirmwareVersion", offsetof(DEVINFO, FirmwareVersion), 196},
      {"AlgSymCap", offsetof(DEVINFO, AlgSymCap), 198},
      {"AlgAsymCap", offsetof(DEVINFO, AlgAsymCap), 202},
      {"AlgHashCap", offsetof(DEVINFO, AlgHashCap), 206},
      {"DevAuthAlgId", offsetof(DEVINFO, DevAuthAlgId), 210},
      {"TotalSpace", offsetof(DEVINFO, TotalSpace), 214},
      {"FreeSpace", offsetof(DEVINFO, FreeSpace), 218},
      {"MaxECCBufferSize", offsetof(DEVINFO, MaxECCBufferSize), 222},
      {"MaxBufferSize", offsetof(DEVINFO, MaxBufferSize), 226},
      {"Reserved", offsetof(DEVINFO, Reserved), 230},
  };
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
  // Reserved starts at 230 and is 64 bytes: 230 + 64 = 294.
  EXPECT_EQ(sizeof(Struct_DEVINFO), 294u);
  EXPECT_EQ(sizeof(DEVINFO::Reserved), 64u);
}

TEST(SkfHeader, CompilesAsCWithTheSameLayout) {
  EXPECT_EQ(skf_c_devinfo_size(), sizeof(DEVINFO));
  EXPECT_EQ(skf_c_envelope_size(), sizeof(ENVELOPEDKEYBLOB));
  // The call goes through a C function pointer to SKF_EnumDev; a null size must be rejected, which
  // shows the C prototype reaches the same exported function.
  EXPECT_EQ(skf_c_enum_dev(nullptr, nullptr), static_cast<ULONG>(SAR_INVALIDPARAMERR));
}

}  // namespace
