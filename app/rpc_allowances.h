// What the window's remote-control listener allows beyond its secret: the browser origins
// whose pages and extensions may call it (a request with any other Origin gets no CORS answer
// and is refused) and the folders besides the download folder that a caller's dir may name.
// Both are the window's own stored settings; an "Allowed…" button in the remote-control block
// opens their dialog, and a change makes the running listener listen again with them.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QObject>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class TRpcHosting;
struct TRpcHostConfig;
struct TWindowDialogs;

struct TRpcAllowances {
  std::vector<std::string> Origins;  // as the Origin header names them
  std::vector<std::string> Folders;  // absolute

  static TRpcAllowances Read();
  void Write() const;
};

// An origin as a browser sends it in its Origin header, from what a user types: http or https
// with a host and an optional port (scheme and host in lower case, no path, the scheme's
// default port left out), moz-extension:// or chrome-extension:// with an extension id, or a
// bare id (a UUID is a Firefox extension's, 32 letters a to p a Chrome one's). False for
// anything else.
bool NormalizeRpcOrigin(const std::string& AText, std::string& AOrigin);

// Adds the stored allowances to the listener's configuration.
void AddStoredRpcAllowances(TRpcHostConfig& AConfig);

class TRpcAllowancesDialog : public QDialog {
 public:
  TRpcAllowancesDialog(const TRpcAllowances& AAllowances, const TWindowDialogs* ADialogs,
                       QWidget* AParent);

  QPlainTextEdit* edtOrigins;  // one per line
  QListWidget* lstFolders;
  QPushButton* btnAddFolder;
  QPushButton* btnRemoveFolder;
  QLabel* lblProblem;  // empty, or why OK was refused

  // Raised by OK with the checked origins and the folders.
  std::function<void(const TRpcAllowances&)> OnAccepted;

  void accept() override;

 private:
  const TWindowDialogs* FDialogs;
};

class TRpcAllowanceControls : public QObject {
 public:
  // Places the "Allowed…" button in ARpc's block, at the right of its state line.
  TRpcAllowanceControls(TRpcHosting* ARpc, const TWindowDialogs* ADialogs);

  QPushButton* btnAllowed;

  // Stores AAllowances and has a running listener listen again with them.
  void Apply(const TRpcAllowances& AAllowances);
  void btnAllowedClick();

 private:
  void ShowSummary();

  TRpcHosting* FRpc;
  const TWindowDialogs* FDialogs;
};
