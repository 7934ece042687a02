/*
 * Each class wraps one blocking internet-layer call: the constructor stores the arguments and
 * Execute makes the call with the owner connection as context. Resource actions clear their
 * handle, store what the call returned and let TclInternetResourceAction::Execute record the last
 * error when no handle came back. The send and read actions call TclInternetAction::Execute only
 * when the call returned false. FireRead lets the read action take bytes already held on the
 * calling thread before it falls back to FireAction.
 */
#include "engine/wininet/internet_actions.h"

#include "platform/rtl/text_encoding.h"
#include "platform/rtl/text_trim.h"

namespace {

// The pointer is valid only while text lives; every caller passes a field of the action, which
// outlives the call.
LPCSTR NoneIfEmpty(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

// StatusCallbackProc casts the context back to a connection, so every call that takes a context
// passes this value.
DWORD_PTR Context(TclInternetConnection* owner) {
  return reinterpret_cast<DWORD_PTR>(owner);
}

}  // namespace

TclInternetOpenAction::TclInternetOpenAction(TclInternetConnection* AOwner,
                                             const std::string& AlpszAgent, DWORD AdwAccessType,
                                             const std::string& AlpszProxy,
                                             const std::string& AlpszProxyBypass, DWORD AdwFlags)
    : TclInternetResourceAction(AOwner, nullptr),
      FlpszAgent(AlpszAgent),
      FdwAccessType(AdwAccessType),
      FlpszProxy(TrimBlanks(AlpszProxy)),
      FlpszProxyBypass(TrimBlanks(AlpszProxyBypass)),
      FdwFlags(AdwFlags) {}

void TclInternetOpenAction::Execute() {
  // Cleared first so that hResource() stays empty when the call fails, which is the test
  // TclInternetResourceAction::Execute makes.
  SetResource(nullptr);
  SetResource(InternetOpenA(FlpszAgent.c_str(), FdwAccessType, NoneIfEmpty(FlpszProxy),
                            NoneIfEmpty(FlpszProxyBypass), FdwFlags));
  // Must come right after the call: it tests the handle just stored, and GetLastError must still
  // hold the call's error, so nothing that sets the last error may run in between.
  TclInternetResourceAction::Execute();
}

TclConnectAction::TclConnectAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                   const std::string& AlpszServerName, INTERNET_PORT AnServerPort,
                                   const std::string& AlpszUsername,
                                   const std::string& AlpszPassword, DWORD AdwService,
                                   DWORD AdwFlags)
    : TclInternetResourceAction(AOwner, hInet),
      FlpszServerName(AlpszServerName),
      FnServerPort(AnServerPort),
      FlpszUsername(AlpszUsername),
      FlpszPassword(AlpszPassword),
      FdwService(AdwService),
      FdwFlags(AdwFlags) {}

void TclConnectAction::Execute() {
  SetResource(nullptr);
  // LockedInternet reads the root under the lock, since a waiting thread may be forgetting it in
  // CloseInternet at this moment; a forgotten root reads as null.
  SetResource(InternetConnectA(LockedInternet(), FlpszServerName.c_str(), FnServerPort,
                               NoneIfEmpty(FlpszUsername), NoneIfEmpty(FlpszPassword), FdwService,
                               FdwFlags, Context(FOwner)));
  TclInternetResourceAction::Execute();
}

TclFtpFindFirstFileAction::TclFtpFindFirstFileAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                                     HINTERNET AhConnect,
                                                     const std::string& AlpszSearchFile,
                                                     DWORD AdwFlags)
    : TclInternetResourceAction(AOwner, hInet),
      FhConnect(AhConnect),
      FlpszSearchFile(Utf8ToUtf16(AlpszSearchFile)),
      FdwFlags(AdwFlags) {}

void TclFtpFindFirstFileAction::Execute() {
  SetResource(nullptr);
  SetResource(FtpFindFirstFileW(FhConnect, FlpszSearchFile.c_str(), &FlpFindFileData, FdwFlags,
                                Context(FOwner)));
  TclInternetResourceAction::Execute();
}

TclFtpOpenFileAction::TclFtpOpenFileAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                           HINTERNET AhConnect, const std::string& AlpszFileName,
                                           DWORD AdwAccess, DWORD AdwFlags)
    : TclInternetResourceAction(AOwner, hInet),
      FhConnect(AhConnect),
      FlpszFileName(AlpszFileName),
      FdwAccess(AdwAccess),
      FdwFlags(AdwFlags) {}

void TclFtpOpenFileAction::Execute() {
  SetResource(nullptr);
  SetResource(FtpOpenFileA(FhConnect, FlpszFileName.c_str(), FdwAccess, FdwFlags, Context(FOwner)));
  TclInternetResourceAction::Execute();
}

