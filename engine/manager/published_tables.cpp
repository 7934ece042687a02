/*
 * Builds one fixed property table per engine class. Each table is made with TPublishedClassBuilder
 * and names its parent's table, so a derived class stores its parent's properties before its own.
 * Enumeration and set properties read their value names from the shared name tables defined here.
 * Password entries get an image filter that seals the value when it is written and unseals it when
 * it is read. Component references go through a type-checking setter. PublishedClassOf picks the
 * table that fits a control at run time.
 */
#include "engine/manager/published_tables.h"

#include "engine/foundation/proxy_settings.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/download_item.h"
#include "engine/manager/download_list.h"
#include "engine/manager/multi_downloader.h"
#include "engine/manager/prepared_http_request.h"
#include "engine/wininet/internet_connection.h"
#include "platform/registry/data_protection.h"

namespace {

// A password goes into the image sealed for the current user. When no key can be had the
// password is left out of the image: losing it is better than storing it in clear.
std::string ProtectForImage(const std::string& clearText) {
  // ProtectString reports success. On failure the result is the empty string, whatever
  // ProtectString may have left in sealed.
  std::string sealed;
  return ProtectString(clearText, sealed) ? sealed : std::string();
}

// This is the read half of the filter that ProtectForImage writes; the two are always paired in
// ImageFilter.
std::string UnprotectFromImage(const std::string& stored) {
  return UnprotectString(stored);
}

// The password an item stores: its own, else the one its URL carries.
std::string StoredPassword(TclInternetItem& AItem) {
  // The item's own Password wins. For example, an item with Password "x" stores "x" even when its
  // URL carries another password.
  if (!AItem.Password().empty()) return AItem.Password();
  // UrlPasswordSpan finds whether the URL holds a password at all. A first of npos means it holds
  // none, so the full parse below runs only when there is a password to extract.
  const auto [first, length] = UrlPasswordSpan(AItem.URL());
  if (first == std::string::npos) return std::string();
  // The parser pulls out the password text itself.
  TclUrlParser parser;
  parser.Parse(AItem.URL());
  return parser.Password();
}

// Setters of component references take the named component only when it is of the
// property's class; a missing reference clears the property.
template <class TTarget, class TOwner>
auto ReferenceSetter(void (TOwner::*set)(TTarget*)) {
  // The lambda captures the member pointer. A component of another class makes neither call, so
  // the property keeps its old value rather than being cleared.
  return [set](TOwner& owner, TComponent* value) {
    if (value == nullptr) {
      (owner.*set)(nullptr);
    } else if (auto* target = dynamic_cast<TTarget*>(value)) {
      (owner.*set)(target);
    }
  };
}

}  // namespace

// Names are listed by ordinal, so their order must match the enumeration's declaration order.
// Reordering either one changes which value a stored name reads back as.
const TEnumTypeInfo& TclAuthenticationTypeInfo() {
  static const TEnumTypeInfo info{{"atBasic", "atAutoDetect"}};
  return info;
}

// This follows the same ordinal rule as the authentication names. The FTP proxy table uses these
// names for ProxyType.
const TEnumTypeInfo& TclFtpProxyTypeInfo() {
  static const TEnumTypeInfo info{{"ptNone", "ptUserSite", "ptSite", "ptOpen", "ptUserPass",
                                   "ptTransparent", "ptCustomProxy", "ptAccount"}};
  return info;
}

// The internet item's Priority uses these names, with ppNormal as its stored default.
const TEnumTypeInfo& TclProcessPriorityInfo() {
  static const TEnumTypeInfo info{{"ppLower", "ppNormal", "ppHigher"}};
  return info;
}

// These are member names of the set stored in CertificateFlags, again by ordinal.
const TEnumTypeInfo& TclCertificateVerifyFlagInfo() {
  static const TEnumTypeInfo info{{"cfIgnoreCommonNameInvalid", "cfIgnoreDateInvalid",
                                   "cfIgnoreUnknownAuthority", "cfIgnoreRevocation",
                                   "cfIgnoreWrongUsage"}};
  return info;
}

