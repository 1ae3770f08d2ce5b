#include "tools/prefserver/PrefServer.h"

#include "prefs/Preference.h"

namespace kuv::prefserver {

void HandleRequest(const BMessage& message, BMessage* reply,
                   kuv::platform::MessageReceiver::FlatReply* flat) {
    // The transfer fields name the files; the message itself is what is written, not a copy.
    Preference record(nullptr);
    for (const char* field : {"_prefserver:prefid", "_prefserver:user"}) {
        const char* value = nullptr;
        if (message.FindString(field, &value) == B_OK) record.AddString(field, value);
    }
    BMessage stored;
    status_t status;
    // A load is answered with the stored bytes themselves: one copy of the record, where
    // building the message and flattening it again would take several. Without its share of
    // the budget it is refused, and the client reads the files itself.
    if (message.what == Preference::kLoadCode && flat != nullptr) {
        auto ask = [](void* reserve, size_t bytes) {
            return (*static_cast<std::function<bool(size_t)>*>(reserve))(bytes);
        };
        status = record.loadFlattened(&flat->bytes, kuv::platform::MessageReceiver::kFrameRoom, ask,
                                      &flat->reserve);
        if (status == B_OK) return;
        if (status == B_NO_MEMORY) {
            flat->refused = true;
            return;
        }
        *reply = BMessage(Preference::kReplyFailed);
        reply->AddInt32("_prefserver:status", status);
        return;
    }
    switch (message.what) {
    case Preference::kSaveCode:
        status = record.saveFiles(message);
        break;
    case Preference::kUseCode:
        status = record.useFiles(message);
        break;
    case Preference::kLoadCode:
        status = record.loadFiles(&stored);
        break;
    default:
        status = B_BAD_VALUE;
        break;
    }
    if (reply == nullptr) return;
    if (status != B_OK) {
        *reply = BMessage(Preference::kReplyFailed);
        reply->AddInt32("_prefserver:status", status);
    } else if (message.what == Preference::kLoadCode) {
        *reply = std::move(stored);
    } else {
        *reply = BMessage(Preference::kReplyDone);
    }
}

kuv::platform::MessageReceiver::Limits ServerLimits() {
    kuv::platform::MessageReceiver::Limits limits;
    limits.threadPerMessage = true;
    // Each thread may hold a record (16 MiB at most) besides the budget's replies.
    limits.maxThreads = 4;
    // A saved record is held as it arrived, as the message built from it (about three times
    // its size for a record of tiny fields) and as the bytes written: a record as large as
    // they come is then saved one at a time, and the budget bounds the server's memory.
    limits.messageCopies = 4;
    return limits;
}

} // namespace kuv::prefserver
