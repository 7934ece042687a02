// One window per desktop session: the first `quillet` owns the session-bus name
// org.brisling.Quillet and serves AddLinks(as) on it; a later `quillet URL...` (a link the
// desktop hands over, say) gives its links to that window, which adds them as jobs and comes
// to the front, and ends. Two windows would each write the job list at exit, the last one
// dropping the other's jobs. Without a session bus every start opens its own window.
//
// Main thread only.
#pragma once

#include <functional>

#include <QDBusConnection>
#include <QStringList>

class TSingleInstance {
 public:
  static constexpr const char* ServiceName = "org.brisling.Quillet";
  static constexpr const char* ObjectPath = "/org/brisling/Quillet";

  // ABus is the bus to use (the session bus in the program; tests use a private one).
  explicit TSingleInstance(QDBusConnection ABus = QDBusConnection::sessionBus());
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when a running window took the texts (each an argument of the command line); the
  // caller then ends. Serves the event loop while it waits for the answer.
  bool HandOver(const QStringList& ATexts);
  // Takes the name and serves it: AOnTexts gets the texts another start hands over. False
  // when the bus or the name cannot be had (the program runs on without it).
  bool Serve(std::function<void(const QStringList& ATexts)> AOnTexts);

 private:
  class TObject;
  QDBusConnection FBus;
  TObject* FObject = nullptr;
};
