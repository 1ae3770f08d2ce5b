// Writes a few flattened messages into a directory, as a starting corpus for the fuzzer.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/app/Message.h"

static void write(const std::string& dir, const char* name, const BMessage& m) {
    std::vector<char> flat(size_t(m.FlattenedSize()));
    m.Flatten(flat.data(), ssize_t(flat.size()));
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) return;
    fwrite(flat.data(), 1, flat.size(), f);
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    write(dir, "empty", BMessage(0));
    BMessage pref(four_char_code("save"));
    pref.AddRect("win_frame", BRect(10, 20, 300, 400));
    pref.AddString("_prefserver:prefid", "application/x-demoShow");
    pref.AddString("_prefserver:user", "<Mr.X>");
    write(dir, "preference", pref);
    BMessage all(four_char_code("all "));
    all.AddPoint("p", BPoint(1, 2));
    all.AddBool("b", true);
    all.AddInt8("i8", 1);
    all.AddInt16("i16", 2);
    all.AddInt32("i32", 3);
    all.AddInt32("i32", 4);
    all.AddInt64("i64", 5);
    all.AddFloat("f", 6);
    all.AddDouble("d", 7);
    all.AddString("s", "x");
    all.AddString("s", "");
    all.AddData("raw", B_RAW_TYPE, "abc", 3, false);
    all.AddData("fixed", B_RAW_TYPE + 1, "abcd", 2, true);
    write(dir, "all", all);
    return 0;
}
