// Writes a few flattened messages into a directory, as a starting corpus for the fuzzer; with
// --large, messages of megabytes instead: many fields, many items, for the run that looks for
// slow inputs.
#include <cstdio>
#include <cstring>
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

// Names of four characters from a counter.
static std::string name(int i) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string n(4, 'a');
    for (int k = 0; k < 4; k++, i /= 62) n[size_t(k)] = kDigits[i % 62];
    return n;
}

static void writeLarge(const std::string& dir) {
    // About 2 MB each: one-byte fields, string fields, and one field of many items.
    BMessage bytes(four_char_code("big1"));
    for (int i = 0; i < 100000; i++) bytes.AddInt8(name(i).c_str(), int8(i));
    write(dir, "many-fields", bytes);
    BMessage strings(four_char_code("big2"));
    for (int i = 0; i < 60000; i++) strings.AddString(name(i).c_str(), "text");
    write(dir, "many-strings", strings);
    BMessage items(four_char_code("big3"));
    for (int i = 0; i < 150000; i++) items.AddString("items", name(i).c_str());
    for (int i = 0; i < 1000; i++) items.AddInt32(name(i).c_str(), i);
    write(dir, "many-items", items);
}

int main(int argc, char** argv) {
    bool large = argc == 3 && strcmp(argv[2], "--large") == 0;
    if (argc != 2 && !large) {
        fprintf(stderr, "usage: %s DIRECTORY [--large]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    if (large) {
        writeLarge(dir);
        return 0;
    }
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
