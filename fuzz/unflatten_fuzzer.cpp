// libFuzzer target: BMessage::Unflatten on arbitrary bytes, from memory and from a stream.
//
// The checksum would stop most mutations at the door, so each input is also tried with its
// header's lengths and checksum made right, which takes the fuzzer into the field parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/app/Message.h"

namespace {

class MemoryIO : public BDataIO {
public:
    MemoryIO(const char* data, size_t size) : fData(data), fSize(size) {}
    ssize_t Read(void* buffer, size_t size) override {
        size_t n = std::min(size, fSize - fPos);
        if (n > 0) memcpy(buffer, fData + fPos, n);
        fPos += n;
        return ssize_t(n);
    }
    ssize_t Write(const void*, size_t) override { return B_NOT_ALLOWED; }

private:
    const char* fData;
    size_t fSize;
    size_t fPos = 0;
};

// What a message that was read must satisfy: it flattens back to something that reads the same.
void check(const BMessage& m) {
    ssize_t size = m.FlattenedSize();
    std::vector<char> again(static_cast<size_t>(size));
    if (m.Flatten(again.data(), size) != B_OK) __builtin_trap();
    BMessage back;
    if (back.Unflatten(again.data(), size) != B_OK) __builtin_trap();
    if (back.FlattenedSize() != size || back.what != m.what ||
        back.CountNames(B_ANY_TYPE) != m.CountNames(B_ANY_TYPE))
        __builtin_trap();
    // Walk every item through the public look-ups.
    const char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    for (int32 i = 0; m.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++) {
        for (int32 j = 0; j < count; j++) {
            const void* data = nullptr;
            ssize_t bytes = 0;
            if (m.FindData(name, type, j, &data, &bytes) != B_OK) __builtin_trap();
            const char* s = nullptr;
            // A string ends within its item, at the latest at the item's last byte.
            if (type == B_STRING_TYPE &&
                (m.FindString(name, j, &s) != B_OK || strlen(s) + 1 > size_t(bytes)))
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so any read past the input is caught.
    std::vector<char> input(data, data + size);
    BMessage m;
    if (m.Unflatten(input.data(), ssize_t(size)) == B_OK) check(m);
    MemoryIO stream(input.data(), size);
    BMessage s;
    if (s.Unflatten(&stream) == B_OK) check(s);

    if (size >= 24) {
        std::string header(input.data(), size);
        kuvfuzz::FixFlattened(&header);
        const std::vector<char> fixed(header.begin(), header.end()); // exact size again
        BMessage f;
        if (f.Unflatten(fixed.data(), ssize_t(size)) == B_OK) check(f);
    }
    return 0;
}
