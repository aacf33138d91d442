/*
 * Holds one attribute as a type code plus an owned byte vector, and moves values between it and
 * PKCS#11 CK_ATTRIBUTE entries. Numbers are stored as exactly four little-endian bytes and
 * booleans as one byte, and the getters read them back the same way, with fixed fallbacks for an
 * empty value. GetAttribute follows the PKCS#11 length-query and buffer-too-small steps, while
 * Equals and FindAttrInTemplate compare against caller templates. Trace looks the type up in the
 * static name table and prints either a hex dump or a mask for types that may carry key material.
 */
#include "CAttribute.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "SkfTrace.h"

// GetAttrName searches this table front to back, so the first entry of a type wins: 0x180 appears
// twice and always traces as CKA_ECDSA_PARAMS, never CKA_EC_PARAMS. The entries need not be in
// ascending type order, because lookup is linear and CAttributeList::Trace sorts by type itself.
// An initializer beyond kNameCount will not compile, so the constant has to grow with the table.
const PAT_ATTR CAttribute::s_PAT_ATTR[CAttribute::kNameCount] = {
    {0x00000000, "CKA_CLASS                       "},
    {0x00000001, "CKA_TOKEN                       "},
    {0x00000002, "CKA_PRIVATE                     "},
    {0x00000003, "CKA_LABEL                       "},
    {0x00000010, "CKA_APPLICATION                 "},
    {0x00000011, "CKA_VALUE                       "},
    {0x00000012, "CKA_OBJECT_ID                   "},
    {0x00000080, "CKA_CERTIFICATE_TYPE            "},
    {0x00000081, "CKA_ISSUER                      "},
    {0x00000082, "CKA_SERIAL_NUMBER               "},
    {0x00000083, "CKA_AC_ISSUER                   "},
    {0x00000084, "CKA_OWNER                       "},
    {0x00000085, "CKA_ATTR_TYPES                  "},
    {0x00000086, "CKA_TRUSTED                     "},
    {0x00000087, "CKA_CERTIFICATE_CATEGORY        "},
    {0x00000088, "CKA_JAVA_MIDP_SECURITY_DOMAIN   "},
    {0x00000089, "CKA_URL                         "},
    {0x0000008A, "CKA_HASH_OF_SUBJECT_PUBLIC_KEY  "},
    {0x0000008B, "CKA_HASH_OF_ISSUER_PUBLIC_KEY   "},
    {0x00000090, "CKA_CHECK_VALUE                 "},
    {0x00000100, "CKA_KEY_TYPE                    "},
    {0x00000101, "CKA_SUBJECT                     "},
    {0x00000102, "CKA_ID                          "},
    {0x00000103, "CKA_SENSITIVE                   "},
    {0x00000104, "CKA_ENCRYPT                     "},
    {0x00000105, "CKA_DECRYPT                     "},
    {0x00000106, "CKA_WRAP                        "},
    {0x00000107, "CKA_UNWRAP                      "},
    {0x00000108, "CKA_SIGN                        "},
    {0x00000109, "CKA_SIGN_RECOVER                "},
    {0x0000010A, "CKA_VERIFY                      "},
    {0x0000010B, "CKA_VERIFY_RECOVER              "},
    {0x0000010C, "CKA_DERIVE                      "},
    {0x00000110, "CKA_START_DATE                  "},
    {0x00000111, "CKA_END_DATE                    "},
    {0x00000120, "CKA_MODULUS                     "},
    {0x00000121, "CKA_MODULUS_BITS                "},
    {0x00000122, "CKA_PUBLIC_EXPONENT             "},
    {0x00000123, "CKA_PRIVATE_EXPONENT            "},
    {0x00000124, "CKA_PRIME_1                     "},
    {0x00000125, "CKA_PRIME_2                     "},
    {0x00000126, "CKA_EXPONENT_1                  "},
    {0x00000127, "CKA_EXPONENT_2                  "},
    {0x00000128, "CKA_COEFFICIENT                 "},
    {0x00000130, "CKA_PRIME                       "},
    {0x00000131, "CKA_SUBPRIME                    "},
    {0x00000132, "CKA_BASE                        "},
    {0x00000133, "CKA_PRIME_BITS                  "},
    {0x00000134, "CKA_SUBPRIME_BITS               "},
    {0x00000160, "CKA_VALUE_BITS                  "},
    {0x00000161, "CKA_VALUE_LEN                   "},
    {0x00000162, "CKA_EXTRACTABLE                 "},
    {0x00000163, "CKA_LOCAL                       "},
    {0x00000164, "CKA_NEVER_EXTRACTABLE           "},
    {0x00000165, "CKA_ALWAYS_SENSITIVE            "},
    {0x00000166, "CKA_KEY_GEN_MECHANISM           "},
    {0x00000170, "CKA_MODIFIABLE                  "},
    {0x00000180, "CKA_ECDSA_PARAMS                "},
    {0x00000180, "CKA_EC_PARAMS                   "},
    {0x00000181, "CKA_EC_POINT                    "},
    {0x00000200, "CKA_SECONDARY_AUTH              "},
    {0x00000201, "CKA_AUTH_PIN_FLAGS              "},
    {0x00000202, "CKA_ALWAYS_AUTHENTICATE         "},
    {0x00000210, "CKA_WRAP_WITH_TRUSTED           "},
    {0x40000211, "CKA_WRAP_TEMPLATE               "},
    {0x40000212, "CKA_UNWRAP_TEMPLATE             "},
    {0x00000220, "CKA_OTP_FORMAT                  "},
    {0x00000221, "CKA_OTP_LENGTH                  "},
    {0x00000222, "CKA_OTP_TIME_INTERVAL           "},
    {0x00000223, "CKA_OTP_USER_FRIENDLY_MODE      "},
    {0x00000224, "CKA_OTP_CHALLENGE_REQUIREMENT   "},
    {0x00000225, "CKA_OTP_TIME_REQUIREMENT        "},
    {0x00000226, "CKA_OTP_COUNTER_REQUIREMENT     "},
    {0x00000227, "CKA_OTP_PIN_REQUIREMENT         "},
    {0x0000022E, "CKA_OTP_COUNTER                 "},
    {0x0000022F, "CKA_OTP_TIME                    "},
    {0x0000022A, "CKA_OTP_USER_IDENTIFIER         "},
    {0x0000022B, "CKA_OTP_SERVICE_IDENTIFIER      "},
    {0x0000022C, "CKA_OTP_SERVICE_LOGO            "},
    {0x0000022D, "CKA_OTP_SERVICE_LOGO_TYPE       "},
    {0x00000300, "CKA_HW_FEATURE_TYPE             "},
    {0x00000301, "CKA_RESET_ON_INIT               "},
    {0x00000302, "CKA_HAS_RESET                   "},
    {0x00000400, "CKA_PIXEL_X                     "},
    {0x00000401, "CKA_PIXEL_Y                     "},
    {0x00000402, "CKA_RESOLUTION                  "},
    {0x00000403, "CKA_CHAR_ROWS                   "},
    {0x00000404, "CKA_CHAR_COLUMNS                "},
    {0x00000405, "CKA_COLOR                       "},
    {0x00000406, "CKA_BITS_PER_PIXEL              "},
    {0x00000480, "CKA_CHAR_SETS                   "},
    {0x00000481, "CKA_ENCODING_METHODS            "},
    {0x00000482, "CKA_MIME_TYPES                  "},
    {0x00000500, "CKA_MECHANISM_TYPE              "},
    {0x00000501, "CKA_REQUIRED_CMS_ATTRIBUTES     "},
    {0x00000502, "CKA_DEFAULT_CMS_ATTRIBUTES      "},
    {0x00000503, "CKA_SUPPORTED_CMS_ATTRIBUTES    "},
    {0x40000600, "CKA_ALLOWED_MECHANISMS          "},
    {0x80000000, "CKA_VENDOR_DEFINED              "},
    {0x80001000, "CKA_FID                         "},
    {0x80001001, "CKA_CONTAINER_NAME              "},
    {0x80001002, "CKA_CONTAINER_SIGN_PUB_INDEX    "},
    {0x80001003, "CKA_CONTAINER_SIGN_PRI_INDEX    "},
    {0x80001004, "CKA_CONTAINER_SIGN_CERT_INDEX   "},
    {0x80001005, "CKA_CONTAINER_EXCH_PUB_INDEX    "},
    {0x80001006, "CKA_CONTAINER_EXCH_PRI_INDEX    "},
    {0x80001007, "CKA_CONTAINER_EXCH_CERT_INDEX   "},
    {0x80001008, "CKA_CONTAINER_SIGN_SEAL_INDEX   "},
    {0x80001009, "CKA_CONTAINER_EXCH_SEAL_INDEX   "},
    {0x80001010, "CKA_CONTAINER_TYPE              "},
    {0x80001011, "CKO_SESSION_KEY                 "},
    {0x80001012, "CKA_SESSION_KEY_VALUE           "},
    {0x80001013, "CKA_SESSION_KEY_PRI_FILEID      "},
    {0x80002000, "CKA_FILE_NAME                   "},
    {0x80002001, "CKA_FILE_LEN                    "},
    {0x80002002, "CKA_FILE_READ_RIGHTS            "},
    {0x80002003, "CKA_FILE_WRITE_RIGHTS           "},
    {0x80002004, "CKA_FILE_REAL_LEN               "},
    {0x80003000, "CKA_METH_ID                     "},
    {0x80003001, "CKA_IV                          "},
    {0x80003002, "CKA_PADDING_TYPE                "},
    {0x80003003, "CKA_FEED_BIT                    "},
    {0x80003004, "CKA_ENCRYPT_INIT                "},
    {0x80003005, "CKA_KEY_LEN                     "},
    {0x80003006, "CKA_KEY_INDEX                   "},
    {0x80003007, "CKA_DECRYPT_INIT                "},
    {0x80003008, "CKA_LAST_LEN                    "},
    {0x80003009, "CKA_LAST_VALUE                  "},
    {0x80004000, "CKA_ECC_BITS                    "},
};

