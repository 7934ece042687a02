// A drop-down-list combo box (a choice of items, no typed text) that also reports when its
// list closes, whether or not the choice changed.
#pragma once

#include <functional>

#include <QComboBox>

class TDownLoadComboBox : public QComboBox {
 public:
  explicit TDownLoadComboBox(QWidget* AParent = nullptr);

  // Raised after the drop-down list has closed.
  std::function<void(TDownLoadComboBox* Sender)> OnCloseUp;

  void hidePopup() override;

 protected:
  virtual void DoCloseUp();
};
