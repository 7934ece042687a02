// Links that reach the window from outside: text or URLs dropped on the job list (from a
// browser or a file manager) and the clipboard. Only text that names its scheme (http, https
// or ftp) counts as a link, so a dropped or pasted sentence never becomes jobs; a dropped
// local text file is read as a batch list, one link per line.
#pragma once

#include <vector>

#include <QString>

#include "app/batch_list.h"

class QMimeData;

// The links in a text, one for each http://, https:// or ftp:// word (lines or blanks between
// them), in text order, parsed into their canonical form with their credentials.
std::vector<TBatchLink> LinksInText(const QString& AText);
// The links a drop or the clipboard carries: its URLs (a local file is read as a batch list;
// one that cannot be read adds nothing), else its text.
std::vector<TBatchLink> LinksInMimeData(const QMimeData* AData);