namespace {

// Longest run of value bytes written into one trace record.
constexpr size_t kTraceBytesMax = 128;

// Renders at most kTraceBytesMax bytes as upper-case hex pairs separated by blanks, and adds "
// ..." when bytes were cut off. For example, {0xAB, 0x01} gives "AB 01", and a 200-byte value
// gives 128 pairs followed by " ...".
std::string HexBytes(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  const size_t n = bytes.size() < kTraceBytesMax ? bytes.size() : kTraceBytesMax;
  std::string text;
  // Reserves two digits and a blank per byte, plus four characters for the " ..." marker, so the
  // string does not reallocate while it is built.
  text.reserve(n * 3 + 4);
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) text += ' ';
    // The high nibble comes first, so 0xAB prints as A, then B.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  if (n < bytes.size()) text += " ...";
  return text;
}

}  // namespace

CAttribute::CAttribute(const CK_ATTRIBUTE& attr) { SetAttr(attr); }

void CAttribute::SetAttr(const CK_ATTRIBUTE& attr) {
  m_type = attr.type;
  // A null pointer with a non-zero length is treated like a zero length. The type is still taken
  // and the value ends up empty; this is not an error.
  if (attr.pValue == nullptr || attr.ulValueLen == 0) {
    m_value.clear();
    return;
  }
  const unsigned char* p = static_cast<const unsigned char*>(attr.pValue);
  m_value.assign(p, p + attr.ulValueLen);
}

