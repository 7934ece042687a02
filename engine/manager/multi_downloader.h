// The download manager: the engine component whose items are download jobs (DownLoadList).
// On top of the inherited settings, scheduling and events it holds the output folder and the
// rules that name each job's local file, the preview text of finished downloads, the file-time
// correction, the question what to do with an existing target file (OnFileExists), and a
// small website grabber.
//
// Local file naming (not while the stored state is read):
// - a new item gets the folder with a trailing "/";
// - setting an item's URL names the file after the last segment of the URL's path inside the
//   folder; a URL with a query or fragment leaves the name empty;
// - an empty name is taken from the server's content disposition ("filename=", or RFC 5987
//   "filename*=" when the plain form is absent), reduced to its last name component; a name
//   that is empty, "." or "..", or holds control characters is refused, so the server can
//   never name a file outside the folder;
// - changing LocalFolder moves every item's file into the new folder.
// A job whose name is still empty when its data phase begins downloads into memory.
//
// Threads: the base thread only, like every engine component.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/manager/cookies_file.h"
#include "engine/manager/download_list.h"
#include "engine/manager/host_limits.h"
#include "engine/manager/multi_internet_control.h"
#include "engine/manager/url_list.h"

class TclMultiDownLoader;
class TclSidecarCache;

enum TclGrabOption {
  gaGrabAll,
  gaGrabImages,
  gaGrabData,
  gaGrabAudioVideo,
  gaMakeBrowsable,
  gaGrabFrames,
  gaReplaceExisting
};
// A set of TclGrabOption: bit n stands for the option of ordinal n.
using TclGrabOptions = unsigned;
constexpr TclGrabOptions GrabOption(TclGrabOption AOption) {
  return 1u << AOption;
}

enum TclFileExistsAction { faReplace, faRename, faSkip, faStop };

using TclOnMultiDataTextProceed =
    std::function<void(TclMultiDownLoader* Sender, TclDownLoadItem* Item, TStrings* Text)>;
// Before the data phase of a download whose target exists. Action starts as faReplace and
// ANewName empty; with faRename the download goes to ANewName (memory when empty).
using TclOnFileExists = std::function<void(TclMultiDownLoader* Sender, const std::string& AFileName,
                                           std::string& ANewName, TclFileExistsAction& Action)>;
// A line about the cookie files: a skipped line of the one read, or a file that could not be
// read or written. Never holds a cookie's name or value.
using TclOnCookiesMessage =
    std::function<void(TclMultiDownLoader* Sender, const std::string& AMessage)>;
using TclOnCanProcessUrl = std::function<void(TclMultiDownLoader* Sender, TclDownLoadItem* Item,
                                              bool& CanProcess, bool& Handled)>;
using TclOnExtractUrls = std::function<void(TclMultiDownLoader* Sender, TclDownLoadItem* Item,
                                            TStrings* AHtml, TclUrlList* AUrlList, bool& Handled)>;

class TclMultiDownLoader : public TclMultiInternetControl {
 public:
  static constexpr int DefaultPreviewCharCount = 256;
  static constexpr TclGrabOptions DefaultGrabOptions = 1u << gaGrabImages;

  explicit TclMultiDownLoader(TComponent* AOwner);
  // Destroys every item first (each stops and waits for its threads).
  ~TclMultiDownLoader() override;

  // The setter copies the given list's items, then moves their files into LocalFolder.
  TclDownLoadList* DownLoadList() const { return FDownLoadList.get(); }
  void SetDownLoadList(const TclDownLoadList* Value);
  // The output folder; changing it moves every item's file into the new folder.
  const std::string& LocalFolder() const { return FLocalFolder; }
  void SetLocalFolder(const std::string& Value);
  // How many bytes the preview reads (>= 0); 0 means the whole data.
  int PreviewCharCount() const { return FPreviewCharCount; }
  void SetPreviewCharCount(int Value);
  // Stamp finished files with the server's date.
  bool CorrectResourceTime() const { return FCorrectResourceTime; }
  void SetCorrectResourceTime(bool Value) { FCorrectResourceTime = Value; }
  TclGrabOptions GrabOptions() const { return FGrabOptions; }
  void SetGrabOptions(TclGrabOptions Value) { FGrabOptions = Value; }
  // Resume across runs: an unfinished download keeps a resume record beside its partial file
  // (resume_record.h), rewritten about once a second and when the download ends unfinished,
  // and a Start whose partial file and record match the server's resource fetches only the
  // missing bytes. Off: a new process of the program starts every download over. Always
  // stored, so that a front end may choose its own default.
  bool ResumeDownloads() const { return FResumeDownloads; }
  void SetResumeDownloads(bool Value) { FResumeDownloads = Value; }
  // Check each file download against a digest of it (the user's, the server's headers, the
  // published lists beside it, a Metalink's; see digest_check.h) before it takes its name: a
  // mismatch fails the job and drops its data. Off: no digest is asked for or checked.
  bool VerifyDigests() const { return FVerifyDigests; }
  void SetVerifyDigests(bool Value) { FVerifyDigests = Value; }
  // The published lists fetched in this downloader's run, shared by its jobs.
  const std::shared_ptr<TclSidecarCache>& ChecksumLists() const { return FChecksumLists; }

