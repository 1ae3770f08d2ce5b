// The preference server's work, apart from its program: the request handler and the receiver's
// limits, so that tests and fuzz targets serve requests exactly as the program does.
#pragma once

#include <vector>

#include "platform/app/Message.h"
#include "platform/app/MessageReceiver.h"

namespace kuv::prefserver {

// Answers one request: a 'save', 'use ' or 'load' record with its transfer fields. reply and
// flat are null when no answer is wanted; a load's answer is the stored record's flattened
// bytes (see MessageReceiver::FrameHandler). Safe to call on several threads at once.
void HandleRequest(const BMessage& message, BMessage* reply,
                   kuv::platform::MessageReceiver::FlatReply* flat);

// The limits the server runs with.
kuv::platform::MessageReceiver::Limits ServerLimits();

} // namespace kuv::prefserver
