// The texts of the job list and the details page: sizes, speeds, time spans, row captions and
// the resource facts, with the locale's separators.
#include "app/display_format.h"

#include <QtTest>

#include "engine/foundation/resource_info.h"
#include "engine/manager/multi_downloader.h"
#include "platform/rtl/date_time.h"

class DisplayFormatTest : public QObject {
  Q_OBJECT

 private slots:
  void FormatSizeUsesUnitsAndSeparators_data();
  void FormatSizeUsesUnitsAndSeparators();
  void FormatTime_data();
  void FormatTime();
  void GetItemCaption_data();
  void GetItemCaption();
  void ResourceInfoLines();
  void MaskUrlPassword_data();
  void MaskUrlPassword();
  void VerificationTextNamesTheSource();
};

void DisplayFormatTest::MaskUrlPassword_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("masked");
  QTest::addColumn<QString>("stripped");
  QTest::newRow("password") << "ftp://anna:secret@host/f"
                            << "ftp://anna:***@host/f"
                            << "ftp://anna@host/f";
  QTest::newRow("user only") << "ftp://anna@host/f"
                             << "ftp://anna@host/f"
                             << "ftp://anna@host/f";
  QTest::newRow("@ in the path only") << "http://host/a:b@c"
                                      << "http://host/a:b@c"
                                      << "http://host/a:b@c";
  QTest::newRow("@ in the password") << "http://u:p@ss@host:8080/"
                                     << "http://u:***@host:8080/"
                                     << "http://u@host:8080/";
  QTest::newRow("port, no user") << "http://host:8080/x"
                                 << "http://host:8080/x"
                                 << "http://host:8080/x";
  QTest::newRow("not a URL") << "a:b@c"
                             << "a:b@c"
                             << "a:b@c";
}

void DisplayFormatTest::MaskUrlPassword() {
  QFETCH(QString, url);
  QFETCH(QString, masked);
  QFETCH(QString, stripped);
  QCOMPARE(::MaskUrlPassword(url), masked);
  QCOMPARE(StripUrlPassword(url), stripped);
}

void DisplayFormatTest::FormatSizeUsesUnitsAndSeparators_data() {
  QTest::addColumn<QLocale>("locale");
  QTest::addColumn<double>("bytes");
  QTest::addColumn<QString>("text");
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  const QLocale c = QLocale::c();
  QTest::newRow("0") << english << 0.0 << "0.00 b";
  QTest::newRow("1023") << english << 1023.0 << "1,023.00 b";
  QTest::newRow("1024 is a kilobyte") << english << 1024.0 << "1.00 Kb";
  QTest::newRow("1536") << english << 1536.0 << "1.50 Kb";
  QTest::newRow("just under a megabyte") << english << 1048575.0 << "1,024.00 Kb";
  QTest::newRow("1 MiB is a megabyte") << english << 1048576.0 << "1.00 Mb";
  QTest::newRow("5 GiB stays in megabytes") << english << 5368709120.0 << "5,120.00 Mb";
  QTest::newRow("german separators") << german << 5368709120.0 << "5.120,00 Mb";
  QTest::newRow("german bytes") << german << 1023.0 << "1.023,00 b";
  QTest::newRow("C locale still groups") << c << 1023.0 << "1,023.00 b";
}

void DisplayFormatTest::FormatSizeUsesUnitsAndSeparators() {
  QFETCH(QLocale, locale);
  QFETCH(double, bytes);
  QFETCH(QString, text);
  QCOMPARE(FormatSize(bytes, locale), text);
}

void DisplayFormatTest::FormatTime_data() {
  QTest::addColumn<double>("seconds");
  QTest::addColumn<QString>("text");
  QTest::newRow("0") << 0.0 << "0 m 0 s";
  QTest::newRow("fraction dropped") << 59.9 << "0 m 59 s";
  QTest::newRow("61") << 61.0 << "1 m 1 s";
  QTest::newRow("hours") << 3725.0 << "1 h 2 m 5 s";
  QTest::newRow("a day shows zero hours") << 86400.0 << "1 d 0 h 0 m 0 s";
  QTest::newRow("90061") << 90061.0 << "1 d 1 h 1 m 1 s";
  // 65,536 minutes: past what 16-bit counts hold, still the true span.
  QTest::newRow("beyond 16-bit minutes") << 65536.0 * 60 << "45 d 12 h 16 m 0 s";
}

void DisplayFormatTest::FormatTime() {
  QFETCH(double, seconds);
  QFETCH(QString, text);
  QCOMPARE(::FormatTime(seconds), text);
}

void DisplayFormatTest::GetItemCaption_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("caption");
  QTest::newRow("empty") << ""
                         << "Undefined";
  QTest::newRow("blanks and controls") << " \t\r\n "
                                       << "Undefined";
  QTest::newRow("leading blanks kept") << "  http://a/b"
                                       << "  http://a/b";
  QTest::newRow("plain") << "http://a/b"
                         << "http://a/b";
}

void DisplayFormatTest::GetItemCaption() {
  QFETCH(QString, text);
  QFETCH(QString, caption);
  QCOMPARE(::GetItemCaption(text), caption);
}

void DisplayFormatTest::ResourceInfoLines() {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  QCOMPARE(::ResourceInfoLines(nullptr, english), QStringList{"There are no any info available."});

  TclResourceInfo info;
  info.SetName("/files/a.bin");
  info.SetSize(1234567);
  info.SetDate(EncodeDate(2024, 3, 7));
  info.SetContentType("application/octet-stream");
  QStringList lines = ::ResourceInfoLines(&info, english);
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[0], QString("Resource /files/a.bin"));
  QCOMPARE(lines[1], QString("Size 1,234,567.00 Bytes"));
  // Midnight: the date alone.
  QCOMPARE(lines[2], "Date " + english.toString(QDate(2024, 3, 7), QLocale::ShortFormat));
  QCOMPARE(lines[3], QString("Type application/octet-stream"));

  info.SetDate(EncodeDateTime(2024, 3, 7, 9, 5, 30, 0));
  info.SetCompressed(true);
  lines = ::ResourceInfoLines(&info, english);
  QCOMPARE(lines.size(), 5);
  QVERIFY2(lines[2].contains("9:05:30"), qPrintable(lines[2]));
  QCOMPARE(lines[4], QString("Compressed"));
}

void DisplayFormatTest::VerificationTextNamesTheSource() {
  TclMultiDownLoader downloader(nullptr);
  TclDownLoadItem* item = downloader.DownLoadList()->Add();
  QCOMPARE(VerificationText(item), QString());
  item->RestoreVerifySource("SHA256SUMS");
  item->RestoreVerifyState(vsVerified);
  QCOMPARE(VerificationText(item), QString("Verified (SHA256SUMS)"));
  item->RestoreVerifySource("Repr-Digest");
  item->RestoreVerifyState(vsMismatch);
  QCOMPARE(VerificationText(item), QString("Digest mismatch (Repr-Digest)"));
}

QTEST_MAIN(DisplayFormatTest)
#include "display_format_test.moc"
