#include "engine/foundation/resource_info.h"

TclResourceInfo::TclResourceInfo() : FDate(Now()) {}

void TclResourceInfo::Assign(const TclResourceInfo* Source) {
  if (Source == nullptr) {
    FSize = 0;
    FName.clear();
    FDate = 0;
    FContentType.clear();
    FStatusCode = 0;
    FAllowsRandomAccess = false;
    FContentDisposition.clear();
    FCompressed = false;
    FETag.clear();
    FLastModified.clear();
    return;
  }
  FSize = Source->FSize;
  FName = Source->FName;
  FDate = Source->FDate;
  FContentType = Source->FContentType;
  FStatusCode = Source->FStatusCode;
  FAllowsRandomAccess = Source->AllowsRandomAccess();
  FContentDisposition = Source->FContentDisposition;
  FCompressed = Source->FCompressed;
  FETag = Source->FETag;
  FLastModified = Source->FLastModified;
}
