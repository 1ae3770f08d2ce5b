// Integer types, status codes and small helpers of the support kit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Errors.h"

// Integers of fixed width.
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// A status code (B_OK or a negative error, see Errors.h); a time in microseconds; a type code of
// message fields (four characters, see TypeConstants.h).
typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;

// Microseconds that mean "wait forever" wherever a time-out is taken.
constexpr bigtime_t B_INFINITE_TIMEOUT = INT64_MAX;
