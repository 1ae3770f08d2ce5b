// Memory a test hands to the library, with guard bytes on both sides to catch stray writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kuvtest {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct GuardedBytes {
    explicit GuardedBytes(size_t size = 0, uint8_t fill = 0) { assign(size, fill); }

    // size bytes of fill between the guards; nothing at all for 0.
    void assign(size_t size, uint8_t fill) {
        if (size == 0) {
            memory.clear();
            return;
        }
        memory.assign(size + 2 * kGuard, kGuardByte);
        std::memset(guarded(), fill, size);
    }
    // The first byte inside the guards.
    uint8_t* guarded() { return memory.data() + kGuard; }
    bool guardsIntact() const {
        if (memory.empty()) return true;
        for (size_t i = 0; i < kGuard; ++i)
            if (memory[i] != kGuardByte || memory[memory.size() - 1 - i] != kGuardByte)
                return false;
        return true;
    }

    std::vector<uint8_t> memory; // guards included
};

} // namespace kuvtest
