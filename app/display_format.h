// The texts the window shows for engine values: sizes, speeds and time spans in the job list,
// row captions, status and priority words, and the lines describing a resource's facts.
// Numbers use the separators of the given locale (the application's default when omitted);
// a locale that normally leaves out thousands separators (the "C" locale) still gets them.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include "engine/foundation/process_status.h"

class TclDownLoadItem;
class TclResourceInfo;

// "Ready", "Done", "Failed", "Warnings", "Process", "Stopped" by TclProcessStatus.
extern const char* const StatusNames[6];
// "Lower", "Normal", "Higher" by TclProcessPriority; item index equals the enumeration value.
extern const char* const PriorityNames[3];

// The text unchanged, or "Undefined" when it is empty or holds only blanks and control
// characters.
QString GetItemCaption(const QString& AText);

// The URL with the password of its user-info part shown as "***" ("ftp://anna:***@host/f");
// any other text unchanged.
QString MaskUrlPassword(const QString& AUrl);
// The URL without the password of its user-info part ("ftp://anna@host/f").
QString StripUrlPassword(const QString& AUrl);

// The name a question or a notification gives a job: its target file's name, else its row
// caption (the URL with its password masked).
QString JobName(const TclDownLoadItem* AItem);

// x bytes (or bytes per second, x >= 0) as "n.nn b", "n.nn Kb" or "n.nn Mb": kilobytes from
// 1024 bytes on, megabytes from 1024 kilobytes on, and nothing larger; two decimals and
// thousands separators.
QString FormatSize(double x, const QLocale& ALocale = QLocale());

// x seconds (x >= 0) as "[d d ][h h ]m m s s": days only when there are any, hours when there
// are days or hours; the fraction of a second is dropped. Counts do not wrap: a span of
// 65,536 minutes or more still shows its true days.
QString FormatTime(double x);

// The number with thousands separators and two decimals ("1,234,567.00").
QString FormatNumber(double x, const QLocale& ALocale = QLocale());

// The lines of the "Information" box: "Resource <name>", "Size <n> Bytes", "Date <date>",
// "Type <type>" and, for a compressed resource, "Compressed"; for no facts the single line
// "There are no any info available.".
QStringList ResourceInfoLines(const TclResourceInfo* AInfo, const QLocale& ALocale = QLocale());
// What the job's last digest check found, as the window shows it: "Verified (SHA256SUMS)",
// "Digest mismatch (Repr-Digest)", or empty when no digest was checked.
QString VerificationText(const TclDownLoadItem* AItem);
