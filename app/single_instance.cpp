/*
 * Lets a later start of the program pass its command-line texts to the window that is already
 * running, over a bus. Serve registers a TObject at ObjectPath and then claims ServiceName.
 * HandOver, run in the later start, checks that the name has an owner and calls AddLinks with the
 * texts. TObject passes each well-formed AddLinks call to the callback given to Serve and answers
 * it. FObject is set only when both registrations succeed, and the destructor undoes them.
 */
#include "app/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace {

const char* const Interface = "org.brisling.Quillet";

}  // namespace

// Answers AddLinks(as) on the object path; everything else is left to the bus library.
class TSingleInstance::TObject : public QDBusVirtualObject {
 public:
  explicit TObject(std::function<void(const QStringList&)> AOnTexts)
      : FOnTexts(std::move(AOnTexts)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.brisling.Quillet\"><method name=\"AddLinks\">"
        "<arg name=\"texts\" type=\"as\" direction=\"in\"/></method></interface>");
  }

  bool handleMessage(const QDBusMessage& AMessage, const QDBusConnection& ABus) override {
    // Calls with any other interface, member or argument signature are declined by returning
    // false, so the bus library answers them itself.
    if (AMessage.interface() != QLatin1String(Interface) ||
        AMessage.member() != QLatin1String("AddLinks") || AMessage.signature() != "as") {
      return false;
    }
    const QStringList texts = AMessage.arguments().value(0).toStringList();
    if (FOnTexts) FOnTexts(texts);
    // This empty reply is what HandOver's blocking call waits for; it turns that call's result
    // into a ReplyMessage.
    ABus.send(AMessage.createReply());
    return true;
  }

 private:
  std::function<void(const QStringList&)> FOnTexts;
};

TSingleInstance::TSingleInstance(QDBusConnection ABus) : FBus(std::move(ABus)) {}

TSingleInstance::~TSingleInstance() {
  if (FObject != nullptr) {
    FBus.unregisterObject(QLatin1String(ObjectPath));
    FBus.unregisterService(QLatin1String(ServiceName));
    delete FObject;
  }
}

bool TSingleInstance::HandOver(const QStringList& ATexts) {
  if (!FBus.isConnected() || FBus.interface() == nullptr) return false;
  // When no one owns the name there is no window to take the texts.
  if (!FBus.interface()->isServiceRegistered(QLatin1String(ServiceName)).value()) return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QLatin1String(ServiceName), QLatin1String(ObjectPath),
                                     QLatin1String(Interface), QStringLiteral("AddLinks"));
  call << ATexts;
  // BlockWithGui keeps events flowing while it waits. An error reply, or no answer within 10000
  // ms, gives false.
  const QDBusMessage reply = FBus.call(call, QDBus::BlockWithGui, 10000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool TSingleInstance::Serve(std::function<void(const QStringList& ATexts)> AOnTexts) {
  if (FObject != nullptr || !FBus.isConnected()) return false;
  auto* object = new TObject(std::move(AOnTexts));
  if (!FBus.registerVirtualObject(QLatin1String(ObjectPath), object)) {
    delete object;
    return false;
  }
  // The object is registered before the name, so once the name is visible AddLinks can already be
  // reached. If the name is taken, the object is withdrawn again and deleted.
  if (!FBus.registerService(QLatin1String(ServiceName))) {
    FBus.unregisterObject(QLatin1String(ObjectPath));
    delete object;
    return false;
  }
  FObject = object;
  return true;
}
