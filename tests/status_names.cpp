// Failure messages name the status codes they show: after a failed assertion, each number in
// its message that is one of the platform's error codes is printed again with its name
// ("-2147483643 is B_BAD_VALUE: invalid argument"). Linked into every test executable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/support/Errors.h"

namespace {

// name points at a string literal, so it lasts for the whole run and nobody frees it.
struct StatusName {
    int32_t code;
    const char* name;
};

// The # operator takes the argument unexpanded, so each row prints the constant's own spelling
// beside its value.
#define KUV_STATUS(code)                                                                           \
    { code, #code }
// 0 and -1 (B_OK, B_ERROR) are left out: too many other numbers look like them.
const StatusName kNames[] = {
    KUV_STATUS(B_NO_MEMORY),
    KUV_STATUS(B_IO_ERROR),
    KUV_STATUS(B_PERMISSION_DENIED),
    KUV_STATUS(B_BAD_INDEX),
    KUV_STATUS(B_BAD_TYPE),
    KUV_STATUS(B_BAD_VALUE),
    KUV_STATUS(B_MISMATCHED_VALUES),
    KUV_STATUS(B_NAME_NOT_FOUND),
    KUV_STATUS(B_NAME_IN_USE),
    KUV_STATUS(B_TIMED_OUT),
    KUV_STATUS(B_INTERRUPTED),
    KUV_STATUS(B_WOULD_BLOCK),
    KUV_STATUS(B_CANCELED),
    KUV_STATUS(B_NO_INIT),
    KUV_STATUS(B_BUSY),
    KUV_STATUS(B_NOT_ALLOWED),
    KUV_STATUS(B_BAD_DATA),
    KUV_STATUS(B_DONT_DO_THAT),
    KUV_STATUS(B_NOT_SUPPORTED),
    KUV_STATUS(B_BUFFER_OVERFLOW),
    KUV_STATUS(B_BAD_THREAD_ID),
    KUV_STATUS(B_BAD_THREAD_STATE),
    KUV_STATUS(B_NO_MORE_THREADS),
    KUV_STATUS(B_BAD_PORT_ID),
    KUV_STATUS(B_BAD_REPLY),
    KUV_STATUS(B_DUPLICATE_REPLY),
    KUV_STATUS(B_MESSAGE_TO_SELF),
    KUV_STATUS(B_BAD_HANDLER),
    KUV_STATUS(B_ALREADY_RUNNING),
    KUV_STATUS(B_LAUNCH_FAILED),
    KUV_STATUS(B_AMBIGUOUS_APP_LAUNCH),
    KUV_STATUS(B_UNKNOWN_MIME_TYPE),
    KUV_STATUS(B_BAD_SCRIPT_SYNTAX),
    KUV_STATUS(B_FILE_ERROR),
    KUV_STATUS(B_FILE_NOT_FOUND),
    KUV_STATUS(B_FILE_EXISTS),
    KUV_STATUS(B_ENTRY_NOT_FOUND),
    KUV_STATUS(B_NAME_TOO_LONG),
    KUV_STATUS(B_NOT_A_DIRECTORY),
    KUV_STATUS(B_DIRECTORY_NOT_EMPTY),
    KUV_STATUS(B_DEVICE_FULL),
    KUV_STATUS(B_READ_ONLY_DEVICE),
    KUV_STATUS(B_IS_A_DIRECTORY),
    KUV_STATUS(B_NO_MORE_FDS),
    KUV_STATUS(B_LINK_LIMIT),
    KUV_STATUS(B_BUSTED_PIPE),
};
#undef KUV_STATUS

// Works from the message text alone and changes no test result. Only a minus sign with a digit
// behind it starts a lookup, so positive numbers are never named.
class StatusNames : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed() || result.message() == nullptr) return;
        std::string names;
        for (const char* p = result.message(); *p != '\0'; ++p) {
            // p[1] is at worst the terminating zero, which fails the digit test, so a trailing '-'
            // reads nothing past the end.
            if (*p != '-' || (p[1] < '0' || p[1] > '9')) continue;
            char* end = nullptr;
            // Wider than the 32-bit codes, so a larger number in a message cannot wrap round into
            // one of them.
            const long long value = std::strtoll(p, &end, 10);
            for (const StatusName& s : kNames) {
                // The search goes on after a match, so names that share a value each get a line.
                if (s.code != value) continue;
                const std::string line =
                    std::to_string(value) + " is " + s.name + ": " + strerror_status(s.code) + "\n";
                // A message often shows the same number twice; its line is added once.
                if (names.find(line) == std::string::npos) names += line;
            }
            // end is the first character after the number, and the loop's ++p lands on it. In
            // "-12-34" that is the second '-', so both numbers are looked up.
            p = end - 1;
        }
        if (!names.empty()) std::printf("%s", names.c_str());
    }
};

// Initialising this constant runs the lambda before main starts the tests. Append passes ownership
// to gtest, which deletes the listener.
const bool kRegistered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new StatusNames);
    return true;
}();

} // namespace