TclHttpOpenRequestAction::TclHttpOpenRequestAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                                   HINTERNET AhConnect,
                                                   const std::string& AlpszVerb,
                                                   const std::string& AlpszObjectName,
                                                   const std::string& AlpszVersion,
                                                   const std::string& AlpszReferrer,
                                                   LPCSTR* AlplpszAcceptTypes, DWORD AdwFlags)
    : TclInternetResourceAction(AOwner, hInet),
      FhConnect(AhConnect),
      FlpszVerb(AlpszVerb),
      FlpszObjectName(AlpszObjectName),
      FlpszVersion(AlpszVersion),
      FlpszReferrer(AlpszReferrer),
      FlplpszAcceptTypes(AlplpszAcceptTypes),
      FdwFlags(AdwFlags) {}

void TclHttpOpenRequestAction::Execute() {
  SetResource(nullptr);
  SetResource(HttpOpenRequestA(FhConnect, NoneIfEmpty(FlpszVerb), FlpszObjectName.c_str(),
                               NoneIfEmpty(FlpszVersion), NoneIfEmpty(FlpszReferrer),
                               FlplpszAcceptTypes, FdwFlags, Context(FOwner)));
  TclInternetResourceAction::Execute();
}

TclHttpSendRequestAction::TclHttpSendRequestAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                                   HINTERNET AhRequest,
                                                   const std::string& AlpszHeaders,
                                                   LPVOID AlpOptional, DWORD AdwOptionalLength)
    : TclInternetAction(AOwner, hInet),
      FhRequest(AhRequest),
      FlpszHeaders(AlpszHeaders),
      FlpOptional(AlpOptional),
      FdwOptionalLength(AdwOptionalLength) {}

void TclHttpSendRequestAction::Execute() {
  // The header length is the string's size, so 13 bytes of headers pass 13 and no headers pass
  // length 0. The request handle belongs to the open-request action, so nothing is stored here.
  if (!HttpSendRequestA(FhRequest, NoneIfEmpty(FlpszHeaders),
                        static_cast<DWORD>(FlpszHeaders.size()), FlpOptional, FdwOptionalLength)) {
    TclInternetAction::Execute();
  }
}

TclInternetReadFileAction::TclInternetReadFileAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                                     HINTERNET AhFile, LPVOID AlpBuffer)
    : TclInternetAction(AOwner, hInet), FhFile(AhFile), FlpBuffer(AlpBuffer) {}

void TclInternetReadFileAction::Execute() {
  // Reset before the call so that a failed read reports 0 bytes instead of the previous block's
  // count.
  FdwNumberOfBytesRead = 0;
  if (!InternetReadFile(FhFile, FlpBuffer, FdwNumberOfBytesToRead, &FdwNumberOfBytesRead)) {
    TclInternetAction::Execute();
  }
}

// IRF_NO_WAIT returns at once with what the layer holds, up to the buffer size, and rewrites
// dwBufferLength with the count copied: a 4096-byte block with 1500 bytes held gives 1500. A
// failed call counts as nothing held.
DWORD TclInternetReadFileAction::ReadHeld() {
  INTERNET_BUFFERSA buffers;
  buffers.lpvBuffer = FlpBuffer;
  buffers.dwBufferLength = FdwNumberOfBytesToRead;
  if (!InternetReadFileExA(FhFile, &buffers, IRF_NO_WAIT, 0)) return 0;
  return buffers.dwBufferLength;
}

void TclInternetReadFileAction::FireRead(int ATimeOut) {
  FdwNumberOfBytesRead = 0;
  // Cleared here as FireAction does, because the fast path returns without passing through it.
  FErrorCode = 0;
  FErrorText.clear();
  TclInternetConnection* owner = Owner();
  const bool observed = owner && (owner->OnBeforeFireAction() || owner->OnAfterFireAction());
  // Bytes the layer already holds are the answer: a read hands over what has arrived.
  const DWORD held = observed ? 0 : ReadHeld();
  // Nothing held can mean that no bytes have arrived yet or that the data has ended. The blocking
  // read on the connection thread tells the two apart: it waits for bytes, or succeeds with 0 at
  // the end.
  if (held > 0) {
    FdwNumberOfBytesRead = held;
    return;
  }
  FireAction(ATimeOut);
}

TclFtpGetFileSizeAction::TclFtpGetFileSizeAction(TclInternetConnection* AOwner, HINTERNET hInet,
                                                 HINTERNET AhFile)
    : TclInternetAction(AOwner, hInet), FhFile(AhFile) {}

void TclFtpGetFileSizeAction::Execute() {
  DWORD high = 0;
  // The call returns the low 32 bits and stores the high ones in high; low is unsigned, so the OR
  // zero-extends it. Example: high 1 and low 16 give 4294967312.
  const DWORD low = FtpGetFileSize(FhFile, &high);
  FFileSize = (static_cast<std::int64_t>(high) << 32) | low;
}
