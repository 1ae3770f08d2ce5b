// libFuzzer target: the preference server's frame reader and request dispatch, in one process.
// The server runs in this process as the program runs it (its handler, its limits, a thread per
// request) and each input is sent to it over a fresh connection, which is then shut for
// writing; the replies are read until the server closes the connection.
//
// Input: chunks of one flag byte, a 16-bit little-endian length and that many payload bytes.
// Flag bit 0 sends the chunk raw (the frame reader sees any bytes); otherwise it goes as one
// frame of that payload with flag bits 1-2 as the frame's flags, and bit 3 makes the payload's
// message header agree with it (lengths and checksum), which takes requests to the dispatch.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "platform/app/MessageReceiver.h"
#include "platform/app/detail/AppLink.h"
#include "platform/kernel/OS.h"
#include "prefs/Preference.h"
#include "tools/prefserver/PrefServer.h"

namespace {

kuv::platform::MessageReceiver* server = nullptr;

std::string frames(const uint8_t* data, size_t size) {
    std::string out;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) length = size - at;
        std::string payload(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        if (flags & 1) {
            out += payload;
            continue;
        }
        if (flags & 8) kuvfuzz::FixFlattened(&payload);
        char header[app_link::kFrameHeaderSize];
        app_link::MakeFrameHeader(header, payload.size(), (flags >> 1) & 3);
        out.append(header, sizeof header);
        out += payload;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kuvfuzz::MakeHome();
    server = new kuv::platform::MessageReceiver(Preference::servername);
    if (server->InitCheck() != B_OK) abort();
    kuv::platform::MessageReceiver::Limits limits = kuv::prefserver::ServerLimits();
    // A stalled input costs an iteration a second at most.
    limits.transferTimeout = 1000000;
    server->SetLimits(limits);
    std::thread([] { server->Run(kuv::prefserver::HandleRequest); }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = frames(data, size);
    int fd = -1;
    if (app_link::Connect(Preference::servername, 2000000, &fd, nullptr) != B_OK) abort();
    size_t sent = 0;
    const bigtime_t deadline = system_time() + 5000000;
    char buffer[65536];
    bool open = true;
    if (bytes.empty()) shutdown(fd, SHUT_WR);
    // Sends and reads at once: a server that answers while we still send must not block us.
    while (open && system_time() < deadline) {
        short events = POLLIN | (sent < bytes.size() ? POLLOUT : 0);
        struct pollfd p = {fd, events, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLOUT) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += size_t(n);
            if (n < 0) sent = bytes.size();
            if (sent == bytes.size()) shutdown(fd, SHUT_WR);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) open = false;
        }
    }
    close(fd);
    return 0;
}