// The internet item's LastStatus entry and each range's Status compare against these values. A job
// that never ran has psUnknown, ordinal 0.
const TEnumTypeInfo& TclProcessStatusInfo() {
  static const TEnumTypeInfo info{
      {"psUnknown", "psSuccess", "psFailed", "psErrors", "psProcess", "psTerminated"}};
  return info;
}

// The download item's VerifyState uses these names, with vsNone as its default.
const TEnumTypeInfo& TclVerifyStateInfo() {
  static const TEnumTypeInfo info{{"vsNone", "vsVerified", "vsMismatch"}};
  return info;
}

// These are member names of the downloader's GrabOptions set.
const TEnumTypeInfo& TclGrabOptionInfo() {
  static const TEnumTypeInfo info{{"gaGrabAll", "gaGrabImages", "gaGrabData", "gaGrabAudioVideo",
                                   "gaMakeBrowsable", "gaGrabFrames", "gaReplaceExisting"}};
  return info;
}

const TPublishedClass& TclHttpProxySettingsPublishedClass() {
  using T = TclHttpProxySettings;
  // The table is a function-local static, so it is built once on first call and later calls return
  // the same object. ImageFilter sits directly after Password and seals that entry.
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclHttpProxySettings", nullptr)
          .Enumeration("AuthenticationType", &T::AuthenticationType, &T::SetAuthenticationType,
                       TclAuthenticationTypeInfo(), T::DefaultAuthenticationType)
          .String("UserName", &T::UserName, &T::SetUserName)
          .String("Password", &T::Password, &T::SetPassword)
          .ImageFilter(ProtectForImage, UnprotectFromImage)
          .String("Server", &T::Server, &T::SetServer)
          .Integer("Port", &T::Port, &T::SetPort, T::DefaultPort)
          .Build();
  return table;
}

// This mirrors the HTTP proxy table, with ProxyType in place of AuthenticationType and the same
// sealed Password.
const TPublishedClass& TclFtpProxySettingsPublishedClass() {
  using T = TclFtpProxySettings;
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclFtpProxySettings", nullptr)
          .Enumeration("ProxyType", &T::ProxyType, &T::SetProxyType, TclFtpProxyTypeInfo(),
                       T::DefaultProxyType)
          .String("UserName", &T::UserName, &T::SetUserName)
          .String("Password", &T::Password, &T::SetPassword)
          .ImageFilter(ProtectForImage, UnprotectFromImage)
          .String("Server", &T::Server, &T::SetServer)
          .Integer("Port", &T::Port, &T::SetPort, T::DefaultPort)
          .Build();
  return table;
}

