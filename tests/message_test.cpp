// BMessage: fields and their status codes, the flattened form, and damaged or hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "support/MessageTestSupport.h"

using kuvtest::FieldBytes;
using kuvtest::Flattened;
using kuvtest::SameMessage;
using kuvtest::U32;
using kuvtest::U8;

namespace {

constexpr uint32 kWhat = four_char_code("test");

// A message with every helper type, several items, and raw data.
BMessage Sample() {
    // Later tests count on this exact content and order. The walk over fields expects these twelve
    // names in the order they are first added, "title" with three items and "i32" with two, so a
    // field added here also changes the numbers in those tests.
    BMessage m(kWhat);
    m.AddRect("frame", BRect(10, 20, 300.5f, 400));
    m.AddRect("frame", BRect(-1, -2, 3, 4));
    m.AddPoint("where", BPoint(1.5f, -2.25f));
    m.AddString("title", "Show");
    m.AddString("title", "");
    m.AddString("title", "a longer title with / and :");
    m.AddBool("on", true);
    m.AddInt8("i8", -8);
    m.AddInt16("i16", -1600);
    m.AddInt32("i32", 123456789);
    m.AddInt32("i32", -5);
    m.AddInt64("i64", -1234567890123LL);
    m.AddFloat("f", 0.25f);
    m.AddDouble("d", 1e300);
    const char raw[] = {0, 1, 2, 3, 4, 5};
    // The second "raw" item is empty, which a field of variable item size accepts. The "fixed"
    // field below holds two items of 3 bytes each, {0, 1, 2} and {3, 4, 5}.
    m.AddData("raw", B_RAW_TYPE, raw, 6, false);
    m.AddData("raw", B_RAW_TYPE, raw, 0, false);
    m.AddData("fixed", four_char_code("FIXD"), raw, 3, true);
    m.AddData("fixed", four_char_code("FIXD"), raw + 3, 3, true);
    return m;
}

// The buffer is exactly as long as FlattenedSize() says, so a size that is too small shows up as a
// failed Flatten. The check is an EXPECT because an ASSERT returns without a value and cannot
// stand in a function that returns a string.
std::string Flatten(const BMessage& m) {
    std::string out(size_t(m.FlattenedSize()), '\0');
    EXPECT_EQ(m.Flatten(out.data(), ssize_t(out.size())), B_OK);
    return out;
}

} // namespace

