// Conversion between UCS-2 code points (held in wchar_t) and UTF-8, for names in certificates.
// Only 1-, 2- and 3-byte UTF-8 sequences (code points up to 0xFFFF). Outputs are not
// NUL-terminated; a null output pointer only counts.
#pragma once

#include <cwchar>

// UTF-8 bytes of one code point written to out: 1 to 3, or 0 for a value above 0xFFFF.
int enc_unicode_to_utf8_one(wchar_t c, char* out);
// Total UTF-8 bytes of the NUL-terminated input (terminator not converted); 0 when any
// character cannot be converted.
int enc_unicode_to_utf8(const wchar_t* s, char* out);
// Bytes of the UTF-8 sequence at in that were consumed (1 to 3), 0 for an invalid sequence:
// a zero first octet, a continuation or 4-byte lead octet, or a continuation octet that is
// not 10xxxxxx. Overlong forms are accepted.
int enc_utf8_to_unicode_one(const char* in, wchar_t* out);
// Code points converted from the NUL-terminated UTF-8 input; 0 on any invalid sequence.
int enc_utf8_to_unicode(const char* in, wchar_t* out);
