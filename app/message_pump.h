// Serves the engine's message queue of the thread that creates the pump (the main thread)
// from the Qt event loop: a socket notifier watches the queue's wake-up descriptor, and every
// wake-up runs all messages queued so far. Worker threads' events thus reach the window as
// soon as they are sent, with no polling timer.
#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

class TEngineMessagePump : public QObject {
 public:
  explicit TEngineMessagePump(QObject* AParent = nullptr);

  // How long one wake-up may serve messages before the event loop gets its turn.
  static constexpr int SliceMs = 15;

  // Serves this thread's messages for at most about one slice; true when it ran any.
  static bool ServeMessages();
  // Serves this thread's messages and Qt's events other than input (so the window repaints)
  // until ADone holds.
  static void ServeUntil(const std::function<bool()>& ADone);

 private:
  QSocketNotifier* FNotifier;
};
