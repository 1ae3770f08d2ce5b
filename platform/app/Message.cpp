/*
 * Keeps a message's named, typed fields in memory, finds them by name, and turns them into one
 * checksummed block of bytes and back. The typed and string calls end in AddData, ReplaceData or
 * findItem, and findItem gets its field from findField. fFields holds the fields in the order they
 * were added, and fIndex is a hash table over their positions, in use only from a certain number
 * of fields on; whatever adds or erases a field must update both. Flattening writes the body
 * before the header that sums it up. Unflattening checks header and checksum first, then parse()
 * builds new fields aside and swaps them in only when all of them hold up.
 */
#include "platform/app/Message.h"
#include "platform/app/detail/AppLink.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

// Flattened form, all numbers little-endian:
//   header (24 bytes): "KMsg", uint16 version (1), uint16 flags (0), uint32 what,
//                      uint32 field count, uint32 body size, uint32 CRC-32 of the header's
//                      first 20 bytes followed by the body
//   body, per field:   uint32 type, uint8 flags (bit 0: fixed size), uint8 name length (1..255),
//                      the name (no NUL), uint32 item count (>= 1), then
//                      fixed size: uint32 item size and the items back to back;
//                      otherwise:  per item a uint32 size and the bytes.
// Items are stored as they lie in memory; this host's order is the format's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flattened form is little-endian");

// Items lie back to back in data: fixed-size fields have count items of itemSize bytes, the
// others end item i at ends[i]. One buffer per field keeps memory near the input's size.
struct BMessage::Field {
    std::string name;
    type_code type;
    bool fixedSize;
    // Stays 0 in a field that is not fixed-size; there the sizes come from ends.
    uint32 itemSize = 0;
    // At least 1 for a field that is in a message: RemoveData drops a field with its last item,
    // and parse() refuses a count of 0. In a field that is not fixed-size it equals ends.size(),
    // which append() relies on to undo a half-done addition.
    uint32 count = 0;
    std::vector<char> data;
    std::vector<uint32> ends;

    // The index must be below count; nothing is checked here. With ends of 3, 8 and 10, item 0
    // begins at 0, item 1 at 3 with 5 bytes, and item 2 at 8 with 2 bytes.
    size_t begin(size_t i) const { return fixedSize ? i * itemSize : i ? ends[i - 1] : 0; }
    size_t size(size_t i) const { return fixedSize ? itemSize : ends[i] - begin(i); }
    const char* item(size_t i) const { return data.data() + begin(i); }
};

