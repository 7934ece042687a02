#include "app/message_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include "platform/messages/message_queue.h"

TEngineMessagePump::TEngineMessagePump(QObject* AParent)
    : QObject(AParent),
      FNotifier(new QSocketNotifier(GetMessageWakeFd(), QSocketNotifier::Read, this)) {
  connect(FNotifier, &QSocketNotifier::activated, this, [] { ServeMessages(); });
}

bool TEngineMessagePump::ServeMessages() {
  // Each pass serves what was queued when it began. Passes repeat for one short slice, then
  // Qt's own events (input, paints, timers) get their turn; the descriptor stays readable
  // while messages wait, so serving resumes right after them even while worker threads keep
  // sending.
  QElapsedTimer slice;
  slice.start();
  bool any = false;
  while (ProcessQueuedMessages()) {
    any = true;
    if (slice.elapsed() >= SliceMs) break;
  }
  return any;
}

void TEngineMessagePump::ServeUntil(const std::function<bool()>& ADone) {
  while (!ADone()) {
    if (ServeMessages()) continue;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!ADone()) WaitMessage(20);
  }
}
