#include "app/window_keys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>

namespace {

void Bind(const QKeySequence& AKeys, QWidget* AScope, Qt::ShortcutContext AContext,
          std::function<void()> AAction) {
  auto* shortcut = new QShortcut(AKeys, AScope);
  shortcut->setContext(AContext);
  QObject::connect(shortcut, &QShortcut::activated, AScope, [AAction = std::move(AAction)] {
    if (AAction) AAction();
  });
}

}  // namespace

void BindWindowKeys(QWidget* AWindow, QTabWidget* APages, QTableWidget* AList,
                    const TWindowKeyActions& AActions) {
  Bind(QKeySequence::Delete, AList, Qt::WidgetShortcut, AActions.Delete);
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    Bind(QKeySequence(key), AList, Qt::WidgetShortcut, AActions.Open);
  }
  Bind(QKeySequence::Paste, AList, Qt::WidgetShortcut, AActions.Paste);
  Bind(QKeySequence::New, AWindow, Qt::WindowShortcut, AActions.AddNew);
  const auto step = [APages](int ADelta) {
    const int count = APages->count();
    APages->setCurrentIndex((APages->currentIndex() + ADelta + count) % count);
  };
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::NextChild), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}) {
    Bind(keys, AWindow, Qt::WindowShortcut, [step] { step(1); });
  }
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::PreviousChild), QKeySequence(Qt::CTRL | Qt::Key_PageUp)}) {
    Bind(keys, AWindow, Qt::WindowShortcut, [step] { step(-1); });
  }
}
