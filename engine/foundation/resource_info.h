// What a server said about one remote resource. The request thread fills it through the
// setters; everyone else reads it.
//
// Threads: no locks; the owner decides which thread writes and which reads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/date_time.h"

class TclResourceInfo {
 public:
  // Size 0, empty texts, both flags false, status 0, Date the current local time.
  TclResourceInfo();
  TclResourceInfo(const TclResourceInfo&) = delete;
  TclResourceInfo& operator=(const TclResourceInfo&) = delete;
  virtual ~TclResourceInfo() = default;

  // Copies every field; the random-access flag through the source's AllowsRandomAccess, so
  // a source of size 0 gives a copy without it. A null source resets every field, Date to 0
  // (1899-12-30) rather than the current time.
  virtual void Assign(const TclResourceInfo* Source);

  std::int64_t Size() const { return FSize; }        // 0 when unknown
  const std::string& Name() const { return FName; }  // the path taken from the URL
  TDateTime Date() const { return FDate; }           // modification time, local
  const std::string& ContentType() const { return FContentType; }
  int StatusCode() const { return FStatusCode; }  // HTTP status, 0 when none
  // True only when the server accepts partial requests and the size is known (above 0).
  bool AllowsRandomAccess() const { return FSize > 0 && FAllowsRandomAccess; }
  const std::string& ContentDisposition() const { return FContentDisposition; }
  bool Compressed() const { return FCompressed; }  // the body comes gzip-compressed
  // The validators that tell one version of the resource from another: the ETag as the
  // server sent it (quotes and a weak "W/" included), and the modification time as the
  // server wrote it (the Last-Modified text; for FTP the listed time). Empty when not sent.
  const std::string& ETag() const { return FETag; }
  const std::string& LastModified() const { return FLastModified; }

  // Each stores its argument unchanged.
  void SetSize(std::int64_t Value) { FSize = Value; }
  void SetName(const std::string& Value) { FName = Value; }
  void SetDate(TDateTime Value) { FDate = Value; }
  void SetContentType(const std::string& Value) { FContentType = Value; }
  void SetStatusCode(int Value) { FStatusCode = Value; }
  void SetAllowsRandomAccess(bool Value) { FAllowsRandomAccess = Value; }
  void SetContentDisposition(const std::string& Value) { FContentDisposition = Value; }
  void SetCompressed(bool Value) { FCompressed = Value; }
  void SetETag(const std::string& Value) { FETag = Value; }
  void SetLastModified(const std::string& Value) { FLastModified = Value; }

 private:
  std::int64_t FSize = 0;
  std::string FName;
  TDateTime FDate = 0;
  std::string FContentType;
  int FStatusCode = 0;
  bool FAllowsRandomAccess = false;
  std::string FContentDisposition;
  bool FCompressed = false;
  std::string FETag;
  std::string FLastModified;
};