// Reads Sample() back through the typed finders. Fields with several items are read out of order,
// and the finder without an index must give item 0.
TEST(MessageFields, TypedHelpersKeepEveryItem) {
    BMessage m = Sample();
    BRect r;
    BPoint p;
    const char* s = nullptr;
    bool b = false;
    int8 i8 = 0;
    int16 i16 = 0;
    int32 i32 = 0;
    int64 i64 = 0;
    float f = 0;
    double d = 0;
    ASSERT_EQ(m.FindRect("frame", 1, &r), B_OK);
    EXPECT_EQ(r, BRect(-1, -2, 3, 4));
    ASSERT_EQ(m.FindRect("frame", &r), B_OK);
    EXPECT_EQ(r, BRect(10, 20, 300.5f, 400));
    ASSERT_EQ(m.FindPoint("where", &p), B_OK);
    EXPECT_EQ(p, BPoint(1.5f, -2.25f));
    ASSERT_EQ(m.FindString("title", 2, &s), B_OK);
    EXPECT_STREQ(s, "a longer title with / and :");
    ASSERT_EQ(m.FindString("title", 1, &s), B_OK);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(m.FindBool("on", &b), B_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(m.FindInt8("i8", &i8), B_OK);
    EXPECT_EQ(i8, -8);
    EXPECT_EQ(m.FindInt16("i16", &i16), B_OK);
    EXPECT_EQ(i16, -1600);
    EXPECT_EQ(m.FindInt32("i32", 1, &i32), B_OK);
    EXPECT_EQ(i32, -5);
    EXPECT_EQ(m.FindInt64("i64", &i64), B_OK);
    EXPECT_EQ(i64, -1234567890123LL);
    EXPECT_EQ(m.FindFloat("f", &f), B_OK);
    // Exact comparison is right for the floating-point values here: nothing is computed with them,
    // so the stored value must come back unchanged.
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(m.FindDouble("d", &d), B_OK);
    EXPECT_EQ(d, 1e300);
    EXPECT_EQ(m.what, kWhat);
}

// Each call runs while the table is being filled, top to bottom, and all of them work on the same
// message. A refused call that changed m after all could therefore upset the rows below it.
TEST(MessageFields, StatusCodes) {
    BMessage m = Sample();
    BRect r;
    int32 i = 0;
    const char* s = nullptr;
    struct Case {
        const char* name;
        status_t got;
        status_t expected;
    } cases[] = {
        {"missing name", m.FindRect("nothing", &r), B_NAME_NOT_FOUND},
        {"wrong type", m.FindRect("i32", &r), B_BAD_TYPE},
        {"index past the end", m.FindInt32("i32", 2, &i), B_BAD_INDEX},
        {"negative index", m.FindInt32("i32", -1, &i), B_BAD_INDEX},
        {"null name", m.FindInt32(nullptr, &i), B_BAD_VALUE},
        {"null result", m.FindString("title", nullptr), B_BAD_VALUE},
        {"add with another type", m.AddRect("i32", r), B_BAD_TYPE},
        {"add any type", m.AddData("x", B_ANY_TYPE, "a", 1), B_BAD_TYPE},
        {"add without name", m.AddInt32("", 1), B_BAD_VALUE},
        {"add null string", m.AddString("title", nullptr), B_BAD_VALUE},
        {"add negative size", m.AddData("x", B_RAW_TYPE, "a", -1), B_BAD_VALUE},
        {"add empty fixed item", m.AddData("x", B_RAW_TYPE, "a", 0, true), B_BAD_VALUE},
        {"fixed size differs", m.AddData("fixed", four_char_code("FIXD"), "ab", 2), B_BAD_VALUE},
        {"replace missing", m.ReplaceInt32("nothing", 1), B_NAME_NOT_FOUND},
        {"replace past the end", m.ReplaceInt32("i32", 2, 1), B_BAD_INDEX},
        {"replace wrong type", m.ReplaceString("i32", "x"), B_BAD_TYPE},
        {"replace fixed with other size", m.ReplaceData("fixed", B_ANY_TYPE, 0, "ab", 2),
         B_BAD_VALUE},
        {"remove missing", m.RemoveName("nothing"), B_NAME_NOT_FOUND},
        {"remove item past the end", m.RemoveData("i32", 5), B_BAD_INDEX},
        {"find string of another type", m.FindString("i32", &s), B_BAD_TYPE},
    };
    // The calls have already been made, so this loop only compares the recorded statuses and goes
    // on past a mismatch.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
    // The limit itself is allowed: a name of kMaxNameLength characters is taken, and one character
    // more is refused.
    std::string longName(BMessage::kMaxNameLength, 'n');
    EXPECT_EQ(m.AddInt32(longName.c_str(), 1), B_OK);
    EXPECT_EQ(m.AddInt32((longName + "n").c_str(), 1), B_BAD_VALUE);
}

// The index given to GetInfo counts only the fields of the type asked for, and B_ANY_TYPE counts
// them all. Walking up from 0 until the status is no longer B_OK visits each field once, in the
// order added.
TEST(MessageFields, GetInfoWalksFieldsByIndexAndType) {
    BMessage m = Sample();
    const char* name = nullptr;
    type_code type = 0;
    int32 count = 0;
    std::vector<std::string> names;
    for (int32 i = 0; m.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK; i++)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"frame", "where", "title", "on", "i8", "i16", "i32",
                                               "i64", "f", "d", "raw", "fixed"}));
    // The twelve names have indices 0 to 11, so 12 is the first one past the end.
    EXPECT_EQ(m.GetInfo(B_ANY_TYPE, int32(names.size()), &name, &type, &count), B_BAD_INDEX);
    EXPECT_EQ(m.GetInfo(B_ANY_TYPE, -1, &name, &type, &count), B_BAD_INDEX);

    // "title" is the third field of the message but the only one holding strings, so it has index
    // 0 here, and index 1 is past the end.
    ASSERT_EQ(m.GetInfo(B_STRING_TYPE, 0, &name, &type, &count), B_OK);
    EXPECT_STREQ(name, "title");
    EXPECT_EQ(type, B_STRING_TYPE);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(m.GetInfo(B_STRING_TYPE, 1, &name, &type, &count), B_BAD_INDEX);
    // A type that no field has gives B_BAD_TYPE, whereas an index too high for a type that is
    // present gives B_BAD_INDEX.
    EXPECT_EQ(m.GetInfo(B_MESSAGE_TYPE, 0, &name, &type, &count), B_BAD_TYPE);
    // A plain char* picks the overload for a non-const name, called here without asking for a
    // count.
    char* mutableName = nullptr;
    EXPECT_EQ(m.GetInfo(B_RECT_TYPE, 0, &mutableName, &type), B_OK);
    EXPECT_STREQ(mutableName, "frame");

    bool fixed = false;
    EXPECT_EQ(m.GetInfo("fixed", &type, &fixed), B_OK);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(m.GetInfo("raw", &type, &fixed), B_OK);
    EXPECT_FALSE(fixed);
    EXPECT_EQ(m.GetInfo("i32", &type, &count), B_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m.GetInfo("nothing", &type, &count), B_NAME_NOT_FOUND);
    // CountNames counts fields and not items: "i32" holds two items and still counts as one.
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 12);
    EXPECT_EQ(m.CountNames(B_INT32_TYPE), 1);
    EXPECT_EQ(m.CountNames(B_MESSAGE_TYPE), 0);
}