namespace {

constexpr char kMagic[4] = {'K', 'M', 's', 'g'};
// A header with another version gets B_NOT_SUPPORTED, so a caller can tell a different format from
// damaged data, which gets B_BAD_DATA.
constexpr uint16 kVersion = 1;
constexpr size_t kHeaderSize = 24;
// The only flag bit with a meaning; parse() refuses a field that has another one set.
constexpr uint8 kFixedSizeFlag = 1;
// Type, flags, name length, one name byte, item count and one item size.
constexpr size_t kMinFieldSize = 4 + 1 + 1 + 1 + 4 + 4;
// Body bytes read from a stream per step, so a false length cannot make us allocate.
constexpr size_t kReadChunk = 64 * 1024;

// CRC-32 (as zlib's) of the header's first 20 bytes and the body.
uint32 checksum(const char* header, const char* body, size_t size) {
    // Built on the first call and kept for the life of the process; the language makes concurrent
    // first calls wait for the one that builds it. Each entry is the effect of one byte value, so
    // the loops below take a byte per step and not a bit.
    static const auto table = [] {
        struct Table {
            uint32 entry[256];
        } t{};
        for (uint32 i = 0; i < 256; i++) {
            uint32 c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.entry[i] = c;
        }
        return t;
    }();
    uint32 c = 0xFFFFFFFFu;
    // The sum covers bytes 0 to 19 and skips its own place at 20 to 23, so it can be computed both
    // before and after it is stored there. The body continues the same running value, as if it
    // followed those 20 bytes directly.
    for (size_t i = 0; i < 20; i++) c = table.entry[(c ^ uint8(header[i])) & 0xFF] ^ (c >> 8);
    for (size_t i = 0; i < size; i++) c = table.entry[(c ^ uint8(body[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(char* p, uint16 v) {
    p[0] = char(v);
    p[1] = char(v >> 8);
}

void put32(char* p, uint32 v) {
    // The lowest byte goes first: 513 is written as 1, 2, 0, 0. Going byte by byte also lets p
    // have any alignment, which it needs after a name of odd length.
    for (int i = 0; i < 4; i++) p[i] = char(v >> (8 * i));
}

uint16 get16(const char* p) {
    // Plain char may be signed, so each byte goes through uint8 first; otherwise a byte of 0x80 or
    // more would spread ones over the higher bits of the result.
    return uint16(uint8(p[0]) | uint8(p[1]) << 8);
}

uint32 get32(const char* p) {
    // Each byte is widened to uint32 before its shift, so the top byte cannot be shifted into the
    // sign bit of an int.
    return uint32(uint8(p[0])) | uint32(uint8(p[1])) << 8 | uint32(uint8(p[2])) << 16 |
           uint32(uint8(p[3])) << 24;
}

// Item size of the types whose size is known; 0 for the others.
size_t knownSize(type_code type) {
    switch (type) {
    case B_BOOL_TYPE:
    case B_CHAR_TYPE:
    case B_INT8_TYPE:
    case B_UINT8_TYPE:
        return 1;
    case B_INT16_TYPE:
    case B_UINT16_TYPE:
        return 2;
    case B_INT32_TYPE:
    case B_UINT32_TYPE:
    case B_FLOAT_TYPE:
        return 4;
    case B_INT64_TYPE:
    case B_UINT64_TYPE:
    case B_DOUBLE_TYPE:
    case B_POINT_TYPE:
        return 8;
    case B_RECT_TYPE:
        return 16;
    // Covers strings too, whose rule is the terminating NUL and not a size. For any type that ends
    // up here, callers take 0 to mean that the size is not checked.
    default:
        return 0;
    }
}

// SipHash-1-3 under a key drawn once per process: names sent by another program cannot be
// chosen to collide.
struct HashKey {
    uint64 k0, k1;
};

HashKey makeHashKey() {
    HashKey key{0, 0};
    // GRND_NONBLOCK makes the call fail when the kernel's random pool is not ready yet, where it
    // would otherwise wait. A short read counts as a failure too, since half a key would still be
    // zero.
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) != ssize_t(sizeof key)) {
        // No entropy this early: still a different key in every process and at every start.
        struct timespec t = {};
        clock_gettime(CLOCK_MONOTONIC, &t);
        key.k0 = uint64(t.tv_nsec) * 0x9E3779B97F4A7C15ull ^ uint64(uintptr_t(&key));
        key.k1 = uint64(t.tv_sec) ^ uint64(getpid()) << 32;
    }
    return key;
}

inline uint64 rotl(uint64 x, int b) {
    // b must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined; the callers
    // pass constants from 13 to 32.
    return (x << b) | (x >> (64 - b));
}

inline void sipRound(uint64& v0, uint64& v1, uint64& v2, uint64& v3) {
    // Each step reads words that earlier ones have just changed, so the order of the lines is part
    // of the hash function.
    v0 += v1;
    v1 = rotl(v1, 13) ^ v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotl(v1, 17) ^ v2;
    v2 = rotl(v2, 32);
}

uint64 sipHash13(const char* in, size_t length) {
    // One key serves all messages of the process: the hashes kept in an index are compared with
    // newly made ones, so the key may not change while any index lives. The hashes are not part of
    // the flattened form, and a receiver computes its own.
    static const HashKey key = makeHashKey();
    uint64 v0 = 0x736f6d6570736575ull ^ key.k0, v1 = 0x646f72616e646f6dull ^ key.k1;
    uint64 v2 = 0x6c7967656e657261ull ^ key.k0, v3 = 0x7465646279746573ull ^ key.k1;
    // The length rounded down to a multiple of 8. For a name of 13 bytes the loop takes bytes 0 to
    // 7, and bytes 8 to 12 are left for the last word.
    size_t whole = length & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        uint64 m;
        // A name may start at any address, and memcpy reads the word whatever its alignment.
        memcpy(&m, in + i, 8);
        v3 ^= m;
        sipRound(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The top byte holds the length and the at most 7 remaining bytes fill the places below it, so
    // the two never overlap. Mixing in the length keeps a short tail apart from the same tail
    // followed by zero bytes.
    uint64 last = uint64(length) << 56;
    for (size_t i = whole; i < length; i++) last |= uint64(uint8(in[i])) << (8 * (i - whole));
    v3 ^= last;
    sipRound(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; i++) sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

bool isTerminatedString(const char* item, size_t size) {
    // Looks at the last byte only, so a NUL inside the item is accepted. The size is tested first,
    // which also covers a null item of size 0.
    return size > 0 && item[size - 1] == '\0';
}

// Items the flattened form can carry back: known types at their size, strings terminated.
bool validItem(type_code type, const char* data, size_t size) {
    // A type without a known size passes with any size, even 0. A string needs at least the one
    // byte of its NUL.
    size_t known = knownSize(type);
    if (known != 0 && size != known) return false;
    return type != B_STRING_TYPE || isTerminatedString(data, size);
}

bool validName(const char* name) {
    // strnlen looks at one byte more than the limit at most, so an overlong name is refused
    // without being read to its end.
    return name != nullptr && name[0] != '\0' &&
           strnlen(name, BMessage::kMaxNameLength + 1) <= BMessage::kMaxNameLength;
}

// Reads exactly size bytes unless the stream ends: the count read, or a negative status.
ssize_t readFully(BDataIO* stream, char* buffer, size_t size) {
    // Read may deliver less than asked for, so it is repeated until the buffer is full. A result
    // below size therefore means the end of the stream. An error hides how many bytes came before
    // it.
    size_t done = 0;
    while (done < size) {
        ssize_t n = stream->Read(buffer + done, size - done);
        if (n < 0) return n;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Checks a header; on success *bodySize and *fieldCount are set.
status_t checkHeader(const char* h, uint32* bodySize, uint32* fieldCount) {
    // The checksum is left to the callers, since a stream's body has not been read yet when its
    // header is checked. The magic comes first, so foreign data is not mistaken for another
    // version.
    if (memcmp(h, kMagic, sizeof kMagic) != 0) return B_BAD_DATA;
    if (get16(h + 4) != kVersion) return B_NOT_SUPPORTED;
    if (get16(h + 6) != 0) return B_BAD_DATA;
    *fieldCount = get32(h + 12);
    *bodySize = get32(h + 16);
    // The same bound Flatten() keeps, so what it writes is not refused here for its size.
    if (*bodySize > BMessage::kMaxFlattenedSize - kHeaderSize) return B_BAD_DATA;
    // Bounds the field count by what the body could hold, which makes it fit for parse() to
    // reserve memory by. A field takes at least 15 bytes, so a body of 100 bytes may claim 6
    // fields at most.
    if (*fieldCount > *bodySize / kMinFieldSize) return B_BAD_DATA;
    return B_OK;
}

} // namespace

// The constructors, the destructor and the move assignment are defaulted here and not where the
// class is declared, because they need the complete Field, which is defined above.
BMessage::BMessage() = default;
BMessage::BMessage(uint32 command) : what(command) {}
BMessage::BMessage(const BMessage&) = default;
BMessage::BMessage(BMessage&&) noexcept = default;
BMessage& BMessage::operator=(BMessage&&) noexcept = default;
BMessage::~BMessage() = default;

BMessage& BMessage::operator=(const BMessage& other) {
    if (this != &other) {
        // The copy is made before anything is changed. When it runs out of memory the exception
        // leaves this message as it was, since the move that follows cannot throw.
        BMessage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

uint32 BMessage::Index::Hash(const char* name, size_t length) {
    // Keeps the low 32 bits. The lowest of them pick the home slot, and tag() takes its part from
    // the same value.
    return uint32(sipHash13(name, length));
}

ssize_t BMessage::Index::Find(const std::vector<Field>& fields, const char* name, size_t length,
                              uint32 hash) const {
    // Without a table the names are compared one after the other and hash is not looked at, so
    // callers may pass any value for it.
    if (fSlots.empty()) {
        for (size_t i = 0; i < fields.size(); i++)
            if (fields[i].name.size() == length && memcmp(fields[i].name.data(), name, length) == 0)
                return ssize_t(i);
        return -1;
    }
    size_t mask = fSlots.size() - 1;
    uint32 t = tag(hash);
    // Starts at the home slot and goes on with wrap-around until an empty slot ends the run. The
    // loop always ends, because fill() and Added() keep at least a quarter of the slots empty.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32 slot = fSlots[i];
        if (slot == 0) return -1;
        // Comparing the tag first spares most other entries a look at the field and its name.
        // Equal tags prove nothing, so the name still decides.
        if (tag(slot) != t) continue;
        // A slot stores the position plus 1, which leaves 0 free to mean an empty slot.
        size_t at = (slot & kPositionMask) - 1;
        const std::string& candidate = fields[at].name;
        if (candidate.size() == length && memcmp(candidate.data(), name, length) == 0) {
            // Remembers the hit for FindNear(). Relaxed order is enough, because the hint is
            // checked against the number of fields and the name before it is used.
            fHint.store(uint32(at), std::memory_order_relaxed);
            return ssize_t(at);
        }
    }
}

ssize_t BMessage::Index::FindNear(const std::vector<Field>& fields, const char* name,
                                  size_t length) const {
    // Tries the field found last and the one after it, so reading the fields in the order they
    // were added needs no hashing. The hint may be stale after an erasure; the range check and the
    // name comparison turn that into a mere miss, and -1 only means that Find() has to look.
    size_t last = fHint.load(std::memory_order_relaxed);
    for (size_t at : {last, last + 1}) {
        if (at >= fields.size()) continue;
        const std::string& candidate = fields[at].name;
        if (candidate.size() == length && memcmp(candidate.data(), name, length) == 0) {
            if (at != last) fHint.store(uint32(at), std::memory_order_relaxed);
            return ssize_t(at);
        }
    }
    return -1;
}

// Puts a field into the first free slot from its home on. The caller makes sure that the name is
// new and that a slot is free, since neither is checked.
void BMessage::Index::insert(uint32 hash, size_t position) {
    size_t mask = fSlots.size() - 1;
    size_t i = hash & mask;
    while (fSlots[i] != 0) i = (i + 1) & mask;
    fSlots[i] = tag(hash) | uint32(position + 1);
}

// Makes the table anew from fHashes, whose entry k belongs to field k. With fields given it also
// looks for equal names and returns false at the first pair, leaving the table half filled; with
// null the names are known to differ and the result is true. The size doubles from 16 until three
// quarters of it hold all hashes: 12 fit into 16 slots, 13 need 32, and 100 need 256, as 128 would
// take only 96.
bool BMessage::Index::fill(const std::vector<Field>* fields) {
    // At most three quarters full, so probes stay short.
    size_t size = 16;
    while (size / 4 * 3 < fHashes.size()) size *= 2;
    fSlots.assign(size, 0);
    size_t mask = size - 1;
    for (size_t k = 0; k < fHashes.size(); k++) {
        // Large tables miss the cache on every insertion; fetching a few ahead overlaps the
        // misses.
        if (k + kAhead < fHashes.size()) __builtin_prefetch(&fSlots[fHashes[k + kAhead] & mask], 1);
        uint32 hash = fHashes[k], t = tag(hash);
        size_t i = hash & mask;
        for (; fSlots[i] != 0; i = (i + 1) & mask) {
            if (fields != nullptr && tag(fSlots[i]) == t &&
                (*fields)[(fSlots[i] & kPositionMask) - 1].name == (*fields)[k].name)
                return false;
        }
        fSlots[i] = t | uint32(k + 1);
    }
    return true;
}

void BMessage::Index::rebuild(const std::vector<Field>& fields) {
    // The stored hashes are used again when there is one for each field; otherwise all names are
    // hashed afresh, which is the case when the table is first made.
    if (fHashes.size() != fields.size()) {
        fHashes.clear();
        fHashes.reserve(fields.size());
        for (const Field& f : fields) fHashes.push_back(Hash(f.name.data(), f.name.size()));
    }
    fill(nullptr);
}

// Sets up the index for a complete list of fields and returns false when two of them share a name.
// Numbers of fields that get no table are checked pair by pair, and look-ups then scan. The hashes
// must be in the order of the fields.
bool BMessage::Index::Build(const std::vector<Field>& fields, std::vector<uint32>&& hashes) {
    Clear();
    if (fields.size() <= kIndexFrom || fields.size() > kMaxIndexed) {
        for (size_t i = 0; i < fields.size(); i++)
            for (size_t j = 0; j < i; j++)
                if (fields[i].name == fields[j].name) return false;
        return true;
    }
    fHashes = std::move(hashes);
    if (fill(&fields)) return true;
    Clear();
    return false;
}

// Call it after the field has been put at the end of fields. The table appears once there are more
// than kIndexFrom fields and is given up above kMaxIndexed. It may throw std::bad_alloc, upon
// which AddData clears the index and takes the field out again.
void BMessage::Index::Added(const std::vector<Field>& fields, uint32 hash) {
    if (fields.size() > kMaxIndexed) {
        Clear();
        return;
    }
    if (fSlots.empty()) {
        if (fields.size() > kIndexFrom) rebuild(fields);
        return;
    }
    fHashes.push_back(hash);
    // The new hash is already in fHashes, so fill() places it together with the others in a larger
    // table, while insert() has to place it alone.
    if (fHashes.size() > fSlots.size() / 4 * 3)
        fill(nullptr);
    else
        insert(hash, fields.size() - 1);
}

// Call it while the field is still in fields: the count and the positions below are those before
// the erasure.
void BMessage::Index::Erasing(const std::vector<Field>& fields, size_t position) {
    if (fSlots.empty()) return;
    // The number of fields that will be left decides, by the same limit that Added() uses to start
    // the table.
    if (fields.size() - 1 <= kIndexFrom) {
        Clear();
        return;
    }
    size_t mask = fSlots.size() - 1;
    size_t i = fHashes[position] & mask;
    while ((fSlots[i] & kPositionMask) != position + 1) i = (i + 1) & mask;
    // Backward shift: later entries of the same probe run move up, so no search stops early.
    for (size_t j = (i + 1) & mask; fSlots[j] != 0; j = (j + 1) & mask) {
        // An entry may move into the gap at i only if its home is not between the gap and its
        // present slot, counted with wrap-around. With a gap at 3, an entry at 5 moves if its home
        // is 3 and stays if it is 4. With 16 slots and a gap at 15, an entry at 0 moves if its
        // home is 15 and stays if it is 0.
        size_t home = fHashes[(fSlots[j] & kPositionMask) - 1] & mask;
        bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (movable) {
            fSlots[i] = fSlots[j];
            i = j;
        }
    }
    fSlots[i] = 0;
    // Keeps fHashes in step with the fields. It comes after the shifting, which still looks up
    // hashes by the old positions.
    fHashes.erase(fHashes.begin() + ptrdiff_t(position));
    if (position + 1 == fields.size()) return;
    // The fields behind the erased one move down by one, and so do the positions in their slots.
    // When position 2 goes, a slot with 4 becomes 3. The part lowered is above 1, so the
    // subtraction never borrows from the tag.
    for (uint32& slot : fSlots)
        if ((slot & kPositionMask) > position + 1) slot--;
}

const BMessage::Field* BMessage::findField(const char* name) const {
    if (name == nullptr) return nullptr;
    size_t length = strlen(name);
    // Without a table the scan ignores the hash, so none is computed. With one, the name is hashed
    // only after FindNear() has missed.
    if (!fIndex.Active()) {
        ssize_t at = fIndex.Find(fFields, name, length, 0);
        return at < 0 ? nullptr : &fFields[size_t(at)];
    }
    ssize_t at = fIndex.FindNear(fFields, name, length);
    if (at < 0) at = fIndex.Find(fFields, name, length, Index::Hash(name, length));
    return at < 0 ? nullptr : &fFields[size_t(at)];
}

void BMessage::eraseField(size_t position) {
    // The index goes first, because it needs the list as it was before the erasure.
    fIndex.Erasing(fFields, position);
    fFields.erase(fFields.begin() + ptrdiff_t(position));
}

BMessage::Field* BMessage::findField(const char* name) {
    // The cast only removes the const added for the call; this message itself is not const here.
    return const_cast<Field*>(static_cast<const BMessage*>(this)->findField(name));
}

status_t BMessage::GetInfo(type_code typeRequested, int32 index, const char** nameFound,
                           type_code* typeFound, int32* countFound) const {
    if (index < 0) return B_BAD_INDEX;
    if (typeRequested == B_ANY_TYPE) {
        if (size_t(index) >= fFields.size()) return B_BAD_INDEX;
        const Field& f = fFields[size_t(index)];
        // Points at the name inside the field, so it must not be used after the field is removed
        // or the message emptied.
        if (nameFound != nullptr) *nameFound = f.name.c_str();
        if (typeFound != nullptr) *typeFound = f.type;
        if (countFound != nullptr) *countFound = int32(f.count);
        return B_OK;
    }
    // Fields of one type are counted from the start: a walk over them all is quadratic, a walk
    // with B_ANY_TYPE is not.
    int32 seen = 0;
    for (const Field& f : fFields) {
        if (f.type != typeRequested) continue;
        if (seen++ != index) continue;
        if (nameFound != nullptr) *nameFound = f.name.c_str();
        if (typeFound != nullptr) *typeFound = f.type;
        if (countFound != nullptr) *countFound = int32(f.count);
        return B_OK;
    }
    // Tells a type no field has from an index beyond the fields of that type: with two fields of
    // the type, index 2 gives B_BAD_INDEX.
    return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

status_t BMessage::GetInfo(type_code typeRequested, int32 index, char** nameFound,
                           type_code* typeFound, int32* countFound) const {
    // Goes through a local pointer, so *nameFound is left alone when the call fails.
    const char* name = nullptr;
    status_t status = GetInfo(typeRequested, index, &name, typeFound, countFound);
    if (status == B_OK && nameFound != nullptr) *nameFound = const_cast<char*>(name);
    return status;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, int32* countFound) const {
    if (name == nullptr) return B_BAD_VALUE;
    const Field* f = findField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (typeFound != nullptr) *typeFound = f->type;
    if (countFound != nullptr) *countFound = int32(f->count);
    return B_OK;
}

status_t BMessage::GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const {
    if (name == nullptr) return B_BAD_VALUE;
    const Field* f = findField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (typeFound != nullptr) *typeFound = f->type;
    if (fixedSize != nullptr) *fixedSize = f->fixedSize;
    return B_OK;
}

// Counts fields and not their items: a name with five items counts once.
int32 BMessage::CountNames(type_code type) const {
    if (type == B_ANY_TYPE) return int32(fFields.size());
    return int32(std::count_if(fFields.begin(), fFields.end(),
                               [type](const Field& f) { return f.type == type; }));
}

// Empties the fields and the index together; what keeps its value.
status_t BMessage::MakeEmpty() {
    fFields.clear();
    fIndex.Clear();
    return B_OK;
}

status_t BMessage::append(Field* f, const char* bytes, size_t size) {
    // Offsets are 32-bit, and no field may outgrow what can be flattened.
    if (size > kMaxFlattenedSize - f->data.size()) return B_BAD_VALUE;
    try {
        // The end offset goes in before the bytes. If the bytes then find no memory, ends is one
        // longer than count and the handler takes the offset back; if the offset itself failed,
        // the sizes agree and nothing is undone.
        if (!f->fixedSize) f->ends.push_back(uint32(f->data.size() + size));
        f->data.insert(f->data.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        if (!f->fixedSize && f->ends.size() > f->count) f->ends.pop_back();
        return B_NO_MEMORY;
    }
    // Counted last, so a failed addition leaves the field with its old items only.
    f->count++;
    return B_OK;
}

status_t BMessage::AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                           bool isFixedSize, int32 count) {
    // A fixed-size item must have at least one byte, as parse() refuses an item size of 0. Null
    // data is accepted for an empty item that is not fixed-size.
    if (!validName(name) || numBytes < 0 || size_t(numBytes) > kMaxFlattenedSize ||
        (data == nullptr && numBytes > 0) || (isFixedSize && numBytes == 0))
        return B_BAD_VALUE;
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    const char* bytes = static_cast<const char*>(data);
    if (!validItem(type, bytes, size_t(numBytes))) return B_BAD_VALUE;
    size_t length = strlen(name);
    uint32 hash = Index::Hash(name, length);
    // In a large message the name's slot is likely out of the cache: it is fetched while the new
    // field that a new name needs is made, and looked at after.
    bool large = fIndex.Active();
    ssize_t at = -1;
    if (large)
        fIndex.Prefetch(hash);
    else
        at = fIndex.Find(fFields, name, length, hash);
    if (at < 0) {
        try {
            // The field is made apart from the message, so running out of memory here leaves the
            // message as it was. In a large message the name may prove to exist already; this
            // field is then thrown away and the item goes to the existing one below.
            Field nf{name, type, isFixedSize, isFixedSize ? uint32(numBytes) : 0, 0, {}, {}};
            // The hint is only trusted within reason.
            if (count > 1 && !isFixedSize) nf.ends.reserve(size_t(std::min(count, int32(64))));
            status_t status = append(&nf, bytes, size_t(numBytes));
            if (large) at = fIndex.Find(fFields, name, length, hash);
            if (at < 0) {
                // The status counts only for a new name. For an existing one append() is called
                // again on the real field and gives its own answer.
                if (status != B_OK) return status;
                fFields.push_back(std::move(nf));
                try {
                    fIndex.Added(fFields, hash);
                } catch (const std::bad_alloc&) {
                    // Without memory for the table, look-ups scan; the field is not added.
                    fIndex.Clear();
                    fFields.pop_back();
                    throw;
                }
                return B_OK;
            }
        } catch (const std::bad_alloc&) {
            return B_NO_MEMORY;
        }
    }
    Field* f = &fFields[size_t(at)];
    // An existing field keeps its type and its layout. isFixedSize is not compared: a fixed-size
    // field takes any item of its own size, and another field takes the item with its size
    // recorded.
    if (f->type != type) return B_BAD_TYPE;
    if (f->fixedSize && f->itemSize != size_t(numBytes)) return B_BAD_VALUE;
    return append(f, bytes, size_t(numBytes));
}

status_t BMessage::findItem(const char* name, type_code type, int32 index,
                            const Field** field) const {
    // The common check behind finding, replacing and testing. The order decides the error: an
    // unknown name first, then a wrong type, then a bad index. *field is set only on success.
    if (name == nullptr) return B_BAD_VALUE;
    const Field* f = findField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && type != f->type) return B_BAD_TYPE;
    if (index < 0 || uint32(index) >= f->count) return B_BAD_INDEX;
    *field = f;
    return B_OK;
}

status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
                            ssize_t* numBytes) const {
    if (data == nullptr) return B_BAD_VALUE;
    const Field* f = nullptr;
    status_t status = findItem(name, type, index, &f);
    if (status != B_OK) return status;
    *data = f->item(size_t(index));
    if (numBytes != nullptr) *numBytes = ssize_t(f->size(size_t(index)));
    return B_OK;
}

status_t BMessage::ReplaceData(const char* name, type_code type, int32 index, const void* data,
                               ssize_t numBytes) {
    if (numBytes < 0 || size_t(numBytes) > kMaxFlattenedSize || (data == nullptr && numBytes > 0))
        return B_BAD_VALUE;
    const Field* found = nullptr;
    status_t status = findItem(name, type, index, &found);
    if (status != B_OK) return status;
    Field* f = const_cast<Field*>(found);
    size_t i = size_t(index), size = size_t(numBytes), old = f->size(i);
    const char* bytes = static_cast<const char*>(data);
    // Checked against the field's own type, because the requested one may be B_ANY_TYPE.
    if (!validItem(f->type, bytes, size)) return B_BAD_VALUE;
    if (f->fixedSize) {
        if (size != f->itemSize) return B_BAD_VALUE;
        memcpy(f->data.data() + f->begin(i), bytes, size);
        return B_OK;
    }
    if (size == old) {
        if (size > 0) memcpy(f->data.data() + f->begin(i), bytes, size);
        return B_OK;
    }
    if (size > old && size - old > kMaxFlattenedSize - f->data.size()) return B_BAD_VALUE;
    try {
        // Makes room or closes the gap at the end of the old item, so the items behind it move as
        // one block. The new bytes are copied only afterwards, and a failure to get memory
        // therefore leaves the old item whole.
        auto at = f->data.begin() + ptrdiff_t(f->begin(i));
        if (size > old)
            f->data.insert(at + ptrdiff_t(old), size - old, '\0');
        else
            f->data.erase(at + ptrdiff_t(size), at + ptrdiff_t(old));
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    // The start is worked out again because growing may have moved the buffer. The offset is still
    // right, as it depends only on the item before.
    if (size > 0) memcpy(f->data.data() + f->begin(i), bytes, size);
    // Moves the ends of this item and all later ones by the change in size. With ends of 3, 8 and
    // 10, replacing item 1 of 5 bytes by one of 7 gives 3, 10 and 12.
    for (size_t k = i; k < f->count; k++) f->ends[k] = uint32(f->ends[k] - old + size);
    return B_OK;
}

bool BMessage::HasData(const char* name, type_code type, int32 index) const {
    const Field* f = nullptr;
    return findItem(name, type, index, &f) == B_OK;
}

status_t BMessage::RemoveName(const char* name) {
    if (name == nullptr) return B_BAD_VALUE;
    Field* f = findField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    // The field lies inside the vector, so its distance from the first one is its position.
    eraseField(size_t(f - fFields.data()));
    return B_OK;
}

status_t BMessage::RemoveData(const char* name, int32 index) {
    if (name == nullptr) return B_BAD_VALUE;
    Field* f = findField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (index < 0 || uint32(index) >= f->count) return B_BAD_INDEX;
    // Start and size are taken before anything is erased, since both are derived from ends.
    size_t i = size_t(index), at = f->begin(i), size = f->size(i);
    f->data.erase(f->data.begin() + ptrdiff_t(at), f->data.begin() + ptrdiff_t(at + size));
    if (!f->fixedSize) {
        f->ends.erase(f->ends.begin() + ptrdiff_t(i));
        // With ends of 3, 8 and 10, removing item 1 of 5 bytes leaves 3 and 5.
        for (size_t k = i; k < f->ends.size(); k++) f->ends[k] = uint32(f->ends[k] - size);
    }
    // A field without items may not stay, as the flattened form has none. f must not be used after
    // this.
    if (--f->count == 0) eraseField(size_t(f - fFields.data()));
    return B_OK;
}

template <typename T>
status_t BMessage::findValue(const char* name, type_code type, int32 index, T* value) const {
    if (value == nullptr) return B_BAD_VALUE;
    const Field* f = nullptr;
    status_t status = findItem(name, type, index, &f);
    if (status != B_OK) return status;
    // The copy below writes a whole T, so the item must have exactly that size. memcpy is used
    // because an item may lie at any alignment in the buffer.
    if (f->size(size_t(index)) != sizeof(T)) return B_BAD_DATA;
    memcpy(value, f->item(size_t(index)), sizeof(T));
    return B_OK;
}

// bool is stored as one byte whatever the compiler's bool is.
#define KUV_MESSAGE_TYPED(Name, Type, Code, Stored)                                                \
    status_t BMessage::Add##Name(const char* name, Type value) {                                   \
        Stored stored = Stored(value);                                                             \
        return AddData(name, Code, &stored, sizeof stored, true);                                  \
    }                                                                                              \
    status_t BMessage::Find##Name(const char* name, int32 index, Type* value) const {              \
        if (value == nullptr) return B_BAD_VALUE;                                                  \
        Stored stored;                                                                             \
        status_t status = findValue(name, Code, index, &stored);                                   \
        if (status == B_OK) *value = Type(stored);                                                 \
        return status;                                                                             \
    }                                                                                              \
    status_t BMessage::Replace##Name(const char* name, int32 index, Type value) {                  \
        Stored stored = Stored(value);                                                             \
        return ReplaceData(name, Code, index, &stored, sizeof stored);                             \
    }                                                                                              \
    bool BMessage::Has##Name(const char* name, int32 index) const {                                \
        return HasData(name, Code, index);                                                         \
    }
// Each line makes an Add, Find, Replace and Has method for one type. For bool, true is stored as
// 1, and when read back any byte other than 0 is true.
KUV_MESSAGE_TYPED(Rect, BRect, B_RECT_TYPE, BRect)
KUV_MESSAGE_TYPED(Point, BPoint, B_POINT_TYPE, BPoint)
KUV_MESSAGE_TYPED(Bool, bool, B_BOOL_TYPE, uint8)
KUV_MESSAGE_TYPED(Int8, int8, B_INT8_TYPE, int8)
KUV_MESSAGE_TYPED(Int16, int16, B_INT16_TYPE, int16)
KUV_MESSAGE_TYPED(Int32, int32, B_INT32_TYPE, int32)
KUV_MESSAGE_TYPED(Int64, int64, B_INT64_TYPE, int64)
KUV_MESSAGE_TYPED(Float, float, B_FLOAT_TYPE, float)
KUV_MESSAGE_TYPED(Double, double, B_DOUBLE_TYPE, double)
#undef KUV_MESSAGE_TYPED

status_t BMessage::AddString(const char* name, const char* string) {
    if (string == nullptr) return B_BAD_VALUE;
    // The NUL is stored with the text, so an empty string is an item of one byte. The field is not
    // fixed-size, as its strings may differ in length.
    return AddData(name, B_STRING_TYPE, string, ssize_t(strlen(string) + 1), false);
}

status_t BMessage::FindString(const char* name, int32 index, const char** string) const {
    if (string == nullptr) return B_BAD_VALUE;
    const Field* f = nullptr;
    status_t status = findItem(name, B_STRING_TYPE, index, &f);
    if (status != B_OK) return status;
    // Makes sure that the pointer handed out can be read as a C string. It points into the message
    // and lasts no longer than the item stays in place.
    if (!isTerminatedString(f->item(size_t(index)), f->size(size_t(index)))) return B_BAD_DATA;
    *string = f->item(size_t(index));
    return B_OK;
}

status_t BMessage::ReplaceString(const char* name, int32 index, const char* string) {
    if (string == nullptr) return B_BAD_VALUE;
    return ReplaceData(name, B_STRING_TYPE, index, string, ssize_t(strlen(string) + 1));
}

bool BMessage::HasString(const char* name, int32 index) const {
    return HasData(name, B_STRING_TYPE, index);
}

ssize_t BMessage::FlattenedSize() const {
    // Must agree byte for byte with what Flatten() writes, which sizes its output by it. One int32
    // named "x" takes 24 for the header and 4 + 1 + 1 + 1 + 4 + 4 + 4 = 19 for the field, 43 in
    // all.
    size_t size = kHeaderSize;
    for (const Field& f : fFields) {
        size += 4 + 1 + 1 + f.name.size() + 4 + f.data.size();
        size += f.fixedSize ? 4 : 4 * size_t(f.count);
    }
    return ssize_t(size);
}

status_t BMessage::Flatten(char* buffer, ssize_t size) const {
    if (buffer == nullptr || size < 0) return B_BAD_VALUE;
    size_t needed = size_t(FlattenedSize());
    // Checked before anything is written, so a message too large to be read back is refused with
    // the buffer untouched.
    if (needed > kMaxFlattenedSize || fFields.size() > UINT32_MAX) return B_BAD_VALUE;
    if (size_t(size) < needed) return B_BUFFER_OVERFLOW;

    char* p = buffer + kHeaderSize;
    for (const Field& f : fFields) {
        put32(p, f.type);
        p[4] = char(f.fixedSize ? kFixedSizeFlag : 0);
        p[5] = char(f.name.size());
        memcpy(p + 6, f.name.data(), f.name.size());
        p += 6 + f.name.size();
        put32(p, f.count);
        p += 4;
        if (f.fixedSize) {
            put32(p, f.itemSize);
            memcpy(p + 4, f.data.data(), f.data.size());
            p += 4 + f.data.size();
        } else {
            for (size_t i = 0; i < f.count; i++) {
                size_t itemSize = f.size(i);
                put32(p, uint32(itemSize));
                // Items without bytes are skipped because the field's buffer may then be null,
                // which memcpy does not allow.
                if (itemSize > 0) memcpy(p + 4, f.item(i), itemSize);
                p += 4 + itemSize;
            }
        }
    }
    // The header follows the body, and the checksum comes last of all, because it covers both the
    // body and the header's first 20 bytes.
    memcpy(buffer, kMagic, sizeof kMagic);
    put16(buffer + 4, kVersion);
    put16(buffer + 6, 0);
    put32(buffer + 8, what);
    put32(buffer + 12, uint32(fFields.size()));
    put32(buffer + 16, uint32(needed - kHeaderSize));
    put32(buffer + 20, checksum(buffer, buffer + kHeaderSize, needed - kHeaderSize));
    return B_OK;
}

status_t BMessage::Flatten(BDataIO* stream, ssize_t* size) const {
    // Stays 0 on every failure, even if part of the message has already gone to the stream.
    if (size != nullptr) *size = 0;
    if (stream == nullptr) return B_BAD_VALUE;
    std::vector<char> buffer;
    try {
        buffer.resize(size_t(FlattenedSize()));
    } catch (const std::exception&) {
        return B_NO_MEMORY;
    }
    status_t status = Flatten(buffer.data(), ssize_t(buffer.size()));
    if (status != B_OK) return status;
    size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = stream->Write(buffer.data() + done, buffer.size() - done);
        if (n < 0) return status_t(n);
        // A write that takes nothing is treated as an error; trying again could go on forever.
        if (n == 0) return B_IO_ERROR;
        done += size_t(n);
    }
    if (size != nullptr) *size = ssize_t(done);
    return B_OK;
}

status_t BMessage::parse(const char* body, size_t size, uint32 fieldCount) {
    std::vector<Field> fields;
    std::vector<uint32> hashes;
    Index index;
    size_t pos = 0;
    // pos never passes size, so the subtraction cannot wrap, whereas adding an untrusted n to pos
    // might.
    auto have = [&](size_t n) { return size - pos >= n; };
    try {
        // The callers have let checkHeader() bound fieldCount by the body size, so a false count
        // cannot ask for much more memory than the data warrants.
        fields.reserve(fieldCount);
        hashes.reserve(fieldCount);
        for (uint32 i = 0; i < fieldCount; i++) {
            if (!have(6)) return B_BAD_DATA;
            type_code type = get32(body + pos);
            uint8 flags = uint8(body[pos + 4]);
            size_t nameLength = uint8(body[pos + 5]);
            pos += 6;
            if (type == B_ANY_TYPE || (flags & ~kFixedSizeFlag) != 0 || nameLength == 0 ||
                !have(nameLength + 4))
                return B_BAD_DATA;
            const char* name = body + pos;
            // Names are handed out and looked up as C strings, so one with a NUL inside could not
            // be found again.
            if (memchr(name, '\0', nameLength) != nullptr) return B_BAD_DATA;
            hashes.push_back(Index::Hash(name, nameLength));
            pos += nameLength;
            uint32 count = get32(body + pos);
            pos += 4;
            if (count == 0) return B_BAD_DATA;

            Field f{std::string(name, nameLength),
                    type,
                    (flags & kFixedSizeFlag) != 0,
                    0,
                    count,
                    {},
                    {}};
            size_t known = knownSize(type);
            if (f.fixedSize) {
                if (!have(4)) return B_BAD_DATA;
                size_t itemSize = get32(body + pos);
                pos += 4;
                // Dividing the bytes left by the count avoids a product that might overflow. With
                // 100 bytes left and 30 items of 4 bytes, 100 / 30 gives 3, which is below 4, so
                // the field is refused; with 25 items it just fits.
                if (itemSize == 0 || (known != 0 && itemSize != known) ||
                    (size - pos) / count < itemSize)
                    return B_BAD_DATA;
                if (type == B_STRING_TYPE)
                    for (size_t j = 0; j < count; j++)
                        if (!isTerminatedString(body + pos + j * itemSize, itemSize))
                            return B_BAD_DATA;
                f.itemSize = uint32(itemSize);
                f.data.assign(body + pos, body + pos + itemSize * count);
                pos += itemSize * count;
            } else {
                // Each item takes at least its 4-byte size.
                if ((size - pos) / 4 < count) return B_BAD_DATA;
                f.ends.reserve(count);
                size_t start = pos, total = 0;
                // First pass checks the sizes, so the copy below is one block.
                for (uint32 j = 0; j < count; j++) {
                    if (!have(4)) return B_BAD_DATA;
                    size_t itemSize = get32(body + pos);
                    pos += 4;
                    if (!have(itemSize) || (known != 0 && itemSize != known)) return B_BAD_DATA;
                    if (type == B_STRING_TYPE && !isTerminatedString(body + pos, itemSize))
                        return B_BAD_DATA;
                    pos += itemSize;
                    total += itemSize;
                    f.ends.push_back(uint32(total));
                }
                // The sizes have been checked and added up, so one allocation is enough. The
                // second pass walks the items again from start and leaves out the 4-byte size
                // before each one.
                f.data.reserve(total);
                for (size_t j = 0, at = start; j < count; j++) {
                    size_t itemSize = f.size(j);
                    f.data.insert(f.data.end(), body + at + 4, body + at + 4 + itemSize);
                    at += 4 + itemSize;
                }
            }
            fields.push_back(std::move(f));
        }
        // Names are checked all at once, which lets the table's cache misses overlap.
        if (pos == size && !index.Build(fields, std::move(hashes))) return B_BAD_DATA;
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    // Bytes left over after the last field make the data invalid. In that case the index was not
    // built, and this return keeps it from being used.
    if (pos != size) return B_BAD_DATA;
    // Up to here the message has not been touched, so every error above leaves its old fields.
    // Fields and index change hands together, as the index holds positions in exactly this list.
    fFields.swap(fields);
    std::swap(fIndex, index);
    return B_OK;
}

status_t BMessage::Unflatten(const char* buffer, ssize_t size) {
    if (buffer == nullptr || size < 0) return B_BAD_VALUE;
    if (size_t(size) < kHeaderSize) return B_BAD_DATA;
    uint32 bodySize = 0, fieldCount = 0;
    status_t status = checkHeader(buffer, &bodySize, &fieldCount);
    if (status != B_OK) return status;
    // Only too few bytes are an error; whatever follows the body is ignored.
    if (size_t(size) - kHeaderSize < bodySize) return B_BAD_DATA;
    const char* body = buffer + kHeaderSize;
    if (checksum(buffer, body, bodySize) != get32(buffer + 20)) return B_BAD_DATA;
    status = parse(body, bodySize, fieldCount);
    // Set only after parse() has succeeded, so a failed call changes neither the fields nor the
    // command.
    if (status == B_OK) what = get32(buffer + 8);
    return status;
}

status_t BMessage::Unflatten(BDataIO* stream) {
    if (stream == nullptr) return B_BAD_VALUE;
    char header[kHeaderSize];
    // Reads no byte beyond this message, so another one behind it in the stream can be read next.
    // A stream that is already at its end gives B_BAD_DATA.
    ssize_t n = readFully(stream, header, kHeaderSize);
    if (n < 0) return status_t(n);
    if (size_t(n) < kHeaderSize) return B_BAD_DATA;
    uint32 bodySize = 0, fieldCount = 0;
    status_t status = checkHeader(header, &bodySize, &fieldCount);
    if (status != B_OK) return status;

    std::vector<char> body;
    try {
        while (body.size() < bodySize) {
            size_t old = body.size();
            size_t step = std::min(kReadChunk, size_t(bodySize) - old);
            // Grows only after the step before has really arrived. A body of 150000 bytes is read
            // as 65536, 65536 and 18928.
            body.resize(old + step);
            n = readFully(stream, body.data() + old, step);
            if (n < 0) return status_t(n);
            if (size_t(n) < step) return B_BAD_DATA;
        }
    } catch (const std::bad_alloc&) {
        return B_NO_MEMORY;
    }
    if (checksum(header, body.data(), body.size()) != get32(header + 20)) return B_BAD_DATA;
    status = parse(body.data(), body.size(), fieldCount);
    if (status == B_OK) what = get32(header + 8);
    return status;
}

size_t app_link::FlattenedLength(const char* data, size_t size) {
    // Returns how many bytes the message at the start of data takes, or 0 when it is incomplete or
    // invalid, without telling which. A real length is at least 24, so 0 is free for this. The
    // fields are not parsed, so Unflatten() may still refuse a message measured here.
    if (data == nullptr || size < kHeaderSize) return 0;
    uint32 bodySize = 0, fieldCount = 0;
    if (checkHeader(data, &bodySize, &fieldCount) != B_OK) return 0;
    if (size - kHeaderSize < bodySize) return 0;
    if (checksum(data, data + kHeaderSize, bodySize) != get32(data + 20)) return 0;
    return kHeaderSize + bodySize;
}
