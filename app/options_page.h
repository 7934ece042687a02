// Page "Options": the engine's settings, written into the engine at every change (each
// keystroke of a text field), and copied back from the engine when it reports a change. The
// engine keeps times in milliseconds, the page shows whole seconds. Below the settings, the
// credits area names the program and links to its README.
//
// Main thread only. While the window fills the page (FIsLoading) the handlers write nothing.
#pragma once

#include <functional>

#include <QWidget>

#include "app/window_state.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TclMultiDownLoader;
class TCookiesOptions;
struct TWindowDialogs;

// The largest speed limit the window offers, in KiB/s (about 10 GiB/s).
constexpr int MaxSpeedLimitKiB = 10 * 1024 * 1024;

class TOptionsPage : public QWidget {
 public:
  // Adds itself to APages as "Options" before it makes its controls.
  TOptionsPage(TWindowState& AState, TclMultiDownLoader* AEngine, const TWindowDialogs* ADialogs,
               QTabWidget* APages);

  QLineEdit* edtDirectory;
  // Picks the output folder in the desktop's folder dialog.
  QPushButton* btnBrowse;
  QSpinBox* edtTimeOut;  // each spin box is an edit with its up-down, 0 to 32767
  QSpinBox* edtReconnectAfter;
  QSpinBox* edtPreviewCharCount;
  QSpinBox* edtTryCount;
  QSpinBox* edtBatchSize;
  QSpinBox* edtSpeedLimit;
  QSpinBox* edtJobSpeedLimit;
  QLineEdit* edtHttpProxy;
  QLineEdit* edtHttpPort;
  QLineEdit* edtFtpProxy;
  QLineEdit* edtFtpPort;
  QLineEdit* edtProxyBypass;
  QLineEdit* edtProxyUser;
  QLineEdit* edtProxyPassword;
  QCheckBox* chkPassiveFTPMode;
  // Continue an interrupted download after the program restarts (the engine's
  // ResumeDownloads).
  QCheckBox* chkResumeDownloads;
  // The window's dark skin instead of the desktop's look (applies at once).
  QCheckBox* chkDarkSkin;
  // The cookie file's button and its dialog (app/cookies_options.h), beside "Dark skin".
  TCookiesOptions* Cookies() const { return FCookies; }
  QFrame* Bevel1;
  QFrame* Bevel2;
  QLabel* lbl3;  // the credits link
  QLabel* img1;  // the credits picture, also a link
  // Kept hidden: a news feature the program does not offer.
  QCheckBox* chkDownLoadNews;
  QLineEdit* edtSiteNewsURL;
  QPushButton* btnViewSiteNews;

  // Where the remote-control block (app/rpc_hosting.h) sits, between the settings and the
  // credits.
  static constexpr int RemoteControlTop = 266;

  // Raised when the controls' enabled state should be recomputed.
  std::function<void()> OnUpdateControls;
  // Raised after the skin was picked or dropped (the application's font changed with it).
  std::function<void()> OnSkinChanged;

  // Copies the engine's settings into the fields (holding FIsLoading meanwhile).
  void LoadFromEngine();
  // "View" is enabled while "Check for News" is checked.
  void UpdateControls();

  void edtDirectoryChange();
  void chkDarkSkinClick();
  void btnBrowseClick();
  void edtTimeOutChange();
  void edtReconnectAfterChange();
  void edtPreviewCharCountChange();
  void edtTryCountChange();
  void edtBatchSizeChange();
  void edtSpeedLimitChange();
  void edtJobSpeedLimitChange();
  void edtHttpProxyChange();
  void edtHttpPortChange();
  void edtFtpProxyChange();
  void edtFtpPortChange();
  void edtProxyBypassChange();
  void edtProxyUserChange();
  void edtProxyPasswordChange();
  void chkPassiveFTPModeClick();
  void chkResumeDownloadsClick();
  void chkDownLoadNewsClick();
  void btnViewSiteNewsClick() {}
  void lbl3Click();
  void img1Click() { lbl3Click(); }

  // The README the credits link opens.
  static QString ReadmeFile();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void BuildSettings();
  void BuildCredits();
  void ConnectHandlers();
  // The port text as a decimal integer; otherwise shows the conversion error and gives false.
  bool ReadPort(const QLineEdit* AEdit, int& APort) const;

  TWindowState& FState;
  TclMultiDownLoader* FEngine;
  const TWindowDialogs* FDialogs;
  TCookiesOptions* FCookies = nullptr;
};