// Each step changes one item and then reads its neighbours, since items that differ in length have
// to move when one before them changes size or goes away.
TEST(MessageFields, ReplaceAndRemoveKeepTheOtherItems) {
    BMessage m;
    for (const char* s : {"one", "two", "three"}) m.AddString("s", s);
    const char* got = nullptr;
    // Longer and shorter items in the middle move the ones after them.
    ASSERT_EQ(m.ReplaceString("s", 1, "a much longer second item"), B_OK);
    ASSERT_EQ(m.ReplaceString("s", 0, "1"), B_OK);
    std::vector<std::string> items;
    // The text is copied into a std::string at once, so the list does not depend on pointers into
    // the message.
    for (int32 i = 0; m.FindString("s", i, &got) == B_OK; i++) items.push_back(got);
    EXPECT_EQ(items, (std::vector<std::string>{"1", "a much longer second item", "three"}));

    // The items behind a removed one move down by one index: "three" goes from index 2 to index 1.
    ASSERT_EQ(m.RemoveData("s", 1), B_OK);
    ASSERT_EQ(m.FindString("s", 1, &got), B_OK);
    EXPECT_STREQ(got, "three");
    EXPECT_TRUE(m.HasString("s", 1));
    EXPECT_FALSE(m.HasString("s", 2));
    // Both removals use index 0, because the item left over has moved to the front after the first
    // one.
    ASSERT_EQ(m.RemoveData("s", 0), B_OK);
    ASSERT_EQ(m.RemoveData("s", 0), B_OK);
    // The field goes with its last item.
    EXPECT_FALSE(m.HasData("s", B_ANY_TYPE));
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 0);

    m.AddInt32("n", 1);
    m.AddInt32("n", 2);
    ASSERT_EQ(m.ReplaceInt32("n", 1, 20), B_OK);
    int32 n = 0;
    EXPECT_EQ(m.FindInt32("n", 1, &n), B_OK);
    EXPECT_EQ(n, 20);
    // "n" is the only field left by now, so removing it by name must leave the message empty
    // although the field still had two items.
    EXPECT_EQ(m.RemoveName("n"), B_OK);
    EXPECT_TRUE(m.IsEmpty());
}

// What the flattened form could not carry back is refused when it is added, so a stored record
// always reads back.
TEST(MessageFields, ItemsMustFitTheirType) {
    // A string item must contain its closing NUL within the size given: "abc" with size 3 leaves
    // it out, and size 0 has no room for it. Types of a set size accept just that size, so 3 bytes
    // are no rect and 8 bytes are no int32.
    BMessage m;
    EXPECT_EQ(m.AddData("s", B_STRING_TYPE, "abc", 3, false), B_BAD_VALUE);
    EXPECT_EQ(m.AddData("s", B_STRING_TYPE, "", 0, false), B_BAD_VALUE);
    EXPECT_EQ(m.AddData("r", B_RECT_TYPE, "abc", 3, false), B_BAD_VALUE);
    EXPECT_EQ(m.AddData("i", B_INT32_TYPE, "abcdefgh", 8, false), B_BAD_VALUE);
    // A refused add must not leave an empty field behind under the new name.
    EXPECT_TRUE(m.IsEmpty());
    // Bytes after a string's first NUL are kept; the string ends at the NUL.
    ASSERT_EQ(m.AddData("s", B_STRING_TYPE, "ab\0cd", 6, false), B_OK);
    const char* s = nullptr;
    ASSERT_EQ(m.FindString("s", &s), B_OK);
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(m.ReplaceData("s", B_STRING_TYPE, 0, "xyz", 3), B_BAD_VALUE);
    ASSERT_EQ(m.AddString("t", "ok"), B_OK);
    EXPECT_EQ(m.ReplaceData("t", B_STRING_TYPE, 0, "abc", 3), B_BAD_VALUE);
    // The refused replacement must leave the old item in place.
    ASSERT_EQ(m.FindString("t", &s), B_OK);
    EXPECT_STREQ(s, "ok");
    // The bytes "cd" behind the first NUL of "s" have to survive the round trip as well, which a
    // plain string comparison would not notice.
    std::string flat(size_t(m.FlattenedSize()), '\0');
    ASSERT_EQ(m.Flatten(flat.data(), ssize_t(flat.size())), B_OK);
    BMessage back;
    EXPECT_EQ(back.Unflatten(flat.data(), ssize_t(flat.size())), B_OK);
    EXPECT_TRUE(SameMessage(m, back));
}

