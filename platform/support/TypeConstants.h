// Type codes of message fields: four characters, the first in the most significant byte.
#pragma once

#include "SupportDefs.h"

// The code of four characters, first character in the most significant byte; spelled as a
// string so the build stays free of multi-character constant warnings.
constexpr uint32 four_char_code(const char (&c)[5]) {
    return uint32(uint8(c[0])) << 24 | uint32(uint8(c[1])) << 16 | uint32(uint8(c[2])) << 8 |
           uint32(uint8(c[3]));
}

enum : type_code {
    B_ANY_TYPE =
        four_char_code("ANYT"), // matches every type in look-ups; never the type of a field
    B_BOOL_TYPE = four_char_code("BOOL"),
    B_CHAR_TYPE = four_char_code("CHAR"),
    B_DOUBLE_TYPE = four_char_code("DBLE"),
    B_FLOAT_TYPE = four_char_code("FLOT"),
    B_INT8_TYPE = four_char_code("BYTE"),
    B_INT16_TYPE = four_char_code("SHRT"),
    B_INT32_TYPE = four_char_code("LONG"),
    B_INT64_TYPE = four_char_code("LLNG"),
    B_UINT8_TYPE = four_char_code("UBYT"),
    B_UINT16_TYPE = four_char_code("USHT"),
    B_UINT32_TYPE = four_char_code("ULNG"),
    B_UINT64_TYPE = four_char_code("ULLG"),
    B_POINT_TYPE = four_char_code("BPNT"),
    B_RECT_TYPE = four_char_code("RECT"),
    B_STRING_TYPE = four_char_code("CSTR"),
    B_RAW_TYPE = four_char_code("RAWT"),
    B_MESSAGE_TYPE = four_char_code("MSGG"),
    B_MIME_TYPE = four_char_code("MIME"),
};
