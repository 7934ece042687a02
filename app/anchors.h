// Growing a fixed layout with its window: each control keeps the place it was given at the
// layout's base size, and each of its four edges moves by a share of how much the window has
// grown beyond that size (0 keeps the edge where it was, 1 moves it by the whole growth, 0.5
// by half, so two controls can share the new room). A control anchored left and right thus
// widens with the window; one anchored right moves along with it.
//
// Main thread only. The anchors watch one widget (the window's client) and re-place their
// controls whenever it is resized.
#pragma once

#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

struct TEdgeShares {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
};

class TAnchors : public QObject {
 public:
  // AClient is the widget whose growth beyond ABaseSize the controls follow.
  TAnchors(QWidget* AClient, QSize ABaseSize);

  // Takes the control's present geometry as its place at the base size.
  void Add(QWidget* AControl, TEdgeShares AShares);
  // How far the client is beyond the base size (never negative).
  QSize Growth() const;
  // Places every control for the client's present size.
  void Apply();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  struct TAnchor {
    QPointer<QWidget> Control;
    QRect Base;
    TEdgeShares Shares;
  };
  QWidget* FClient;
  QSize FBaseSize;
  std::vector<TAnchor> FAnchors;
};