// The target starts with another what and a field that the source lacks, so reading has to replace
// the old contents and not add to them.
TEST(MessageFlatten, RoundTripsEveryField) {
    BMessage m = Sample();
    std::string flat = Flatten(m);
    EXPECT_EQ(flat.size(), size_t(m.FlattenedSize()));
    BMessage back(four_char_code("old!"));
    back.AddInt32("stale", 1);
    ASSERT_EQ(back.Unflatten(flat.data(), ssize_t(flat.size())), B_OK);
    std::string why;
    EXPECT_TRUE(SameMessage(m, back, &why)) << why;
    // The fixed-size flag of a field is part of the flattened form, so it is looked at separately
    // on the message read back.
    bool fixed = false;
    type_code type = 0;
    back.GetInfo("fixed", &type, &fixed);
    EXPECT_TRUE(fixed);

    // An empty message flattens too, and input after the message is not looked at.
    BMessage empty(7);
    std::string small = Flatten(empty) + "trailing bytes";
    // The size passed in covers the trailing text too, so the end of the message must come from
    // its own header. The fields read into back before must be gone afterwards.
    ASSERT_EQ(back.Unflatten(small.data(), ssize_t(small.size())), B_OK);
    EXPECT_TRUE(back.IsEmpty());
    EXPECT_EQ(back.what, 7u);
}

// One byte too few is already an overflow. The null buffer is reported first: the sample's data
// alone takes more than 100 bytes, so that call would also be short of room.
TEST(MessageFlatten, RefusesBadBuffers) {
    BMessage m = Sample();
    std::vector<char> buffer(size_t(m.FlattenedSize()));
    EXPECT_EQ(m.Flatten(buffer.data(), ssize_t(buffer.size()) - 1), B_BUFFER_OVERFLOW);
    EXPECT_EQ(m.Flatten(nullptr, 100), B_BAD_VALUE);
    EXPECT_EQ(m.Unflatten(nullptr, 100), B_BAD_VALUE);
    // The cast selects the overload that writes to a stream.
    EXPECT_EQ(m.Flatten(static_cast<BDataIO*>(nullptr)), B_BAD_VALUE);
}

// Every cut and every changed byte of a good message is refused, and the target stays as it was.
TEST(MessageFlatten, DamagedInputFailsAndChangesNothing) {
    std::string flat = Flatten(Sample());
    BMessage target(kWhat);
    target.AddString("keep", "me");
    // A copy taken before any attempt, against which the target is compared after every failed
    // read.
    BMessage before = target;
    // Cuts run from 0 bytes to one less than the whole, because the full length is a good message
    // and would be accepted.
    for (size_t cut = 0; cut < flat.size(); cut++) {
        // A copy of exactly the cut length, so ASan sees any read past it.
        std::vector<char> piece(flat.begin(), flat.begin() + ptrdiff_t(cut));
        status_t status = target.Unflatten(piece.data(), ssize_t(cut));
        ASSERT_NE(status, B_OK) << "cut at " << cut;
        ASSERT_TRUE(SameMessage(target, before)) << "cut at " << cut;
    }
    for (size_t at = 0; at < flat.size(); at++) {
        // XOR with a value other than zero always changes the byte. The three values flip the
        // lowest bit, the highest bit and all eight; the leading 'K', 0x4B, for example becomes
        // 0x4A, 0xCB and 0xB4.
        for (uint8 flip : {0x01, 0x80, 0xFF}) {
            std::string bad = flat;
            bad[at] = char(bad[at] ^ flip);
            // Only failure is asked for and not a particular status, since that may depend on
            // which part of the message the changed byte belongs to.
            ASSERT_NE(target.Unflatten(bad.data(), ssize_t(bad.size())), B_OK) << "byte " << at;
            ASSERT_TRUE(SameMessage(target, before)) << "byte " << at;
        }
    }
}