void CAttribute::SetAttrValueULONG(CK_ULONG value) {
  // Always writes four bytes, whatever the width of CK_ULONG. For example, 0x12345678 is stored as
  // 78 56 34 12, and any bits above the low 32 are dropped.
  m_value.resize(4);
  for (int i = 0; i < 4; ++i) m_value[i] = static_cast<unsigned char>(value >> (8 * i));
}

void CAttribute::SetAttrValueBOOL(bool value) { m_value.assign(1, value ? 1 : 0); }

void CAttribute::SetAttrValueBYTE(const void* data, long len) {
  // A negative len is turned away here, before it could be used as an offset from p.
  if (data == nullptr || len <= 0) {
    m_value.clear();
    return;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  m_value.assign(p, p + len);
}

CK_ULONG CAttribute::GetValueULONG() const {
  // The empty-value result 0xFFFFFFFF cannot be told apart from a stored value of 0xFFFFFFFF.
  if (m_value.empty()) return 0xFFFFFFFF;
  CK_ULONG value = 0;
  // Reads at most four bytes, so a shorter value still decodes: {0x01, 0x02} gives 0x0201. Bytes
  // after the fourth are ignored.
  const size_t n = m_value.size() < 4 ? m_value.size() : 4;
  for (size_t i = 0; i < n; ++i) value |= static_cast<CK_ULONG>(m_value[i]) << (8 * i);
  return value;
}

CK_RV CAttribute::GetAttribute(CK_ATTRIBUTE* attr) const {
  if (attr == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_ULONG len = GetAttrLen();
  // This is the length query: a null buffer only reports the size and succeeds, even for an empty
  // value of size 0.
  if (attr->pValue == nullptr) {
    attr->ulValueLen = len;
    return CKR_OK;
  }
  // For example, a 2-byte buffer for a 4-byte value gets ulValueLen 4 and CKR_BUFFER_TOO_SMALL,
  // and nothing is copied into it.
  if (attr->ulValueLen < len) {
    attr->ulValueLen = len;
    return CKR_BUFFER_TOO_SMALL;
  }
  // The length test keeps memcpy away from the data() of an empty vector. ulValueLen is then
  // shrunk from the buffer size to the real value length.
  if (len != 0) std::memcpy(attr->pValue, m_value.data(), len);
  attr->ulValueLen = len;
  return CKR_OK;
}

bool CAttribute::Equals(const CK_ATTRIBUTE* attr) const {
  // The length comparison comes first, so the memcmp below never reads more than the caller said
  // its buffer holds.
  if (attr == nullptr || attr->type != m_type || attr->ulValueLen != GetAttrLen()) return false;
  // Two empty values match without looking at pValue, so an entry of length 0 equals an empty
  // attribute whatever its pointer is.
  if (m_value.empty()) return true;
  return attr->pValue != nullptr && std::memcmp(attr->pValue, m_value.data(), m_value.size()) == 0;
}

const CK_ATTRIBUTE* CAttribute::FindAttrInTemplate(CK_ATTRIBUTE_TYPE type, const CK_ATTRIBUTE* tmpl,
                                                   CK_ULONG count) {
  // A null template yields null whatever count is. Otherwise count entries are read, so the caller
  // must pass the real size.
  if (tmpl == nullptr) return nullptr;
  for (CK_ULONG i = 0; i < count; ++i) {
    // When the template repeats a type, the earliest entry wins.
    if (tmpl[i].type == type) return &tmpl[i];
  }
  return nullptr;
}

const char* CAttribute::GetAttrName(CK_ATTRIBUTE_TYPE type) {
  for (const PAT_ATTR& entry : s_PAT_ATTR) {
    if (entry.type == type) return entry.name;
  }
  // Returns null rather than a placeholder; Trace supplies its own padded name for this case.
  return nullptr;
}

// The test is by type code alone. An attribute of any type not listed here has its bytes dumped by
// Trace, whatever they hold.
bool CAttribute::IsSecretType(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_VALUE:  // the key itself for secret and private keys
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
    case CKA_SESSION_KEY_VALUE:
    case CKA_LAST_VALUE:  // buffered cipher input
      return true;
    default:
      return false;
  }
}

void CAttribute::Trace() const {
  const char* name = GetAttrName(m_type);
  // m_type is cast to unsigned, so the text is "0x" plus eight hex digits, which fits in 16
  // characters with the terminator.
  char type[16];
  std::snprintf(type, sizeof type, "0x%08X", static_cast<unsigned>(m_type));
  // A masked value still reports its real length in the record; only the bytes are replaced.
  std::string value = IsSecretType(m_type) ? std::string("<hidden>") : HexBytes(m_value);
  // The fallback name has the same blank-padded width as the table names, so unknown types line up
  // with known ones.
  QK_INFO << (name != nullptr ? name : "CKA_UNKNOWN                     ") << " " << type
            << " len = " << m_value.size() << " value = " << value;
}
