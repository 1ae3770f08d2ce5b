// The program's own platform/support/Errors.h, with none of the library's status codes.
#pragma once

#define OWN_PLATFORM_ERRORS 1

enum OwnError { own_ok = 0, own_failed = 7 };