// Well-formed checksums around lying contents: each must fail cleanly, without a huge allocation.
TEST(MessageFlatten, HostileContentIsRefused) {
    // A rect is four floats, 16 bytes. The bad row drops one byte and states 15, so size and data
    // agree and only the type can object.
    const std::string rect16(16, '\0');
    // With flag 1 the item size stands once before all items; with flag 0 it stands before each
    // item. Some numbers are picked to break 32-bit arithmetic: 0x40000000 items of 4 bytes make
    // 0x100000000, which wraps to 0, and 0xFFFFFFF0 is -16 when taken as signed. A thousand fixed
    // items of size 0 would need no data at all, so the body's length could not bound their count.
    struct Case {
        const char* name;
        std::string data;
        status_t expected;
    } cases[] = {
        {"field count beyond the body",
         Flattened(1, 1000000, FieldBytes(B_INT32_TYPE, 1, "a", 1, U32(4) + U32(7))), B_BAD_DATA},
        {"item count beyond the body",
         Flattened(1, 1, FieldBytes(B_RAW_TYPE, 0, "a", 0x7FFFFFFF, U32(1) + "x")), B_BAD_DATA},
        {"fixed count times size beyond the body",
         Flattened(1, 1, FieldBytes(B_RAW_TYPE, 1, "a", 0x40000000, U32(4) + "xxxx")), B_BAD_DATA},
        {"item size beyond the body",
         Flattened(1, 1, FieldBytes(B_RAW_TYPE, 0, "a", 1, U32(0xFFFFFFF0) + "x")), B_BAD_DATA},
        {"zero item count", Flattened(1, 1, FieldBytes(B_RAW_TYPE, 0, "a", 0, "")), B_BAD_DATA},
        {"empty name", Flattened(1, 1, FieldBytes(B_RAW_TYPE, 0, "", 1, U32(1) + "x")), B_BAD_DATA},
        {"NUL in a name",
         Flattened(1, 1, FieldBytes(B_RAW_TYPE, 0, std::string("a\0b", 3), 1, U32(1) + "x")),
         B_BAD_DATA},
        {"the same name twice",
         Flattened(1, 2,
                   FieldBytes(B_RAW_TYPE, 0, "a", 1, U32(1) + "x") +
                       FieldBytes(B_RAW_TYPE, 0, "a", 1, U32(1) + "y")),
         B_BAD_DATA},
        {"field of any type", Flattened(1, 1, FieldBytes(B_ANY_TYPE, 0, "a", 1, U32(1) + "x")),
         B_BAD_DATA},
        {"unknown field flags", Flattened(1, 1, FieldBytes(B_RAW_TYPE, 4, "a", 1, U32(1) + "x")),
         B_BAD_DATA},
        {"unterminated string",
         Flattened(1, 1, FieldBytes(B_STRING_TYPE, 0, "s", 1, U32(3) + "abc")), B_BAD_DATA},
        {"unterminated fixed-size string",
         Flattened(
             1, 1,
             FieldBytes(B_STRING_TYPE, 1, "s", 2, U32(2) + "a" + std::string(1, '\0') + "bc")),
         B_BAD_DATA},
        {"empty string item", Flattened(1, 1, FieldBytes(B_STRING_TYPE, 0, "s", 1, U32(0))),
         B_BAD_DATA},
        {"rect of 15 bytes",
         Flattened(1, 1, FieldBytes(B_RECT_TYPE, 1, "r", 1, U32(15) + rect16.substr(1))),
         B_BAD_DATA},
        {"fixed items of size 0", Flattened(1, 1, FieldBytes(B_RAW_TYPE, 1, "a", 1000, U32(0))),
         B_BAD_DATA},
        {"bytes left over in the body",
         Flattened(1, 1, FieldBytes(B_RAW_TYPE, 0, "a", 1, U32(1) + "x") + "zz"), B_BAD_DATA},
        {"fewer fields than counted",
         Flattened(1, 2, FieldBytes(B_RAW_TYPE, 0, "a", 1, U32(1) + "x") + std::string(12, '\0')),
         B_BAD_DATA},
        {"body size over the limit",
         std::string("KMsg\1\0\0\0", 8) + U32(1) + U32(0) + U32(0x7FFFFFFF) + U32(0), B_BAD_DATA},
        {"another version", std::string("KMsg\2\0\0\0", 8) + U32(1) + U32(0) + U32(0) + U32(0),
         B_NOT_SUPPORTED},
        {"good rect", Flattened(1, 1, FieldBytes(B_RECT_TYPE, 1, "r", 1, U32(16) + rect16)), B_OK},
    };
    for (const Case& c : cases) {
        BMessage m;
        m.AddInt32("keep", 1);
        // The std::string keeps a NUL behind its last byte, which would hide a read one byte too
        // far; the vector has no such spare byte.
        std::vector<char> exact(c.data.begin(), c.data.end());
        EXPECT_EQ(m.Unflatten(exact.data(), ssize_t(exact.size())), c.expected) << c.name;
        // The good row replaces the contents, so "keep" is only expected to survive a refused
        // read.
        if (c.expected != B_OK) {
            EXPECT_TRUE(m.HasInt32("keep")) << c.name;
        }
    }
}

