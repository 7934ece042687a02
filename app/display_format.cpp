#include "app/display_format.h"

#include <cmath>
#include <cstdint>

#include <QDateTime>
#include <QFileInfo>

#include "engine/foundation/resource_info.h"
#include "engine/foundation/url_parser.h"
#include "engine/manager/download_item.h"
#include "platform/rtl/date_time.h"

const char* const StatusNames[6] = {"Ready", "Done", "Failed", "Warnings", "Process", "Stopped"};
const char* const PriorityNames[3] = {"Lower", "Normal", "Higher"};

namespace {

// A copy of the locale that writes group separators even where the locale's defaults omit
// them.
QLocale WithGroupSeparators(const QLocale& ALocale) {
  QLocale result(ALocale);
  result.setNumberOptions(result.numberOptions() & ~QLocale::OmitGroupSeparator);
  return result;
}

bool IsBlankOrControl(QChar c) {
  return c.unicode() <= 0x20;
}

// The engine's local date-time as a Qt date-time (no time-zone shift).
QDateTime ToQDateTime(TDateTime AValue) {
  WORD year, month, day, hour, min, sec, msec;
  DecodeDateTime(AValue, year, month, day, hour, min, sec, msec);
  return QDateTime(QDate(year, month, day), QTime(hour, min, sec, msec));
}

// The locale's long time format without its time-zone part: the engine's dates carry no zone.
QString LongTimeFormat(const QLocale& ALocale) {
  QString format = ALocale.timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

}  // namespace

QString GetItemCaption(const QString& AText) {
  for (QChar c : AText) {
    if (!IsBlankOrControl(c)) return AText;
  }
  return QStringLiteral("Undefined");
}

namespace {

// The URL with its password replaced by AMask; with no mask the ':' before it goes too.
QString ReplaceUrlPassword(const QString& AUrl, const QString& AMask) {
  // Text without a scheme is not taken for a URL here (the engine's rule would read its start
  // as the user information).
  if (!AUrl.contains(QStringLiteral("://"))) return AUrl;
  const std::string url = AUrl.toStdString();
  const auto [first, length] = UrlPasswordSpan(url);
  if (first == std::string::npos) return AUrl;
  const std::string mask = AMask.toStdString();
  return QString::fromStdString(url.substr(0, mask.empty() ? first - 1 : first) + mask +
                                url.substr(first + length));
}

}  // namespace

QString MaskUrlPassword(const QString& AUrl) {
  return ReplaceUrlPassword(AUrl, QStringLiteral("***"));
}

QString StripUrlPassword(const QString& AUrl) {
  return ReplaceUrlPassword(AUrl, QString());
}

QString JobName(const TclDownLoadItem* AItem) {
  const QString fileName = QFileInfo(QString::fromStdString(AItem->LocalFile())).fileName();
  if (!fileName.isEmpty()) return fileName;
  return GetItemCaption(MaskUrlPassword(QString::fromStdString(AItem->URL())));
}

QString FormatNumber(double x, const QLocale& ALocale) {
  return WithGroupSeparators(ALocale).toString(x, 'f', 2);
}

QString FormatSize(double x, const QLocale& ALocale) {
  const char* unit = " b";
  if (x >= 1024) {
    x /= 1024;
    unit = " Kb";
    if (x >= 1024) {
      x /= 1024;
      unit = " Mb";
    }
  }
  return FormatNumber(x, ALocale) + QLatin1String(unit);
}

QString FormatTime(double x) {
  if (!(x > 0)) x = 0;
  const std::uint64_t minutesTotal = static_cast<std::uint64_t>(std::floor(x / 60));
  const std::uint64_t s =
      static_cast<std::uint64_t>(std::floor(x - static_cast<double>(minutesTotal) * 60));
  std::uint64_t m = minutesTotal;
  std::uint64_t h = m / 60;
  m -= h * 60;
  const std::uint64_t d = h / 24;
  h -= d * 24;
  QString text;
  if (d > 0) text += QStringLiteral("%1 d ").arg(d);
  if (d > 0 || h > 0) text += QStringLiteral("%1 h ").arg(h);
  text += QStringLiteral("%1 m %2 s").arg(m).arg(s);
  return text;
}

QString VerificationText(const TclDownLoadItem* AItem) {
  const QString source = QString::fromStdString(AItem->VerifySource());
  switch (AItem->VerifyState()) {
    case vsVerified:
      return QStringLiteral("Verified (%1)").arg(source);
    case vsMismatch:
      return QStringLiteral("Digest mismatch (%1)").arg(source);
    case vsNone:
      break;
  }
  return {};
}

QStringList ResourceInfoLines(const TclResourceInfo* AInfo, const QLocale& ALocale) {
  if (AInfo == nullptr) return {QStringLiteral("There are no any info available.")};
  QStringList lines;
  lines << QStringLiteral("Resource ") + QString::fromStdString(AInfo->Name());
  lines << QStringLiteral("Size %1 Bytes")
               .arg(FormatNumber(static_cast<double>(AInfo->Size()), ALocale));
  const QDateTime date = ToQDateTime(AInfo->Date());
  QString dateText = ALocale.toString(date.date(), QLocale::ShortFormat);
  if (date.time() != QTime(0, 0)) {
    dateText += QLatin1Char(' ') + ALocale.toString(date.time(), LongTimeFormat(ALocale));
  }
  lines << QStringLiteral("Date ") + dateText;
  lines << QStringLiteral("Type ") + QString::fromStdString(AInfo->ContentType());
  if (AInfo->Compressed()) lines << QStringLiteral("Compressed");
  return lines;
}
