/*
 * Binds the window's keyboard shortcuts to the actions in TWindowKeyActions, and makes the page
 * keys wrap around the tabs. Delete, Enter/Return and Paste are widget shortcuts, so they act only
 * while the job list has focus. New and the next and previous page keys are window shortcuts and
 * act anywhere in the window. Each shortcut, and the Ctrl+Tab filter, is parented to its widget,
 * so it is deleted along with that widget.
 */
#include "app/window_keys.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>

namespace {

void Bind(const QKeySequence& AKeys, QWidget* AScope, Qt::ShortcutContext AContext,
          std::function<void()> AAction) {
  auto* shortcut = new QShortcut(AKeys, AScope);
  shortcut->setContext(AContext);
  // An empty action still gets its shortcut, but activating it does nothing because the callback
  // is checked each time.
  QObject::connect(shortcut, &QShortcut::activated, AScope, [AAction = std::move(AAction)] {
    if (AAction) AAction();
  });
}

// Ctrl+Tab keys that reach the list (no shortcut took them) switch pages instead of moving
// the list's current cell.
class TPageTabFilter : public QObject {
 public:
  TPageTabFilter(std::function<void(int)> AStep, QObject* AParent)
      : QObject(AParent), FStep(std::move(AStep)) {}

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(AEvent);
      const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
      if (tab && key->modifiers().testFlag(Qt::ControlModifier)) {
        // Ctrl+Shift+Tab can arrive either as Backtab or as Tab with Shift held; both count as a
        // step back.
        const bool back =
            key->key() == Qt::Key_Backtab || key->modifiers().testFlag(Qt::ShiftModifier);
        FStep(back ? -1 : 1);
        // Returning true consumes the key, so the table does not also move its current cell.
        return true;
      }
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  std::function<void(int)> FStep;
};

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
    // Adding count before taking the remainder keeps the index from going negative: with 3 pages,
    // stepping back from page 0 gives (0 - 1 + 3) % 3 = 2.
    APages->setCurrentIndex((APages->currentIndex() + ADelta + count) % count);
  };
  // The platform's NextChild keys and Ctrl+PageDown are both bound, so either convention switches
  // pages.
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::NextChild), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}) {
    Bind(keys, AWindow, Qt::WindowShortcut, [step] { step(1); });
  }
  for (const QKeySequence& keys :
       {QKeySequence(QKeySequence::PreviousChild), QKeySequence(Qt::CTRL | Qt::Key_PageUp)}) {
    Bind(keys, AWindow, Qt::WindowShortcut, [step] { step(-1); });
  }
  AList->installEventFilter(new TPageTabFilter(step, AList));
}
