// A message: a command code and named, typed fields, each holding one or more items.
//
// Not locked: one thread at a time uses a message. Pointers handed out by Find* and GetInfo stay
// valid until the message is changed or destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <vector>

#include "../interface/Point.h"
#include "../interface/Rect.h"
#include "../support/DataIO.h"
#include "../support/Export.h"
#include "../support/SupportDefs.h"
#include "../support/TypeConstants.h"

class KUV_EXPORT BMessage {
public:
    // Longest field name, in bytes.
    static constexpr size_t kMaxNameLength = 255;
    // Largest flattened message; larger ones are neither flattened nor read back.
    static constexpr size_t kMaxFlattenedSize = 16 * 1024 * 1024;

    // The message's command code.
    uint32 what = 0;

    // An empty message of command 0 or of command; copies carry every field.
    BMessage();
    explicit BMessage(uint32 command);
    BMessage(const BMessage&);
    BMessage(BMessage&&) noexcept;
    // All or nothing: without memory for the copy, the message stays as it was.
    BMessage& operator=(const BMessage& other);
    BMessage& operator=(BMessage&&) noexcept;
    virtual ~BMessage();

    // The index-th field whose type is typeRequested (every field for B_ANY_TYPE): its name,
    // type and item count (each result pointer may be null). B_BAD_INDEX past the last one,
    // B_BAD_TYPE when no field has that type.
    status_t GetInfo(type_code typeRequested, int32 index, char** nameFound, type_code* typeFound,
                     int32* countFound = nullptr) const;
    status_t GetInfo(type_code typeRequested, int32 index, const char** nameFound,
                     type_code* typeFound, int32* countFound = nullptr) const;
    // Type and item count of the field name; B_NAME_NOT_FOUND when there is none.
    status_t GetInfo(const char* name, type_code* typeFound, int32* countFound = nullptr) const;
    status_t GetInfo(const char* name, type_code* typeFound, bool* fixedSize) const;
    // Number of fields of the type (all fields for B_ANY_TYPE).
    int32 CountNames(type_code type) const;
    bool IsEmpty() const { return fFields.empty(); }
    // Removes every field; what is kept.
    status_t MakeEmpty();

    // Appends an item to the field name, creating the field with this type (and, when isFixedSize,
    // this item size) if it is new. B_BAD_TYPE when the field exists with another type or type is
    // B_ANY_TYPE; B_BAD_VALUE for a missing or over-long name, a negative size, an empty item for
    // a fixed-size field, a size that differs from a fixed-size field's, an item of a type of
    // known size (B_RECT_TYPE, B_INT32_TYPE, ...) with another size, or a B_STRING_TYPE item
    // without its terminating NUL: every message flattens into one that reads back. count is a
    // hint of how many items will follow.
    status_t AddData(const char* name, type_code type, const void* data, ssize_t numBytes,
                     bool isFixedSize = true, int32 count = 1);
    // The index-th item of the field name. B_NAME_NOT_FOUND, B_BAD_TYPE (type neither the
    // field's nor B_ANY_TYPE) or B_BAD_INDEX. *data points into the message.
    status_t FindData(const char* name, type_code type, int32 index, const void** data,
                      ssize_t* numBytes) const;
    status_t FindData(const char* name, type_code type, const void** data,
                      ssize_t* numBytes) const {
        return FindData(name, type, 0, data, numBytes);
    }
    // Replaces the index-th item; errors as FindData, and B_BAD_VALUE for an item AddData would
    // refuse.
    status_t ReplaceData(const char* name, type_code type, int32 index, const void* data,
                         ssize_t numBytes);
    status_t ReplaceData(const char* name, type_code type, const void* data, ssize_t numBytes) {
        return ReplaceData(name, type, 0, data, numBytes);
    }
    // True when the field name holds an index-th item of the type (any type for B_ANY_TYPE).
    bool HasData(const char* name, type_code type, int32 index = 0) const;
    // Removes the whole field; B_NAME_NOT_FOUND when there is none.
    status_t RemoveName(const char* name);
    // Removes one item (the field goes with its last item); B_NAME_NOT_FOUND or B_BAD_INDEX.
    status_t RemoveData(const char* name, int32 index = 0);

    // Typed fields: Add appends, Find reads the index-th item (B_BAD_DATA when the stored item
    // does not have the type's size), Replace overwrites it, Has tells whether it is there.
#define KUV_MESSAGE_TYPED(Name, Type)                                                              \
    status_t Add##Name(const char* name, Type value);                                              \
    status_t Find##Name(const char* name, Type* value) const {                                     \
        return Find##Name(name, 0, value);                                                         \
    }                                                                                              \
    status_t Find##Name(const char* name, int32 index, Type* value) const;                         \
    status_t Replace##Name(const char* name, Type value) {                                         \
        return Replace##Name(name, 0, value);                                                      \
    }                                                                                              \
    status_t Replace##Name(const char* name, int32 index, Type value);                             \
    bool Has##Name(const char* name, int32 index = 0) const;
    KUV_MESSAGE_TYPED(Rect, BRect)
    KUV_MESSAGE_TYPED(Point, BPoint)
    KUV_MESSAGE_TYPED(Bool, bool)
    KUV_MESSAGE_TYPED(Int8, int8)
    KUV_MESSAGE_TYPED(Int16, int16)
    KUV_MESSAGE_TYPED(Int32, int32)
    KUV_MESSAGE_TYPED(Int64, int64)
    KUV_MESSAGE_TYPED(Float, float)
    KUV_MESSAGE_TYPED(Double, double)
