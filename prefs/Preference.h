// A named record of settings kept between runs: a message moved as a whole by Load, Use and
// Save, through the preference server when it can be reached, else through files. A transfer
// whose message the server did not take, or whose connection was lost before the reply, is sent
// once more on a fresh connection and then goes to the files, as when no server runs (a Load
// whose reply is late goes to the files at once); a reply the server did give is kept, its
// error included.
//
// Files: "<settings>/PrefServer/pref0:<user>:<id>" (Save) and
// "<temporary>/PrefServer/pref0:<user>:<id>" (Use), every '/' of the file name turned into ':'.
// A record is used by one thread at a time.
//
// The preference server: the first transfer of a program starts it through the roster when it is
// registered (BRoster; the installed package registers it) and does not run yet. Started so, it
// ends by itself after 60 s without a request, so a short program leaves no server behind for
// long; the next transfer starts it again. A registered server that fails to start costs its
// first transfer up to 10 s; later transfers go to the files at once until a server runs. To keep
// a program from starting it (and use the files alone), set KUV_APP_PATH to an empty value.
#pragma once

#include <vector>

#include "../platform/app/Message.h"
#include "../platform/app/Messenger.h"
#include "../platform/storage/StorageDefs.h"
#include "../platform/support/Export.h"

class KUV_EXPORT Preference : public BMessage {
public:
    // Transfer codes, written into what.
    static constexpr uint32 kSaveCode = four_char_code("save");
    static constexpr uint32 kUseCode = four_char_code("use ");
    static constexpr uint32 kLoadCode = four_char_code("load");
    // The server's answers: kReplyDone for a kept record, kReplyFailed with the int32 field
    // "_prefserver:status" for a request it could not carry out. A 'load' is answered with the
    // stored record itself.
    static constexpr uint32 kReplyDone = four_char_code("prok");
    static constexpr uint32 kReplyFailed = four_char_code("prer");

    // The server's signature, "application/x-quorvel-prefserver".
    static char servername[];

    char* prefid;                      // own copy of the id, or null
    BMessenger messenger;              // to the server; renewed by every transfer (see below)
    char pathname[B_PATH_NAME_LENGTH]; // the last path GetPrefsPathName() gave

    // An empty record (what 0) with a copy of id (which may be null).
    explicit Preference(const char* id);
    // Frees the id; nothing is saved.
    ~Preference() override;

    Preference(const Preference&) = delete;
    Preference& operator=(const Preference&) = delete;

    // Merges the current value (the used one, else the saved one) into the record: items of the
    // stored record replace the record's items of the same name, type and index, others are
    // added, fields the stored record lacks stay. B_OK; the messaging or file error (the record
    // then is unchanged); B_ERROR when the merge fails part way.
    status_t Load();
    // Keeps the record for good and drops the used value. B_OK or the error of the transfer;
    // the record that was kept before is never lost by a failed Save.
    status_t Save();
    // Keeps the record as the current value; the saved one stays. B_OK or the error.
    status_t Use();

    // Adds "_prefserver:prefid" (when there is an id) and "_prefserver:user" ($USER, or
    // "<Mr.X>"), starts the server when it does not run, and renews messenger unless it still
    // reaches the running server.
    void PrepareTransfer();
    // Removes the two transfer fields.
    void FinishTransfer();
    // The path of the settings file (persistent) or of the temporary file, in pathname; the
    // "PrefServer" directory is created when missing. Expects the transfer fields. Null when the
    // path cannot be formed: a name over B_FILE_NAME_LENGTH or a path over B_PATH_NAME_LENGTH,
    // or a directory that is unsafe (a link, not a directory, open to other users' changes).
    char* GetPrefsPathName(bool persistent);

    // The file halves of Save, Use and Load, used when no server answers and by the server
    // itself; they expect the transfer fields. loadFiles reads the stored record into *source.
    status_t saveFiles();
    status_t useFiles();
    // The same with the files named by this record's transfer fields and content written (the
    // server's way: it keeps the record it received without a copy).
    status_t saveFiles(const BMessage& content);
    status_t useFiles(const BMessage& content);
    status_t loadFiles(BMessage* source);
    // As loadFiles, for the server: the stored record's flattened bytes after room bytes of the
    // caller's, checked whole (header and checksum; a reader still parses the fields).
    // reserve(context, bytes) is asked for the bytes before they are read: B_NO_MEMORY when it
    // refuses them (a plain function: the header needs no function wrapper type).
    status_t loadFlattened(std::vector<char>* data, size_t room,
                           bool (*reserve)(void* context, size_t bytes), void* context);
    // Step 4 of Load: source's items into the record; B_OK or B_ERROR.
    status_t mergeFrom(const BMessage& source);

private:
    status_t preparePath(bool persistent);
    // Sends the record to the server (a second time on a fresh connection when the first was
    // lost before a reply) and takes its reply; *answered false when none came.
    status_t exchange(BMessage* reply, bigtime_t deliveryTimeout, bigtime_t replyTimeout,
                      bool* answered);
    // Save and Use: the record to the server under code, else through viaFiles.
    status_t store(uint32 code, status_t (Preference::*viaFiles)());
};
