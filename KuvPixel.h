// KuvPixel: software pixel rendering into raw pixel memory. This header includes the public API
// but for parts that need more than the C++ library: the SDL 1.2 and SDL2 surface contexts, which
// need SDL 1.2's or SDL2's headers (<KuvPixelSDL.h>, <KuvPixelSDL2.h>), and the receiving side of
// application messaging, which servers include themselves (<kuv/platform/app/MessageReceiver.h>).
//
// How the headers include each other: by quoted paths relative to their own folder
// ("../support/Errors.h", "Rgba.h"), never through the include path, so that a program's own
// util/ or platform/ folder can neither hide one of ours nor be taken for it. Installed (and in
// the build tree's include/), the include path holds only the KuvPixel*.h headers, each
// forwarding to its copy in kuv/, and the folder kuv/ with every other header; a new top-level
// KuvPixel*.h or a header in one of the folders is installed so without further rules.
#pragma once

#include "KuvPixelVersion.h"

// Platform layer
#include "platform/app/Application.h"
#include "platform/app/Looper.h"
#include "platform/app/MessageQueue.h"
#include "platform/game/DirectWindow.h"
#include "platform/interface/Bitmap.h"
#include "platform/interface/GraphicsDefs.h"
#include "platform/interface/Point.h"
#include "platform/interface/Rect.h"
#include "platform/interface/Screen.h"
#include "platform/interface/Window.h"
#include "platform/kernel/OS.h"
#include "platform/server/FrameBuffer.h"
#include "platform/server/ScreenServer.h"
#include "platform/support/Errors.h"
#include "platform/support/Locker.h"
#include "platform/support/Messages.h"
#include "platform/support/SupportDefs.h"

// Geometry
#include "util/FitRectOnScreen.h"
#include "util/Point.h"

// Surfaces, primitives, copies, ramps
#include "pixel/BBitmapWrapperPixelContext.h"
#include "pixel/Bitmap.h"
#include "pixel/ColorContinuum.h"
#include "pixel/PhongColorSetup.h"
#include "pixel/PixelContext.h"
// Saving a surface as PNG and reading one: WritePNG, ReadPNG.
#include "pixel/PngFile.h"
#include "pixel/Rgba.h"

// Span trees and regions
#include "pixel/LNode.h"
#include "pixel/LinedRegion.h"

// Display engine
#include "pixel/DirectDisplay.h"
#include "pixel/DirectPixelContext.h"
#include "pixel/DisplayComponent.h"
#include "pixel/Timed.h"

// Media buffers
#include "pixel/BBufferPixelContext.h"
#include "platform/media/Buffer.h"

// Messages, storage, application messaging and the preference store
#include "platform/app/Message.h"
#include "platform/app/Messenger.h"
#include "platform/app/Roster.h"
#include "platform/storage/Directory.h"
#include "platform/storage/File.h"
#include "platform/storage/FindDirectory.h"
#include "platform/storage/Path.h"
#include "platform/storage/StorageDefs.h"
#include "platform/support/DataIO.h"
#include "platform/support/TypeConstants.h"
#include "prefs/Preference.h"
