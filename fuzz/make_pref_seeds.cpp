// Writes the seed corpora of the preference fuzz targets into the repository's fuzz/corpus:
// records as Load reads them (pref-load) and request streams as the server reads them
// (prefserver), each in the target's own input format.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/interface/Rect.h"

namespace {

std::string flat(const BMessage& m) {
    std::string s(size_t(m.FlattenedSize()), '\0');
    m.Flatten(&s[0], ssize_t(s.size()));
    return s;
}

void write(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

BMessage record(uint32 what, bool transfer) {
    BMessage m(what);
    m.AddRect("win_frame", BRect(10, 20, 300, 200));
    m.AddRect("win_frame", BRect(1, 1, 2, 2));
    m.AddString("title", "saved");
    m.AddInt32("kind", 3);
    m.AddBool("on", true);
    m.AddData("blob", B_RAW_TYPE, "\x01\x02\x03\x04", 4, false);
    if (transfer) {
        m.AddString("_prefserver:prefid", "fuzz/app");
        m.AddString("_prefserver:user", "fuzz");
    }
    return m;
}

// One chunk of the server target's input: flag byte, 16-bit length, payload.
std::string chunk(uint8_t flags, const std::string& payload) {
    std::string c(1, char(flags));
    c += char(payload.size() & 0xff);
    c += char(payload.size() >> 8);
    return c + payload;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <fuzz/corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    mkdir((dir + "/pref-load").c_str(), 0755);
    mkdir((dir + "/prefserver").c_str(), 0755);

    const std::string saved = flat(record(four_char_code("save"), true));
    write(dir + "/pref-load/saved", std::string(1, '\x04') + saved);
    write(dir + "/pref-load/current",
          std::string(1, '\x05') + flat(record(four_char_code("use "), true)));
    write(dir + "/pref-load/empty-record",
          std::string(1, '\x06') + flat(BMessage(four_char_code("save"))));
    write(dir + "/pref-load/torn", std::string(1, '\x04') + saved.substr(0, saved.size() / 2));

    // Requests as Preference sends them: want a reply (frame flag 1, so flag byte bit 1).
    const uint8_t request = 2 | 8;
    const std::string save = flat(record(four_char_code("save"), true));
    const std::string use = flat(record(four_char_code("use "), true));
    BMessage load(four_char_code("load"));
    load.AddString("_prefserver:prefid", "fuzz/app");
    load.AddString("_prefserver:user", "fuzz");
    write(dir + "/prefserver/save-then-load", chunk(request, save) + chunk(request, flat(load)));
    write(dir + "/prefserver/use-load-pipelined",
          chunk(request, use) + chunk(request, flat(load)) + chunk(request, flat(load)));
    write(dir + "/prefserver/no-reply-wanted", chunk(8, save));
    write(dir + "/prefserver/unknown-code", chunk(request, flat(BMessage(four_char_code("what")))));
    write(dir + "/prefserver/half-frame", chunk(1, std::string("\x40\x00\x00\x00\x01\x00", 6)));
    return 0;
}