namespace {

// A stream over a string that says how much was read from it.
class StringIO : public BDataIO {
public:
    explicit StringIO(std::string data) : fData(std::move(data)) {}
    ssize_t Read(void* buffer, size_t size) override {
        // fPos never passes the end, because each read advances it by at most what is left and
        // writes only make the data longer, so the subtraction cannot wrap. At the end n is 0, and
        // the returned 0 tells the reader that the stream is finished.
        size_t n = std::min(size, fData.size() - fPos);
        // Short reads, as sockets and pipes give them.
        n = std::min<size_t>(n, 7);
        // With the cap of 7, a reader asking for 24 bytes gets 7, 7, 7 and 3, and has to keep
        // asking until it has them all.
        memcpy(buffer, fData.data() + fPos, n);
        fPos += n;
        return ssize_t(n);
    }
    // Takes at most 5 bytes a call and returns how many, so the writer must go on with the rest.
    // Data is appended at the end whatever the read position is.
    ssize_t Write(const void* buffer, size_t size) override {
        size = std::min<size_t>(size, 5);
        fData.append(static_cast<const char*>(buffer), size);
        return ssize_t(size);
    }
    size_t Position() const { return fPos; }
    // The reference is to the live buffer, which a later Write changes.
    const std::string& Data() const { return fData; }

private:
    std::string fData;
    size_t fPos = 0;
};

} // namespace

// Two messages go into one stream back to back and must come out one by one, although every
// transfer is cut into small pieces.
TEST(MessageFlatten, StreamsReadOneMessageEach) {
    BMessage a = Sample(), b(42);
    b.AddString("second", "yes");
    StringIO out("");
    ssize_t written = 0;
    ASSERT_EQ(a.Flatten(&out, &written), B_OK);
    // The count must be the total over all the partial writes, not the result of the last one.
    EXPECT_EQ(written, a.FlattenedSize());
    ASSERT_EQ(b.Flatten(&out), B_OK);

    // Reading uses a new stream over a copy of the bytes, starting at position 0.
    StringIO in(out.Data());
    BMessage x, y;
    ASSERT_EQ(x.Unflatten(&in), B_OK);
    // The first read must stop exactly at the end of its message. A single byte read ahead would
    // be lost to the second message.
    EXPECT_EQ(in.Position(), size_t(a.FlattenedSize()));
    ASSERT_EQ(y.Unflatten(&in), B_OK);
    EXPECT_TRUE(SameMessage(x, a));
    EXPECT_TRUE(SameMessage(y, b));
    BMessage z;
    // A stream with nothing left is an error and does not yield an empty message.
    EXPECT_EQ(z.Unflatten(&in), B_BAD_DATA);
}

TEST(MessageFlatten, StreamClaimingAHugeBodyEndsAtItsEnd) {
    // The header promises almost the limit; the stream holds a few bytes.
    std::string header = std::string("KMsg\1\0\0\0", 8) + U32(1) + U32(1) +
                         U32(uint32(BMessage::kMaxFlattenedSize - 24)) + U32(0);
    // The header takes 24 bytes: 8 for mark and version and four 32-bit numbers. Taking 24 off the
    // limit makes header and claimed body add up to exactly kMaxFlattenedSize, so the size is
    // still permitted and the read has to fail on the missing bytes, of which only 5 are there.
    StringIO in(header + "short");
    BMessage m;
    m.AddInt32("keep", 1);
    EXPECT_EQ(m.Unflatten(&in), B_BAD_DATA);
    EXPECT_TRUE(m.HasInt32("keep"));
}

