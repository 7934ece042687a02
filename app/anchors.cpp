/*
 * Places each registered control from its recorded base rectangle. The constructor filters the
 * client's events. Add records the control's current geometry and edge shares. Every resize of the
 * client runs Apply, which moves each edge by its share of Growth.
 */
#include "app/anchors.h"

#include <cmath>

#include <QEvent>
#include <QWidget>

TAnchors::TAnchors(QWidget* AClient, QSize ABaseSize)
    : QObject(AClient), FClient(AClient), FBaseSize(ABaseSize) {
  AClient->installEventFilter(this);
}

void TAnchors::Add(QWidget* AControl, TEdgeShares AShares) {
  FAnchors.push_back({AControl, AControl->geometry(), AShares});
}

QSize TAnchors::Growth() const {
  return (FClient->size() - FBaseSize).expandedTo(QSize(0, 0));
}

void TAnchors::Apply() {
  const QSize growth = Growth();
  // Edges move by rounded shares of the growth. For example, take base left 500, width 72 and 120
  // pixels of growth. Shares 1 and 1 give left 620 and right 692, so the control moves. Shares 0
  // and 1 give left 500 and right 692, so it widens to 192.
  const auto move = [](int AEdge, double AShare, int AGrowth) {
    return AEdge + static_cast<int>(std::lround(AShare * AGrowth));
  };
  for (const TAnchor& anchor : FAnchors) {
    // A control destroyed since Add leaves a null QPointer and is skipped.
    if (anchor.Control.isNull()) continue;
    const QRect& base = anchor.Base;
    const int left = move(base.left(), anchor.Shares.Left, growth.width());
    const int top = move(base.top(), anchor.Shares.Top, growth.height());
    const int right = move(base.left() + base.width(), anchor.Shares.Right, growth.width());
    const int bottom = move(base.top() + base.height(), anchor.Shares.Bottom, growth.height());
    anchor.Control->setGeometry(left, top, right - left, bottom - top);
  }
}

bool TAnchors::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FClient && AEvent->type() == QEvent::Resize) Apply();
  return QObject::eventFilter(AWatched, AEvent);
}