// This is the root item table with no parent. Entries go in storing order, and the download-item
// table builds on it.
const TPublishedClass& TclInternetItemPublishedClass() {
  using T = TclInternetItem;
  // The URL getter strips any password, and StoredPassword moves that password into the sealed
  // Password entry. The LastStatus entries pair Finished getters with Restore setters, so reading
  // an image restores a job's result without running it.
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclInternetItem", nullptr)
          .Integer("ThreadCount", &T::ThreadCount, &T::SetThreadCount,
                   TclDownLoadItem::DefaultThreadCount)
          .Boolean("KeepConnection", &T::KeepConnection, &T::SetKeepConnection, false)
          // A password inside the URL is stored sealed in Password, never in the URL record;
          // an older image whose URL still holds one is read as it is.
          .String(
              "URL", [](T& o) { return UrlWithoutPassword(o.URL()); }, &T::SetURL)
          .String("LocalFile", &T::LocalFile, &T::SetLocalFile)
          .String("UserName", &T::UserName, &T::SetUserName)
          .String("Password", StoredPassword, &T::SetPassword)
          .ImageFilter(ProtectForImage, UnprotectFromImage)
          .Integer("Port", &T::Port, &T::SetPort, 0)
          .Enumeration("Priority", &T::Priority, &T::SetPriority, TclProcessPriorityInfo(),
                       ppNormal)
          .Set("CertificateFlags", &T::CertificateFlags, &T::SetCertificateFlags,
               TclCertificateVerifyFlagInfo(), 0)
          .Component("HttpRequest", &T::HttpRequest, ReferenceSetter(&T::SetHttpRequest))
          .Boolean("UseHttpRequest", &T::UseHttpRequest, &T::SetUseHttpRequest, false)
          // The last result of the job (see TclInternetItem::FinishedStatus). All at their
          // defaults for a job that never ran, so such a job's record is what it always was,
          // and a record without them reads as a job that never ran.
          .Enumeration("LastStatus", &T::FinishedStatus, &T::RestoreFinishedStatus,
                       TclProcessStatusInfo(), psUnknown)
          .Int64("FinishedSize", &T::FinishedSize, &T::RestoreFinishedSize, 0)
          .Int64("FinishedTime", &T::FinishedTime, &T::RestoreFinishedTime, 0)
          .String("LastError", &T::FinishedError, &T::RestoreFinishedError)
          .Integer("LastErrorCode", &T::FinishedErrorCode, &T::RestoreFinishedErrorCode, 0)
          .Build();
  return table;
}

// Passing the internet-item table as parent puts every TclInternetItem property ahead of these.
// AllowCompression is the one Boolean here whose default is true.
const TPublishedClass& TclDownLoadItemPublishedClass() {
  using T = TclDownLoadItem;
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclDownLoadItem", &TclInternetItemPublishedClass())
          .Boolean("AllowCompression", &T::AllowCompression, &T::SetAllowCompression, true)
          .Int64("SpeedLimit", &T::SpeedLimit, &T::SetSpeedLimit, 0)
          .String("RequestHeaders", &T::RequestHeaders, &T::SetRequestHeaders)
          .String("Referer", &T::Referer, &T::SetReferer)
          .String("UserDigest", &T::UserDigest, &T::SetUserDigest)
          // The last download's digest check (see TclDownLoadItem::VerifyState), kept like
          // the last result.
          .Enumeration("VerifyState", &T::VerifyState, &T::RestoreVerifyState, TclVerifyStateInfo(),
                       vsNone)
          .String("VerifyText", &T::VerifyText, &T::RestoreVerifyText)
          .String("VerifyDigest", &T::VerifyDigest, &T::RestoreVerifyDigest)
          .String("VerifySource", &T::VerifySource, &T::RestoreVerifySource)
          .Build();
  return table;
}

