// What a job tells the server about its user, set in the window: the request headers and
// referer typed in a job's headers dialog are sent with every request of the job and kept in
// the store across windows, a line that is not a header keeps the dialog open and says which;
// the cookies file chosen in Options sends its cookies, and a missing file is reported
// without stopping anything.
#include <QtTest>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/cookies_options.h"
#include "app/job_headers_dialog.h"
#include "platform/internet/cookie_file.h"
#include "support/test_servers.h"
#include "window_harness.h"

using namespace test_servers;

namespace {

// Shows the details of the window's only job and opens its headers dialog.
TJobHeadersDialog* OpenHeadersDialog(TDownLoaderTest& AWindow) {
  AWindow.TasksPage()->SelectRow(0);
  AWindow.ListViewDblClick();
  Click(AWindow, "btnHeaders");
  return AWindow.findChild<TJobHeadersDialog*>();
}

}  // namespace

class RequestIdentityTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }

  void HeadersAndRefererReachTheServerAndSurviveANewWindow() {
    Scripted().Reset("headers");
    const std::string url = Scripted().Url("/headers.bin", Reply().Size(300000).Key("headers"));
    const std::string headers = "X-Token: abc123\nAccept-Language: de";
    const std::string referer = "https://pages.example/list";
    {
      auto window = ShowWindow(FAnswers);
      window->AddLinks({{url, "", ""}});
      TJobHeadersDialog* dialog = OpenHeadersDialog(*window);
      QVERIFY(dialog != nullptr);
      QVERIFY(dialog->isVisible());
      // Blanks around a value and blank lines are dropped; the lines keep their order.
      dialog->edtHeaders->setPlainText(
          QStringLiteral("X-Token:   abc123  \n\nAccept-Language: de\n"));
      dialog->edtReferer->setText(QString::fromStdString(referer));
      dialog->accept();
      QVERIFY(!dialog->isVisible());
      TclDownLoadItem* item = window->GetSelectedItem();
      QCOMPARE(item->RequestHeaders(), headers);
      QCOMPARE(item->Referer(), referer);
      window->DetailsPage()->edtThreadCount->setValue(3);
      Click(*window, "btnDownload1");
      QVERIFY(WaitUntil([&] { return item->FinishedStatus() == psSuccess; }));
      QVERIFY(WaitUntil([&] { return !window->Engine()->IsBusy(); }));
    }
    const std::vector<RecordedRequest> requests = Scripted().Requests("headers");
    QVERIFY(requests.size() > 1);  // the facts and the ranges
    for (const RecordedRequest& request : requests) {
      QCOMPARE(request.Header("X-Token").value_or(""), std::string("abc123"));
      QCOMPARE(request.Header("Accept-Language").value_or(""), std::string("de"));
      QCOMPARE(request.Header("Referer").value_or(""), referer);
    }

    // A new window reads them back with the job, and its dialog shows them.
    auto window = ShowWindow(FAnswers);
    QCOMPARE(window->Engine()->DownLoadList()->Count(), 1);
    const TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(0);
    QCOMPARE(item->RequestHeaders(), headers);
    QCOMPARE(item->Referer(), referer);
    TJobHeadersDialog* dialog = OpenHeadersDialog(*window);
    QCOMPARE(dialog->edtHeaders->toPlainText().toStdString(), headers);
    QCOMPARE(dialog->edtReferer->text().toStdString(), referer);
  }

  void ALineThatIsNotAHeaderIsShownNotDropped() {
    auto window = ShowWindow(FAnswers);
    window->AddLinks({{"http://127.0.0.1:9/job.bin", "", ""}});
    TclDownLoadItem* item = window->Engine()->DownLoadList()->Items(0);
    const struct {
      const char* Text;
      const char* Referer;
      const char* Named;  // what the refusal quotes
    } cases[] = {
        {"X-Ok: 1\nRange: bytes=0-10", "", "Range: bytes=0-10"},
        {"if-range: \"abc\"", "", "if-range"},
        {"no colon here", "", "no colon here"},
        {"Bad Name: x", "", "Bad Name"},
        {"X-Empty:", "", "X-Empty:"},
        {"X-Ok: 1", "https://a.example/\x01x", "referer"},
    };
    for (const auto& c : cases) {
      TJobHeadersDialog* dialog = OpenHeadersDialog(*window);
      dialog->edtHeaders->setPlainText(QString::fromUtf8(c.Text));
      dialog->edtReferer->setText(QString::fromUtf8(c.Referer));
      dialog->accept();
      QVERIFY2(dialog->isVisible(), c.Text);
      QVERIFY2(dialog->lblProblem->text().contains(QLatin1String(c.Named)),
               qPrintable(dialog->lblProblem->text()));
      QVERIFY(item->RequestHeaders().empty());
      QVERIFY(item->Referer().empty());
      dialog->reject();
      delete dialog;
    }
  }

  void TheCookiesFileInOptionsSendsItsCookies() {
    // The process keeps one cookie store: this test's cookie is forgotten first.
    ImportInternetCookies({{"127.0.0.1", false, "/", false, false, 1, "window_jar", ""}});
    QTemporaryDir folder;
    const std::string file = (folder.path() + QStringLiteral("/cookies.txt")).toStdString();
    std::ofstream(file) << "# Netscape HTTP Cookie File\n"
                        << "127.0.0.1\tFALSE\t/\tFALSE\t0\twindow_jar\tv42\n"
                        << "127.0.0.1\tFALSE\t/\tFALSE\tsoon\tbroken\tx\n";
    Scripted().Reset("cookies");
    const std::string url = Scripted().Url("/cookies.bin", Reply().Size(1000).Key("cookies"));

    auto window = ShowWindow(FAnswers);
    TCookiesOptions* cookies = window->OptionsPage()->Cookies();
    QVERIFY(window->Engine()->CookiesFile().empty());
    window->Pages()->setCurrentWidget(window->OptionsPage());
    cookies->btnCookies->click();
    auto* dialog = window->findChild<TCookiesDialog*>();
    QVERIFY(dialog != nullptr);
    QVERIFY(!dialog->chkSaveBack->isChecked());  // off until the user ticks it
    dialog->edtFile->setText(QString::fromStdString(file));
    dialog->ShowFileState();
    // The skipped line is reported by its number; the dialog still takes the file.
    QVERIFY2(dialog->lblState->text().contains(QStringLiteral("1 cookies")) &&
                 dialog->lblState->text().contains(QStringLiteral("line 3")),
             qPrintable(dialog->lblState->text()));
    dialog->accept();
    QCOMPARE(window->Engine()->CookiesFile(), file);
    QVERIFY(window->Engine()->SaveCookiesFile().empty());
    QVERIFY(cookies->btnCookies->text().contains(QStringLiteral("(!)")));

    window->AddLinks({{url, "", ""}});
    window->Pages()->setCurrentWidget(window->TasksPage());
    window->TasksPage()->SelectRow(0);
    Click(*window, "btnDownLoad");
    QVERIFY(WaitUntil(
        [&] { return window->Engine()->DownLoadList()->Items(0)->FinishedStatus() == psSuccess; }));
    const std::vector<RecordedRequest> requests = Scripted().Requests("cookies");
    QVERIFY(!requests.empty());
    for (const RecordedRequest& request : requests)
      QCOMPARE(request.Header("Cookie").value_or(""), std::string("window_jar=v42"));

    // The choice is the window's own: a new window applies it at start.
    window.reset();
    window = ShowWindow(FAnswers);
    QCOMPARE(window->Engine()->CookiesFile(), file);
  }

  void AMissingCookiesFileIsReportedAndSavingBackMakesIt() {
    QTemporaryDir folder;
    const std::string file = (folder.path() + QStringLiteral("/none.txt")).toStdString();
    auto window = ShowWindow(FAnswers);
    TCookiesOptions* cookies = window->OptionsPage()->Cookies();
    cookies->Apply({file, false});
    QVERIFY(cookies->State().contains(QStringLiteral("does not exist")));
    QVERIFY(cookies->btnCookies->text().contains(QStringLiteral("(!)")));

    // Saving back: the file is written when the downloads end.
    cookies->Apply({file, true});
    QCOMPARE(window->Engine()->SaveCookiesFile(), file);
    QVERIFY(!cookies->btnCookies->text().contains(QStringLiteral("(!)")));
    window->AddLinks({{Scripted().Url("/saved.bin", Reply().Size(100)), "", ""}});
    window->TasksPage()->SelectRow(0);
    Click(*window, "btnDownLoad");
    QVERIFY(WaitUntil([&] { return std::filesystem::exists(file); }));
    QVERIFY(FAnswers.Errors.isEmpty());
  }

 private:
  TTestUserFolders FFolders;
  TDialogAnswers FAnswers;
};

QTEST_MAIN(RequestIdentityTest)
#include "window_request_identity_test.moc"
