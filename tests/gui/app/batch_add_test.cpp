// "Add batch list": a text file of links becomes jobs and rows in file order; blank lines and
// lines that are not URLs are skipped, whatever the file's encoding and line ends.
#include <QFile>
#include <QtTest>

#include "window_harness.h"

namespace {

// The file in an encoding; the text is ASCII, so each form is a simple widening.
QByteArray Encode(const QByteArray& AText, const QString& AEncoding) {
  if (AEncoding == "ansi") return AText;
  if (AEncoding == "utf8-bom") return "\xEF\xBB\xBF" + AText;
  QByteArray wide(AEncoding == "utf16le-bom" ? "\xFF\xFE" : "\xFE\xFF");
  for (char c : AText) {
    if (AEncoding == "utf16le-bom") {
      wide.append(c).append('\0');
    } else {
      wide.append('\0').append(c);
    }
  }
  return wide;
}

}  // namespace

class BatchAddTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    FFolders.Reset();
    FAnswers = TDialogAnswers();
  }
  void LinksBecomeJobsInFileOrder_data();
  void LinksBecomeJobsInFileOrder();
  void CredentialsInALinkReachTheJob();
  void NothingIsAdded_data();
  void NothingIsAdded();

 private:
  QString WriteFile(const QByteArray& AContent) {
    const QString name = FFolder.filePath(QString("links%1.txt").arg(++FFileCount));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size()) {
      qFatal("cannot write %s", qPrintable(name));
    }
    return name;
  }

  TTestUserFolders FFolders;
  QTemporaryDir FFolder;
  int FFileCount = 0;
  TDialogAnswers FAnswers;
};

void BatchAddTest::LinksBecomeJobsInFileOrder_data() {
  QTest::addColumn<QString>("encoding");
  QTest::addColumn<QByteArray>("lineEnd");
  QTest::newRow("ansi, CR LF") << "ansi" << QByteArray("\r\n");
  QTest::newRow("ansi, LF") << "ansi" << QByteArray("\n");
  QTest::newRow("ansi, CR") << "ansi" << QByteArray("\r");
  QTest::newRow("UTF-8 with BOM") << "utf8-bom" << QByteArray("\r\n");
  QTest::newRow("UTF-16 LE with BOM") << "utf16le-bom" << QByteArray("\r\n");
  QTest::newRow("UTF-16 BE with BOM") << "utf16be-bom" << QByteArray("\n");
}

void BatchAddTest::LinksBecomeJobsInFileOrder() {
  QFETCH(QString, encoding);
  QFETCH(QByteArray, lineEnd);
  const QList<QByteArray> lines = {"http://127.0.0.1:9/files/one.bin", "",
                                   "  \t127.0.0.1:9/files/two.bin  ", "some plain words",
                                   "ftp://127.0.0.1:9/pub/three.zip"};
  FAnswers.BatchFile = WriteFile(Encode(lines.join(lineEnd) + lineEnd, encoding));
  auto window = ShowWindow(FAnswers);
  window->Engine()->DownLoadList()->Add()->SetURL("http://127.0.0.1:9/existing.bin");
  window->TasksPage()->RefreshList(window->Engine()->DownLoadList());

  Click(*window, "btnBatchAdd");
  QVERIFY2(FAnswers.Errors.isEmpty(), qPrintable(FAnswers.Errors.join('\n')));
  TclDownLoadList* list = window->Engine()->DownLoadList();
  QCOMPARE(list->Count(), 4);
  const QStringList urls = {"http://127.0.0.1:9/files/one.bin", "http://127.0.0.1:9/files/two.bin",
                            "ftp://127.0.0.1:9/pub/three.zip"};
  for (int i = 0; i < urls.size(); ++i) {
    TclDownLoadItem* item = list->Items(i + 1);
    QCOMPARE(QString::fromStdString(item->URL()), urls[i]);
    QCOMPARE(item->Priority(), ppNormal);
    QCOMPARE(item->ThreadCount(), 5);
    QVERIFY(!item->LocalFile().empty());
    QCOMPARE(window->TasksPage()->RowItem(i + 1), item);
    QCOMPARE(window->TasksPage()->CellText(i + 1, TTasksPage::colURL), urls[i]);
    QCOMPARE(window->TasksPage()->CellText(i + 1, TTasksPage::colStatus), QString("Ready"));
  }
  // The page and the selection stay as they were.
  QCOMPARE(window->Pages()->currentWidget(), window->TasksPage());
  QCOMPARE(window->GetSelectedItem(), nullptr);
}

void BatchAddTest::CredentialsInALinkReachTheJob() {
  FAnswers.BatchFile = WriteFile("http://bob:s3cret@127.0.0.1:9/private/report.pdf\n");
  auto window = ShowWindow(FAnswers);
  Click(*window, "btnBatchAdd");
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 1);
  window->TasksPage()->SelectRow(0);
  window->ListViewDblClick();
  QCOMPARE(window->DetailsPage()->edtUser->text(), QString("bob"));
  QCOMPARE(window->DetailsPage()->edtPassword->text(), QString("s3cret"));
}

void BatchAddTest::NothingIsAdded_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<bool>("errorShown");
  QTest::newRow("dialog cancelled") << "" << false;
  QTest::newRow("empty file") << "empty" << false;
  QTest::newRow("only blanks and words") << "words" << false;
  QTest::newRow("unreadable file") << "missing" << true;
}

void BatchAddTest::NothingIsAdded() {
  QFETCH(QString, file);
  QFETCH(bool, errorShown);
  if (file == "empty") {
    FAnswers.BatchFile = WriteFile("");
  } else if (file == "words") {
    FAnswers.BatchFile = WriteFile("\r\n   \r\nnot a link at all\r\n");
  } else if (file == "missing") {
    FAnswers.BatchFile = FFolder.filePath("no-such-file.txt");
  }
  auto window = ShowWindow(FAnswers);
  Click(*window, "btnBatchAdd");
  QCOMPARE(window->Engine()->DownLoadList()->Count(), 0);
  QCOMPARE(window->TasksPage()->RowCount(), 0);
  QCOMPARE(FAnswers.Errors.size(), errorShown ? 1 : 0);
}

QTEST_MAIN(BatchAddTest)
#include "batch_add_test.moc"
