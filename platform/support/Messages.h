// Where the fixed lines that the library, the platform layer and the tools print go.
//
// By default the library's lines go to standard output and the platform's to standard error,
// exactly as they are written, each flushed at once so that lines of both streams appear in the
// order they were produced, also when the streams are pipes or files. A program routes them to a
// function of its own with SetMessageSink, or drops them with SetMessagesSilenced. A program that
// cannot be changed sets the environment variable KUV_MESSAGES, read at the first message:
// "stdout" (every line on standard output), "stderr" (every line on standard error) or "off"
// (nothing printed); an empty value keeps the default, and any other value keeps it with one
// line on standard error naming the accepted values. A sink or silence set by the program
// takes precedence over the variable.
#pragma once

#include "Export.h"

namespace kuv {

// The stream a message goes to by default: the library's fixed lines to standard output, the
// platform layer's and the tools' lines to standard error.
enum class MessageStream { out, err };

// Receives one message: the text exactly as it would be printed (most end in a newline, a few
// do not), the stream it would go to, and the context given to SetMessageSink. Called on the
// thread that produced the message, one message at a time. A message the sink itself causes
// goes to the default stream, not back to the sink; the sink must not set or clear the sink.
using MessageSink = void (*)(MessageStream stream, const char* text, void* context);

// Routes every later message to sink; nullptr restores the default streams. Thread-safe.
KUV_EXPORT void SetMessageSink(MessageSink sink, void* context = nullptr);

// Drops every later message (true) or lets them through again (false). Thread-safe.
KUV_EXPORT void SetMessagesSilenced(bool silenced);

namespace detail {
// Formats and routes one of the library's lines (default: standard output).
[[gnu::format(printf, 1, 2)]] void Print(const char* format, ...);
// Formats and routes one of the platform's or a tool's lines (default: standard error).
[[gnu::format(printf, 1, 2)]] void PrintError(const char* format, ...);
} // namespace detail

} // namespace kuv
