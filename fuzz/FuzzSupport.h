// Helpers shared by the preference fuzz targets: a private home for the files and sockets, and
// flattened messages whose header lengths and checksum are made right, so that mutations reach
// the field parser and what follows it instead of stopping at the checksum.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/support/Messages.h"

namespace kuvfuzz {

inline uint32_t crc32(const char* header, const char* body, size_t size) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < 20; i++) c = table[(c ^ uint8_t(header[i])) & 0xFF] ^ (c >> 8);
    for (size_t i = 0; i < size; i++) c = table[(c ^ uint8_t(body[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline void put32(char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = char(v >> (8 * i));
}

// Makes the 24-byte message header at the start of data agree with the bytes that follow it:
// magic, version, flags, body size and checksum (the field count is left to the fuzzer).
inline void FixFlattened(std::string* data) {
    if (data->size() < 24) return;
    char* p = &(*data)[0];
    p[0] = 'K', p[1] = 'M', p[2] = 's', p[3] = 'g';
    p[4] = 1, p[5] = 0, p[6] = 0, p[7] = 0;
    const size_t body = data->size() - 24;
    put32(p + 16, uint32_t(body));
    put32(p + 20, crc32(p, p + 24, body));
}

// A fresh directory tree for settings, temporary files and sockets, set in the environment; no
// program is started by signature, and the library's lines are silenced.
inline std::string MakeHome() {
    char pattern[] = "/tmp/kuvfuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    const std::string root = pattern;
    for (const char* sub : {"/config", "/tmp", "/run", "/config/PrefServer", "/tmp/PrefServer"})
        mkdir((root + sub).c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("USER", "fuzz", 1);
    setenv("KUV_APP_PATH", "", 1);
    kuv::SetMessagesSilenced(true);
    return root;
}

} // namespace kuvfuzz
