// The lock ladder: every lock of the platform layer and the library, in the order a thread may
// take them. A thread that holds a lock of one rung may wait only for locks of later rungs (and
// for locks it already holds: BLocker is recursive). Two locks of one rung are taken in an order
// of their own, given with the rung.
//
//  rank  lock                                  guards                               taken by
//  ----  ------------------------------------  -----------------------------------
//  ------------------------
//   10   the application's lock (BLooper of    the application's handler state      its thread
//   while it
//        be_app)                                                                    handles a
//        message
//   20   a window's lock (BLooper of a         the window's handler state; in a     the window's
//   thread while
//        BWindow); several windows: none is    DirectDisplay also the two stretches it handles a
//        message; a held while another is waited for      of a cycle that touch the base map
//        DirectDisplay's timer
//                                              and the screen (see below)           thread; client
//                                              threads
//   30   a DirectDisplay's scene lock          components, basemap, backdrop, the   the timer
//   thread (each
//                                              regions, current, the mode switch    cycle), client
//                                              threads count (add/remove, backdrop,
//                                                                                   mode)
//   40   the DisplayComponents' locks, in      each component's own state           the timer
//   thread, all at
//        the display's list order                                                   once for
//        AddToRegion and
//                                                                                   Draw; client
//                                                                                   threads
//   50   the screen server lock (a mutex)      the windows, their z-order, frames,  every window
//   operation,
//                                              visible pieces, the desktop colour   for its whole
//                                              length, its
//                                                                                   notifications
//                                                                                   included
//   60   a DirectPixelContext's own lock       its description (memory, geometry,   the connection
//   thread
//        (its BLocker base)                    clip list, pixel_valid), fake full
//        (DirectConnected); the
//                                              screen and its saved geometry        thread drawing
//                                              on it
//   70   the frame buffer lock (FrameBuffer)   the pixels of the screen             around each
//   access to the
//                                                                                   pixels: the
//                                                                                   server's
//                                                                                   painting,
//                                                                                   screenshots,
//                                                                                   the presenter,
//                                                                                   direct drawing
//  100   leaf locks: a message queue's lock,   each its own few fields              any thread, for
//  a few
//        and the mutexes of the frame                                               instructions;
//        nothing else buffer's change record, a window's                                         is
//        taken while one is held published state, a connection's hand-over, the thread table, the
//        message sink, messaging's sockets
//
// What follows from it:
// - A window's thread never locks the application; it posts to it.
// - DirectConnected runs while the server holds its lock (50) and waits for it: it takes nothing
//   before rung 60, so it locks no window, no scene and no component, and calls no window
//   operation (those are refused with a line on standard error instead of deadlocking).
// - The frame buffer lock is held only around one access to the pixels; nothing is waited for
//   under it but the leaf record of changes.
// - The display's timer thread (DirectDisplay::Cycle, steps in DirectDisplay.h) takes the window
//   lock and then the scene lock around the base-map check and around the copy to the screen,
//   and the scene lock and then every component's lock around the areas and the drawing; it
//   never holds the window lock and a component's lock together, and never waits for the window
//   lock while it holds the scene lock. Against the cycle alone a client could take a component's
//   lock and the window lock in either order; but the window's own thread moves components under
//   the window lock, so clients too take the window lock first. A client holding a component's
//   lock does not call what takes the scene lock (addDisplayComponent, removeDisplayComponent,
//   setBackdropMap, SetOverlayScreen, finalUndraw).
// - A DisplayComponent's Advance() runs under the scene lock and without its own lock; its
//   AddToRegion() and Draw() run under the scene lock and every component's lock.
//
// Checking. The fields each lock guards carry the annotations of ThreadAnnotations.h, which
// clang checks at build time (-Wthread-safety). Debug builds (KUV_CHECK_LOCK_ORDER) also check
// the ranks of BLockers as they are taken: taking a ranked BLocker while holding one of a later
// rung prints both names and aborts at once. Unranked locks are not checked.
#pragma once

#include "platform/support/Export.h"
#include "platform/support/SupportDefs.h"

class BLocker;

namespace kuv {
namespace platform {

// The rungs above, for SetLockRank.
enum LockRank : int32 {
    kLockUnranked = 0,
    kLockApplication = 10,
    kLockWindow = 20,
    kLockDisplayScene = 30,
    kLockDisplayComponent = 40,
    kLockScreenServer = 50,
    kLockDirectSurface = 60,
    kLockFrameBuffer = 70,
    kLockLeaf = 100,
};

// Gives locker its rung; set it once, before the lock is first taken.
KUV_EXPORT void SetLockRank(BLocker& locker, LockRank rank);
// The rung of locker (kLockUnranked unless set).
KUV_EXPORT LockRank GetLockRank(const BLocker& locker);
// Whether this build checks the order as locks are taken.
KUV_EXPORT bool LockOrderChecked();

} // namespace platform
} // namespace kuv