  // A cookie file (cookies.txt form, platform/internet/cookie_file.h) read into the internet
  // layer's cookie store when the manager becomes busy, again only after the file changed;
  // requests then send each cookie where its domain, path and secure flag match. Empty (the
  // default): no file is read.
  const std::string& CookiesFile() const { return FCookiesFile; }
  void SetCookiesFile(const std::string& Value) { FCookiesFile = Value; }
  // The file the store's cookies (those read and those the servers set) are written to,
  // atomically and readable by the user only, each time the manager becomes idle. Empty
  // (the default): nothing is written.
  const std::string& SaveCookiesFile() const { return FSaveCookiesFile; }
  void SetSaveCookiesFile(const std::string& Value) { FSaveCookiesFile = Value; }
  // Remembered server limits (host_limits.h): a host that refused connections beyond a count
  // gets at most that many in later jobs of this run and, through the per-user store (read
  // when the manager first becomes busy, written when it becomes idle), of later runs until
  // the note expires. Off (the default): every job opens its thread count.
  bool RememberHostLimits() const { return FRememberHostLimits; }
  void SetRememberHostLimits(bool Value) { FRememberHostLimits = Value; }
  THostLimits& HostLimits() { return FHostLimits; }
  // Reads the stored notes once (when the setting is on); becoming busy does it too.
  void LoadHostLimits();
  // The connections a job on AHost may open (0: as many as its thread count).
  int HostConnectionLimit(const std::string& AHost) const;
  // A job on AHost was refused with ACount connections running; the host is noted.
  void NoteHostConnections(const std::string& AHost, int ACount);

  const TclOnCookiesMessage& OnCookiesMessage() const { return FOnCookiesMessage; }
  void SetOnCookiesMessage(TclOnCookiesMessage Value) { FOnCookiesMessage = std::move(Value); }

  const TclOnMultiDataTextProceed& OnDataTextProceed() const { return FOnDataTextProceed; }
  void SetOnDataTextProceed(TclOnMultiDataTextProceed Value) {
    FOnDataTextProceed = std::move(Value);
  }
  const TclOnCanProcessUrl& OnCanProcessGrabbedUrl() const { return FOnCanProcessGrabbedUrl; }
  void SetOnCanProcessGrabbedUrl(TclOnCanProcessUrl Value) {
    FOnCanProcessGrabbedUrl = std::move(Value);
  }
  const TclOnExtractUrls& OnExtractUrls() const { return FOnExtractUrls; }
  void SetOnExtractUrls(TclOnExtractUrls Value) { FOnExtractUrls = std::move(Value); }
  const TclOnCanProcessUrl& OnProcessNextUrl() const { return FOnProcessNextUrl; }
  void SetOnProcessNextUrl(TclOnCanProcessUrl Value) { FOnProcessNextUrl = std::move(Value); }
  const TclOnFileExists& OnFileExists() const { return FOnFileExists; }
  void SetOnFileExists(TclOnFileExists Value) { FOnFileExists = std::move(Value); }

  bool IsGrabbing() const { return FIsGrabbing; }
  // Empties the list, then downloads ARootUrl and, following the links of its HTML pages on
  // the same host up to AMaxNestLevel deep, the pages and files they name, into LocalFolder.
  // Raises EclInternetError "Operation is in progress" (-1) while grabbing or busy.
  void GrabWebsite(const std::string& ARootUrl, int AMaxNestLevel);

  TclInternetItem* GetItem(int Index) const override;
  int GetItemCount() const override;
  // The existing-file question and, while grabbing, the content filter.
  bool CanProcessItem(TclInternetItem* Item) override;
  void ItemFinished(TclInternetItem* Item) override;
  void DoIsBusyChanged() override;

  virtual void DoDataTextProceed(TclDownLoadItem* Item, TStrings* Text);
  virtual void DoFileExists(const std::string& AFileName, std::string& ANewName,
                            TclFileExistsAction& Action);

 protected:
  void InternalStop(TclInternetItem* Item) override;

 private:
  friend class TclDownLoadItem;
  // Moves every item's file into LocalFolder.
  void RetargetLocalFiles();
  // Adds and starts items for the links of a finished HTML page of the grab.
  void GrabLinks(TclDownLoadItem* Item);
  bool CanProcessGrabbedItem(TclDownLoadItem* Item);
  std::string GrabbedLocalFile(const std::string& AUrl) const;
  // Reads CookiesFile when it changed since it was last read; writes SaveCookiesFile.
  void ReadCookiesFile();
  void WriteCookiesFile();
  void DoCookiesMessage(const std::string& AMessage);

  std::unique_ptr<TclDownLoadList> FDownLoadList;
  bool FCorrectResourceTime = true;
  bool FResumeDownloads = false;
  bool FVerifyDigests = false;
  std::shared_ptr<TclSidecarCache> FChecksumLists;
  int FPreviewCharCount = DefaultPreviewCharCount;
  std::string FLocalFolder;
  bool FIsGrabbing = false;
  std::string FRootUrl;
  int FMaxNestLevel = 0;
  TclGrabOptions FGrabOptions = DefaultGrabOptions;
  std::unique_ptr<TStringList> FAllowedUrls;
  std::set<std::string> FGrabbedUrls;
  TclOnMultiDataTextProceed FOnDataTextProceed;
  TclOnCanProcessUrl FOnCanProcessGrabbedUrl;
  TclOnExtractUrls FOnExtractUrls;
  TclOnCanProcessUrl FOnProcessNextUrl;
  TclOnFileExists FOnFileExists;
  std::string FCookiesFile;
  std::string FSaveCookiesFile;
  TCookiesFileStamp FCookiesFileRead;
  TclOnCookiesMessage FOnCookiesMessage;
  bool FRememberHostLimits = false;
  bool FHostLimitsLoaded = false;
  bool FHostLimitsChanged = false;
  THostLimits FHostLimits;
};
