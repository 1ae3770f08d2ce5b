// Memory a test hands to the library, with guard bytes on both sides to catch stray writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace kuvtest {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

struct GuardedBytes {
    explicit GuardedBytes(size_t size = 0, uint8_t fill = 0, size_t lead = 0,
                          size_t guard = kGuard) {
        assign(size, fill, lead, guard);
    }

    // size bytes of fill between guards of `guard` bytes, the front one `lead` bytes longer
    // (memory that starts at an address of any alignment); nothing at all for 0. Without
    // guards the memory ends where its bytes end, so that the sanitizers see a read past it.
    void assign(size_t size, uint8_t fill, size_t lead = 0, size_t guard = kGuard) {
        front = guard + lead;
        back = guard;
        if (size == 0) {
            memory.clear();
            return;
        }
        memory.assign(size + front + back, kGuardByte);
        std::memset(guarded(), fill, size);
    }
    // The first byte inside the guards.
    uint8_t* guarded() { return memory.data() + front; }
    bool guardsIntact() const {
        if (memory.empty()) return true;
        for (size_t i = 0; i < front; ++i)
            if (memory[i] != kGuardByte) return false;
        for (size_t i = 0; i < back; ++i)
            if (memory[memory.size() - 1 - i] != kGuardByte) return false;
        return true;
    }

    std::vector<uint8_t> memory; // guards included
    size_t front = kGuard;       // bytes of the front guard
    size_t back = kGuard;        // bytes of the back guard
};

} // namespace kuvtest
