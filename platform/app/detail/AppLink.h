// The transport under BMessenger, BRoster and kuv::platform::MessageReceiver; not for applications.
//
// Each program that receives messages listens on a Unix-domain socket named after its signature
// in a per-user directory of mode 0700: $XDG_RUNTIME_DIR/KuvPixel, else
// ${TMPDIR:-/tmp}/KuvPixel-<uid>. A frame is a little-endian uint32 payload length, a uint32 of
// flags and a flattened BMessage.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/app/Message.h"
#include "platform/support/SupportDefs.h"

namespace app_link {

// Longest signature, in bytes.
constexpr size_t kMaxSignatureLength = 255;
constexpr size_t kFrameHeaderSize = 8;
// Frame flags.
constexpr uint32 kWantsReply = 1;
constexpr uint32 kIsReply = 2;
constexpr uint32 kKnownFlags = kWantsReply | kIsReply;

// A MIME type "type/subtype" of the characters that may appear in one, at most 255 bytes.
bool ValidSignature(const char* signature);

// The socket path for signature; with create, the per-user directory is made when missing.
// The directory is refused (B_PERMISSION_DENIED) unless it is a real directory of this user
// that no one else can enter. B_BAD_VALUE for an invalid signature, B_NAME_TOO_LONG when the
// path does not fit a socket address.
status_t SocketPath(const char* signature, bool create, std::string* path);

// Connects to the program with signature, waiting at most timeout for a busy listener. The
// peer must run as this user. *fd is non-blocking and close-on-exec; *peer (may be null) is
// its process id. B_BAD_PORT_ID when nothing listens, B_TIMED_OUT.
status_t Connect(const char* signature, bigtime_t timeout, int* fd, pid_t* peer);

// True when a process holds the signature (its lock is taken), without waking it.
bool Claimed(const char* signature);

// The process at the other end of a connected socket and its user.
status_t PeerCredentials(int fd, pid_t* pid, uid_t* uid);

// The absolute time for a time-out from now (B_INFINITE_TIMEOUT stays infinite).
bigtime_t Deadline(bigtime_t timeout);

// The frame of a message: header and flattened message. B_BAD_VALUE when it is too large.
status_t MakeFrame(const BMessage& message, uint32 flags, std::vector<char>* frame);

// Sends one frame before the deadline. B_BAD_PORT_ID when the peer has gone, B_TIMED_OUT.
status_t WriteFrame(int fd, const std::vector<char>& frame, bigtime_t deadline);
status_t WriteFrame(int fd, const BMessage& message, uint32 flags, bigtime_t deadline);

// Receives one frame before the deadline. B_BAD_PORT_ID when the peer has gone (also in the
// middle of a frame), B_TIMED_OUT, B_BAD_DATA for a malformed frame.
status_t ReadFrame(int fd, BMessage* message, uint32* flags, bigtime_t deadline);

// Parses a frame header: the payload length, or B_BAD_DATA when it is not acceptable.
status_t ParseFrameHeader(const char* header, size_t* length, uint32* flags);

// The length of the flattened message at the start of data when its header and checksum hold
// (its fields are not parsed: a reader still checks them), or 0. Defined with the flattened form.
size_t FlattenedLength(const char* data, size_t size);

// Fills a frame header for a payload.
void MakeFrameHeader(char* header, size_t length, uint32 flags);

} // namespace app_link
