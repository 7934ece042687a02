/*
 * Builds a freedesktop Notify call for a finished download and hands it to FCall. FCall is either
 * the session-bus function from SessionBusCall or one the caller supplies. DownloadEnded picks the
 * summary, urgency and category from the status. The bus function checks on every call that the
 * bus is connected and the service is registered or activatable, then sends without waiting for a
 * reply.
 */
#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

const char* const Service = "org.freedesktop.Notifications";
const char* const Path = "/org/freedesktop/Notifications";
const char* const Interface = "org.freedesktop.Notifications";

}  // namespace

TDesktopNotifier::TDesktopNotifier(TBusCall ACall) : FCall(std::move(ACall)) {}

void TDesktopNotifier::DownloadEnded(TclProcessStatus AStatus, const QString& AFileName,
                                     const QString& ADetail) {
  QString summary;
  // In the freedesktop notification spec, urgency 0 is low, 1 normal and 2 critical.
  unsigned char urgency = 1;  // normal
  switch (AStatus) {
    case psSuccess:
      summary = QStringLiteral("Done");
      break;
    case psErrors:
      summary = QStringLiteral("Done with warnings");
      break;
    case psFailed:
      summary = QStringLiteral("Failed");
      urgency = 2;  // critical: stays until the user has seen it
      break;
    // Any other status, such as a stopped or unfinished job, sends nothing, and no bus call is
    // made.
    default:
      return;
  }
  if (!FCall) return;
  // The body is escaped because notification servers may read markup in it. A success never
  // carries the detail.
  QString body = AFileName.toHtmlEscaped();
  if (AStatus != psSuccess && !ADetail.isEmpty())
    body += QLatin1Char('\n') + ADetail.toHtmlEscaped();
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quillet"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
  hints.insert(QStringLiteral("category"), AStatus == psFailed
                                               ? QStringLiteral("transfer.error")
                                               : QStringLiteral("transfer.complete"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  FCall(QStringLiteral("Notify"),
        {QStringLiteral("Quillet"), QVariant::fromValue(0u), QStringLiteral("quillet"), summary,
         body, QStringList(), hints, QVariant::fromValue(-1)});
}

TDesktopNotifier::TBusCall TDesktopNotifier::SessionBusCall() {
  return [](const QString& AMethod, const QVariantList& AArgs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    const QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr) return;
    // A service the bus starts on demand counts as running.
    if (!names->isServiceRegistered(QLatin1String(Service)).value() &&
        !names->activatableServiceNames().value().contains(QLatin1String(Service))) {
      return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Service), QLatin1String(Path),
                                                       QLatin1String(Interface), AMethod);
    call.setArguments(AArgs);
    // NoBlock sends and returns at once; no reply or error is read.
    bus.call(call, QDBus::NoBlock);
  };
}
