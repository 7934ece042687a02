// Per-thread message queues: the stand-in for hidden windows and their messages.
//
// A thread that creates a message window owns a queue. SendMessage from another thread queues
// the message and blocks until the owning thread has run the window's handler; from the
// owning thread it calls the handler directly. PostMessage queues and returns. The owning
// thread serves its queue in its own loop (ProcessMessages, WaitMessage), in
// WaitServingMessages (which runs sent messages while it waits for objects), or, in a Qt
// program, when the queue's wake-up descriptor becomes readable.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>

#include "platform/kernel/sync.h"
#include "platform/kernel/system_thread.h"

using HWND = std::uintptr_t;  // 0 is "no window"
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT = std::uint32_t;

// A window procedure: runs on the thread that allocated the window.
using TWindowProc = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

// Creates a message-only window owned by the calling thread. Never returns 0.
HWND AllocateMessageWindow(TWindowProc proc);
// Destroys a window; messages queued for it are dropped, and senders waiting on them return 0.
// Must run on the owning thread.
void DestroyMessageWindow(HWND window);
bool IsMessageWindow(HWND window);
TThreadId GetWindowThreadId(HWND window);

// Runs the handler on the window's thread and returns its result (0 for an unknown window).
// A thread blocked here still serves messages sent to its own queue.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message and returns at once; false for an unknown window.
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Runs every sent message queued for the calling thread; true when it ran any.
bool ProcessSentMessages();
// Runs every message (sent and posted) queued for the calling thread; true when it ran any.
bool ProcessMessages();
// Runs at most as many messages as were queued for the calling thread when the call began
// (sent ones first), so threads that keep sending cannot hold the caller here; true when it
// ran any. The wake-up descriptor stays readable while messages remain. For event loops of
// other toolkits, which call it on every wake-up.
bool ProcessQueuedMessages();
// True when the calling thread's queue holds any message.
bool HasMessages();
// Blocks until the calling thread's queue holds a message or the time-out passes; true when
// a message is waiting.
bool WaitMessage(DWORD timeoutMs);

// Waits for the first of the objects like WaitForMultipleObjects, running the messages sent
// to the calling thread while it waits. Returns WAIT_OBJECT_0 + index or WAIT_TIMEOUT.
DWORD WaitServingMessages(std::span<TWaitable* const> objects, DWORD timeoutMs);
DWORD WaitServingMessages(std::initializer_list<TWaitable*> objects, DWORD timeoutMs);

// A descriptor that becomes readable whenever a message is queued for the calling thread
// (an eventfd; reading it is done by ProcessMessages). For event loops of other toolkits.
int GetMessageWakeFd();