namespace {

// What a message should hold, kept the plain way: fields in order, each a name, a type and its
// items.
struct ModelField {
    std::string name;
    type_code type;
    // Never empty for a field in the model, because the field is erased with its last item. A
    // single item may well be an empty string.
    std::vector<std::string> items;
};

// Every look-up of the message against the model: order, counts, items, and absent names.
void ExpectMatches(const BMessage& m, const std::vector<ModelField>& model,
                   const std::vector<std::string>& pool, const std::string& where) {
    // A failed ASSERT leaves only this helper and the calling test goes on, so where names the
    // step in each report.
    ASSERT_EQ(m.CountNames(B_ANY_TYPE), int32(model.size())) << where;
    // This pass goes by index and so checks the order; the next one goes by name and checks
    // look-up.
    for (size_t i = 0; i < model.size(); i++) {
        const char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, int32(i), &name, &type, &count), B_OK) << where;
        EXPECT_EQ(name, model[i].name) << where << " field " << i;
        EXPECT_EQ(count, int32(model[i].items.size())) << where << " " << name;
    }
    for (const std::string& name : pool) {
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const ModelField& f) { return f.name == name; });
        type_code type = 0;
        int32 count = 0;
        // The pool holds every name the test may use, so names that were removed or never added
        // are asked for too and must not be found.
        if (it == model.end()) {
            EXPECT_EQ(m.GetInfo(name.c_str(), &type, &count), B_NAME_NOT_FOUND) << where << name;
            continue;
        }
        ASSERT_EQ(m.GetInfo(name.c_str(), &type, &count), B_OK) << where << " " << name;
        EXPECT_EQ(type, it->type) << where << " " << name;
        for (size_t j = 0; j < it->items.size(); j++) {
            const void* data = nullptr;
            ssize_t size = 0;
            ASSERT_EQ(m.FindData(name.c_str(), it->type, int32(j), &data, &size), B_OK) << where;
            EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(size)), it->items[j])
                << where << " " << name << "[" << j << "]";
        }
    }
}

} // namespace

// Messages grow past the size from which names are looked up through a table and shrink below
// it again: every add, replace and removal (at the front, in the middle, at the end) keeps
// look-ups, order and the flattened form right.
TEST(MessageIndex, LookupsFollowEveryChange) {
    std::vector<std::string> pool;
    // 7919 shares no factor with 1000, so the 48 names all differ, and they come in no sorted
    // order: field0, field919, field838 and so on.
    for (int i = 0; i < 48; i++) pool.push_back("field" + std::to_string(i * 7919 % 1000));
    BMessage m;
    std::vector<ModelField> model;
    // The seed is fixed, so a failing step comes up again when the same build is run again.
    uint32 seed = 12345;
    // A linear congruential generator whose unsigned arithmetic may wrap. The low bits of such a
    // sequence repeat after a short period, so 8 of them are shifted out. The result lies in 0 to
    // n - 1, and n must not be 0.
    auto next = [&seed](uint32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 3000; step++) {
        const std::string& name = pool[next(uint32(pool.size()))];
        auto it = std::find_if(model.begin(), model.end(),
                               [&](const ModelField& f) { return f.name == name; });
        // 0 to 4 add, 5 replaces, 6 and 7 remove the whole field, 8 and 9 remove one item. For an
        // absent name 5 falls through to the removal by name, which must then report
        // B_NAME_NOT_FOUND, while 8 and 9 do nothing.
        uint32 op = next(10);
        // Zero to four copies of one letter, so replacements often change the length and some
        // items are empty.
        std::string item(next(5), char('a' + next(26)));
        if (op < 5) {
            // Add; grows faster than it shrinks until late, then the other way round.
            if (step > 2000 && next(2) == 0) continue;
            ASSERT_EQ(m.AddData(name.c_str(), B_RAW_TYPE, item.data(), ssize_t(item.size()), false),
                      B_OK);
            if (it == model.end())
                model.push_back({name, B_RAW_TYPE, {item}});
            else
                it->items.push_back(item);
        } else if (op < 6 && it != model.end()) {
            int32 j = int32(next(uint32(it->items.size())));
            ASSERT_EQ(m.ReplaceData(name.c_str(), B_RAW_TYPE, j, item.data(), ssize_t(item.size())),
                      B_OK);
            it->items[size_t(j)] = item;
        } else if (op < 8) {
            EXPECT_EQ(m.RemoveName(name.c_str()), it == model.end() ? B_NAME_NOT_FOUND : B_OK);
            if (it != model.end()) model.erase(it);
        } else if (it != model.end()) {
            int32 j = int32(next(uint32(it->items.size())));
            ASSERT_EQ(m.RemoveData(name.c_str(), j), B_OK);
            // The model follows the message's rule: later items move down, and the field goes when
            // none is left.
            it->items.erase(it->items.begin() + j);
            if (it->items.empty()) model.erase(it);
        }
        // A field of another type under a taken name is refused.
        bool present = std::any_of(model.begin(), model.end(),
                                   [&](const ModelField& f) { return f.name == name; });
        // The name is searched for again above because the push_back or erase of this step may
        // have made the iterator invalid.
        if (present && step % 17 == 0) {
            EXPECT_EQ(m.AddInt32(name.c_str(), 1), B_BAD_TYPE);
        }
        if (step % 10 == 0) ExpectMatches(m, model, pool, "step " + std::to_string(step));
        if (step % 250 == 0) {
            // Copies and read-back copies look up the same.
            BMessage copy = m;
            ExpectMatches(copy, model, pool, "copy at " + std::to_string(step));
            std::vector<char> flat(size_t(m.FlattenedSize()));
            ASSERT_EQ(m.Flatten(flat.data(), ssize_t(flat.size())), B_OK);
            BMessage back;
            ASSERT_EQ(back.Unflatten(flat.data(), ssize_t(flat.size())), B_OK);
            ExpectMatches(back, model, pool, "read back at " + std::to_string(step));
        }
    }
    // The last step, 2999, is not a multiple of ten, so the final state needs its own comparison.
    ExpectMatches(m, model, pool, "end");
    m.MakeEmpty();
    ExpectMatches(m, {}, pool, "emptied");
    // The pool's names were raw fields until now. If any trace of the old field were left, adding
    // an int32 under its name would be refused as a wrong type.
    ASSERT_EQ(m.AddInt32(pool[0].c_str(), 1), B_OK);
    EXPECT_TRUE(m.HasInt32(pool[0].c_str()));
}

