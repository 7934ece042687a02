// Tells the desktop when a download has ended: a freedesktop notification ("Done", "Done with
// warnings" or "Failed", with the file's name) sent over the session bus. Where no
// notification service runs (or no session bus at all) nothing is sent and nothing is shown.
//
// The bus is reached through one function, so tests hand in a fake that records the calls
// instead of a daemon. Main thread only.
#pragma once

#include <functional>

#include <QString>
#include <QVariantList>

#include "engine/foundation/process_status.h"

class TDesktopNotifier {
 public:
  // Calls AMethod of the notification service (org.freedesktop.Notifications at
  // /org/freedesktop/Notifications) with AArgs, without waiting for the answer.
  using TBusCall = std::function<void(const QString& AMethod, const QVariantList& AArgs)>;

  explicit TDesktopNotifier(TBusCall ACall = SessionBusCall());

  // Sends the notification for a download that ended with AStatus; a stopped (or not yet
  // ended) download sends nothing. ADetail is a further line for a failure (the last error).
  void DownloadEnded(TclProcessStatus AStatus, const QString& AFileName, const QString& ADetail);

  // The real bus: the session bus's notification service when it is registered, else a call
  // that does nothing.
  static TBusCall SessionBusCall();

 private:
  TBusCall FCall;
};
