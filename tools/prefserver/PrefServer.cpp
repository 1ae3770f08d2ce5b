#include "tools/prefserver/PrefServer.h"

#include "prefs/Preference.h"

namespace kuv::prefserver {

void HandleRequest(const BMessage& message, BMessage* reply) {
    // The record carries the transfer fields that name its files.
    Preference record(nullptr);
    static_cast<BMessage&>(record) = message;
    BMessage stored;
    status_t status;
    switch (message.what) {
    case Preference::kSaveCode:
        status = record.saveFiles();
        break;
    case Preference::kUseCode:
        status = record.useFiles();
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
    return limits;
}

} // namespace kuv::prefserver
