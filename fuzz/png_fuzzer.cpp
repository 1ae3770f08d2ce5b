// libFuzzer target: ReadPNG on any bytes. What it accepts is written back with WritePNG and read
// again, and the two images must agree pixel for pixel; a refusal must leave nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pixel/Bitmap.h"
#include "pixel/PngFile.h"
#include "platform/support/Messages.h"

using kuv::pixel::Bitmap;
using kuv::pixel::ReadPNG;
using kuv::pixel::WritePNG;

namespace {

// A private directory for this process's two files, in memory where the system offers it.
const std::string& workDirectory() {
    // The lambda runs once, on the first call, and later calls return the same path. A TMPDIR that
    // is unset or relative is passed over for /dev/shm, and a base that cannot be written gives
    // way to /tmp.
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp == '/' ? tmp : "/dev/shm";
        if (access(base.c_str(), W_OK) != 0) base = "/tmp";
        std::string pattern = base + "/kuv-png-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return dir;
}

// Both files go first because rmdir removes only an empty directory.
void removeWorkDirectory() {
    const std::string& dir = workDirectory();
    std::remove((dir + "/in.png").c_str());
    std::remove((dir + "/out.png").c_str());
    rmdir(dir.c_str());
}

// Does not return. abort skips the atexit handlers, so in.png stays on disk after a failure.
void fail(const char* what, status_t status) {
    kuv::detail::PrintError("png fuzzer: %s (status %d)\n", what, int(status));
    std::abort();
}

// The sizes are compared before the bytes, so memcmp runs only when both images have the same
// length.
bool samePixels(const Bitmap& a, const Bitmap& b) {
    return a.Bounds() == b.Bounds() && a.BytesPerRow() == b.BytesPerRow() &&
           a.BitsLength() == b.BitsLength() &&
           std::memcmp(a.Bits(), b.Bits(), size_t(a.BitsLength())) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Creating the directory before registering the handler makes the static path outlive it: exit
    // work runs in reverse order.
    workDirectory();
    std::atexit(removeWorkDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = workDirectory() + "/in.png";
    const std::string out = workDirectory() + "/out.png";
    FILE* f = std::fopen(in.c_str(), "wb");
    // fclose is checked too, since buffered bytes may reach the file only then.
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        fail("cannot write the input file", B_IO_ERROR);

    // The conversions into the smaller spaces, one of them per input.
    static const color_space kOthers[] = {B_RGB32, B_RGB16, B_RGB15, B_CMAP8, B_GRAY8};
    // Starts as a non-null dummy, so a refusal that leaves the pointer unset is caught below.
    Bitmap* other = reinterpret_cast<Bitmap*>(1);
    // The input's length picks the space: 12 bytes give 12 % 5 = 2, B_RGB15.
    const status_t otherStatus = ReadPNG(in.c_str(), kOthers[size % 5], &other);
    if ((otherStatus == B_OK) != (other != nullptr))
        fail("result and status disagree", otherStatus);
    delete other;

    Bitmap* first = reinterpret_cast<Bitmap*>(1);
    const status_t status = ReadPNG(in.c_str(), B_RGBA32, &first);
    if ((status == B_OK) != (first != nullptr)) fail("result and status disagree", status);
    // Both reads must agree on whether the file is acceptable; running out of memory in either
    // says nothing about the file.
    if ((status == B_OK) != (otherStatus == B_OK) && status != B_NO_MEMORY &&
        otherStatus != B_NO_MEMORY)
        fail("one space reads what another refuses", status);
    // Here first is null, as checked above, so nothing needs freeing.
    if (status != B_OK) return 0;

    const status_t written = WritePNG(*first, out.c_str());
    if (written != B_OK) fail("a read image cannot be written", written);
    Bitmap* second = nullptr;
    const status_t again = ReadPNG(out.c_str(), B_RGBA32, &second);
    if (again != B_OK) fail("a written image cannot be read", again);
    if (!samePixels(*first, *second)) fail("the image changed on its way through a file", B_OK);
    delete first;
    delete second;
    return 0;
}