#undef KUV_MESSAGE_TYPED

    // Strings are stored with their terminating NUL; Find gives a pointer into the message
    // (B_BAD_DATA when the stored item is not a terminated string). A null string is B_BAD_VALUE.
    status_t AddString(const char* name, const char* string);
    status_t FindString(const char* name, const char** string) const {
        return FindString(name, 0, string);
    }
    status_t FindString(const char* name, int32 index, const char** string) const;
    status_t ReplaceString(const char* name, const char* string) {
        return ReplaceString(name, 0, string);
    }
    status_t ReplaceString(const char* name, int32 index, const char* string);
    bool HasString(const char* name, int32 index = 0) const;

    // Size of the flattened form (see Message.cpp for its layout).
    ssize_t FlattenedSize() const;
    // Writes the flattened form into buffer. B_BAD_VALUE for a null buffer or a message larger
    // than kMaxFlattenedSize, B_BUFFER_OVERFLOW when size is too small.
    status_t Flatten(char* buffer, ssize_t size) const;
    // Writes the flattened form to a stream; *size (may be null) receives the bytes written.
    status_t Flatten(BDataIO* stream, ssize_t* size = nullptr) const;
    // Replaces this message by the one flattened at the start of buffer (size bytes readable).
    // A damaged, truncated or hostile input fails with B_BAD_DATA (B_NOT_SUPPORTED for another
    // version) and leaves the message unchanged; nothing past size is read.
    status_t Unflatten(const char* buffer, ssize_t size);
    // Reads one flattened message from the stream; the same checks. Memory grows only as data
    // actually arrives, whatever the input claims.
    status_t Unflatten(BDataIO* stream);

private:
    // One field, its items and its name (Message.cpp): defined there, so that the name's
    // string type stays out of every includer.
    struct Field;

    // Field positions by name, kept once a message has more than kIndexFrom fields (fewer are
    // scanned): open addressing over hashes keyed per process, so that no input, however its
    // names are chosen, makes look-ups slower than constant time on average.
    class Index {
    public:
        static constexpr size_t kIndexFrom = 8;
        Index() = default;
        Index(const Index& other) : fSlots(other.fSlots), fHashes(other.fHashes) {}
        Index(Index&& other) noexcept
            : fSlots(std::move(other.fSlots)), fHashes(std::move(other.fHashes)) {}
        Index& operator=(Index&& other) noexcept {
            fSlots = std::move(other.fSlots);
            fHashes = std::move(other.fHashes);
            fHint.store(0, std::memory_order_relaxed);
            return *this;
        }
        Index& operator=(const Index& other) = delete;
        static uint32 Hash(const char* name, size_t length);
        // The position of the field, or -1.
        ssize_t Find(const std::vector<Field>& fields, const char* name, size_t length,
                     uint32 hash) const;
        // The field found last or the one after it, if it has the name; else -1. No table.
        ssize_t FindNear(const std::vector<Field>& fields, const char* name, size_t length) const;
        // Indexes all fields, given the hashes of their names in order; false when two have
        // the same name.
        bool Build(const std::vector<Field>& fields, std::vector<uint32>&& hashes);
        // Starts fetching the slot where a look-up of the hash begins.
        void Prefetch(uint32 hash) const {
            if (!fSlots.empty()) __builtin_prefetch(&fSlots[hash & (fSlots.size() - 1)]);
        }
        // Records the last of fields, which has just been appended.
        void Added(const std::vector<Field>& fields, uint32 hash);
        // Forgets the field at position, which is about to be erased from fields.
        void Erasing(const std::vector<Field>& fields, size_t position);
        void Clear() {
            fSlots.clear();
            fHashes.clear();
        }
        // Without a table (few fields, more than kMaxIndexed, or no memory for one) look-ups
        // scan the fields.
        bool Active() const { return !fSlots.empty(); }

    private:
        // A slot holds the position + 1 (0: free) and, above it, the top bits of the hash, so
        // that a probe rarely reads a field that is not the one looked for. Four bytes a slot
        // keep large tables in the cache.
        static constexpr int kPositionBits = 22;
        static constexpr uint32 kPositionMask = (1u << kPositionBits) - 1;
        // More fields than a message can flatten (a field takes 15 bytes at least).
        static constexpr size_t kMaxIndexed = kPositionMask - 1;
        // Slots fetched ahead of their use when many are filled in a row.
        static constexpr size_t kAhead = 16;
        static uint32 tag(uint32 hash) { return hash & ~kPositionMask; }
        void insert(uint32 hash, size_t position);
        // A table for all fields, from fHashes; with fields given, false for a repeated name.
        bool fill(const std::vector<Field>* fields);
        void rebuild(const std::vector<Field>& fields);
        std::vector<uint32> fSlots;
        std::vector<uint32> fHashes; // of the fields' names, in field order
        // The last field found: walks in field order (a merge, a copy by name) find the next
        // one without the table. Atomic, as const look-ups may run on several threads at once.
        mutable std::atomic<uint32> fHint{0};
    };

    const Field* findField(const char* name) const;
    Field* findField(const char* name);
    void eraseField(size_t position);
    status_t findItem(const char* name, type_code type, int32 index, const Field** field) const;
    template <typename T>
    status_t findValue(const char* name, type_code type, int32 index, T* value) const;
    status_t parse(const char* body, size_t size, uint32 fieldCount);
    static status_t append(Field* f, const char* bytes, size_t size);

    std::vector<Field> fFields;
    Index fIndex;
};