// Many fields read back in their order, and a repeated name is found however far apart the two
// are.
TEST(MessageIndex, ManyFieldsKeepTheirOrderAndDuplicatesAreFound) {
    constexpr int kFields = 5000;
    std::string body;
    BMessage built(kWhat);
    for (int i = 0; i < kFields; i++) {
        // The product wraps at 32 bits before the remainder is taken, which scatters the names: i
        // = 0 gives n0 and i = 1 gives n427799. The names have to differ from one another, because
        // reading the message refuses a repeated one.
        std::string name = "n" + std::to_string((i * 2654435761u) % 1000003u);
        // Only the low 8 bits of i are stored, so 300 becomes 44. AddInt8 gets the same byte,
        // which keeps the hand-made body and the built message equal.
        body += FieldBytes(B_INT8_TYPE, 1, name, 1, U32(1) + std::string(1, char(i)));
        ASSERT_EQ(built.AddInt8(name.c_str(), int8(i)), B_OK);
    }
    std::string good = Flattened(kWhat, kFields, body);
    BMessage m;
    ASSERT_EQ(m.Unflatten(good.data(), ssize_t(good.size())), B_OK);
    std::string why;
    EXPECT_TRUE(SameMessage(m, built, &why)) << why;
    std::vector<char> again(size_t(m.FlattenedSize()));
    ASSERT_EQ(m.Flatten(again.data(), ssize_t(again.size())), B_OK);
    // Flattening what was read must give the hand-made bytes again, which pins down the order of
    // the fields and the layout of each.
    EXPECT_EQ(std::string(again.begin(), again.end()), good);

    struct Case {
        const char* name;
        std::string first;
    } cases[] = {
        {"first name repeated last", "n0"},
        {"middle name repeated last", "n" + std::to_string((2500 * 2654435761u) % 1000003u)},
        {"last name repeated", "n" + std::to_string(((kFields - 1) * 2654435761u) % 1000003u)},
    };
    for (const Case& c : cases) {
        // The field count is raised along with the body, so the repeated name is the only thing
        // wrong with the message.
        std::string dup = Flattened(kWhat, kFields + 1,
                                    body + FieldBytes(B_INT8_TYPE, 1, c.first, 1, U32(1) + "x"));
        BMessage d;
        d.AddInt32("keep", 1);
        EXPECT_EQ(d.Unflatten(dup.data(), ssize_t(dup.size())), B_BAD_DATA) << c.name;
        EXPECT_TRUE(d.HasInt32("keep")) << c.name;
        // None of the fields read before the repeat was found may have reached the target.
        EXPECT_EQ(d.CountNames(B_ANY_TYPE), 1) << c.name;
    }
}
