#include "app/download_combo_box.h"

TDownLoadComboBox::TDownLoadComboBox(QWidget* AParent) : QComboBox(AParent) {
  setEditable(false);
}

void TDownLoadComboBox::hidePopup() {
  QComboBox::hidePopup();
  DoCloseUp();
}

void TDownLoadComboBox::DoCloseUp() {
  if (OnCloseUp) OnCloseUp(this);
}