// The parent is the component table. Object entries store the nested proxy settings and bypass
// list through their own tables rather than as single values. Connection uses the same
// type-checking reference setter as HttpRequest.
const TPublishedClass& TclCustomInternetControlPublishedClass() {
  using T = TclCustomInternetControl;
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclCustomInternetControl", &TComponentPublishedClass())
          .Integer("TryCount", &T::TryCount, &T::SetTryCount, T::DefaultTryCount)
          .Integer("BatchSize", &T::BatchSize, &T::SetBatchSize, T::DefaultBatchSize)
          .Integer("TimeOut", &T::TimeOut, &T::SetTimeOut, T::DefaultTimeOut)
          .Integer("ReconnectAfter", &T::ReconnectAfter, &T::SetReconnectAfter,
                   T::DefaultReconnectAfter)
          .Int64("MinResourceSize", &T::MinResourceSize, &T::SetMinResourceSize, 0)
          .Int64("MaxResourceSize", &T::MaxResourceSize, &T::SetMaxResourceSize, 0)
          .Object("HttpProxySettings", &T::HttpProxySettings, TclHttpProxySettingsPublishedClass())
          .Object("FtpProxySettings", &T::FtpProxySettings, TclFtpProxySettingsPublishedClass())
          .Object("ProxyBypass", &T::ProxyBypass, TStringsPublishedClass())
          .String("InternetAgent", &T::InternetAgent, &T::SetInternetAgent)
          .Char("DefaultChar", &T::DefaultChar, &T::SetDefaultChar, T::DefaultDefaultChar)
          .Boolean("PassiveFTPMode", &T::PassiveFTPMode, &T::SetPassiveFTPMode, false)
          .Component("Connection", &T::Connection, ReferenceSetter(&T::SetConnection))
          .Boolean("DoNotGetResourceInfo", &T::DoNotGetResourceInfo, &T::SetDoNotGetResourceInfo,
                   false)
          .Boolean("UseInternetErrorDialog", &T::UseInternetErrorDialog,
                   &T::SetUseInternetErrorDialog, false)
          .Boolean("SplitRanges", &T::SplitRanges, &T::SetSplitRanges, false)
          .Boolean("RetryRefusedRanges", &T::RetryRefusedRanges, &T::SetRetryRefusedRanges, false)
          .Int64("SpeedLimit", &T::SpeedLimit, &T::SetSpeedLimit, 0)
          .Int64("JobSpeedLimit", &T::JobSpeedLimit, &T::SetJobSpeedLimit, 0)
          .Int64("OneRequestSize", &T::OneRequestSize, &T::SetOneRequestSize, 0)
          .Int64("RangeRequestSize", &T::RangeRequestSize, &T::SetRangeRequestSize, 0)
          .Build();
  return table;
}

// This adds only MaxStartedItems on top of the custom control's properties.
const TPublishedClass& TclMultiInternetControlPublishedClass() {
  using T = TclMultiInternetControl;
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclMultiInternetControl",
                                &TclCustomInternetControlPublishedClass())
          .Integer("MaxStartedItems", &T::MaxStartedItems, &T::SetMaxStartedItems,
                   T::DefaultMaxStartedItems)
          .Build();
  return table;
}

// DownLoadList is stored as a collection of items, each with the download-item table, so every
// item also carries the internet-item properties.
const TPublishedClass& TclMultiDownLoaderPublishedClass() {
  using T = TclMultiDownLoader;
  static const TPublishedClass table =
      TPublishedClassBuilder<T>("TclMultiDownLoader", &TclMultiInternetControlPublishedClass())
          .Collection("DownLoadList", &T::DownLoadList, TclDownLoadItemPublishedClass())
          .String("LocalFolder", &T::LocalFolder, &T::SetLocalFolder)
          .Integer("PreviewCharCount", &T::PreviewCharCount, &T::SetPreviewCharCount,
                   T::DefaultPreviewCharCount)
          .Boolean("CorrectResourceTime", &T::CorrectResourceTime, &T::SetCorrectResourceTime, true)
          .Set("GrabOptions", &T::GrabOptions, &T::SetGrabOptions, TclGrabOptionInfo(),
               T::DefaultGrabOptions)
          .Boolean("ResumeDownloads", &T::ResumeDownloads, &T::SetResumeDownloads, std::nullopt)
          .Build();
  return table;
}

// The tests run from the most derived class down, because a dynamic_cast to a base class also
// succeeds for a derived object. A multi-downloader matched as a TclMultiInternetControl first
// would lose its DownLoadList entries.
const TPublishedClass& PublishedClassOf(const TclCustomInternetControl& AControl) {
  if (dynamic_cast<const TclMultiDownLoader*>(&AControl) != nullptr) {
    return TclMultiDownLoaderPublishedClass();
  }
  if (dynamic_cast<const TclMultiInternetControl*>(&AControl) != nullptr) {
    return TclMultiInternetControlPublishedClass();
  }
  // Any other control falls back to the base control table.
  return TclCustomInternetControlPublishedClass();
}
