/*
 * Turns text, dropped URLs and dropped text files into batch links. Every candidate word goes
 * through AddLink, which keeps only words with an http, https or ftp scheme and has
 * TclUrlCorrector parse them. It takes the user name and password the corrector reports just after
 * that parse. One corrector is reused for all the words of a call.
 */
#include "app/link_input.h"

#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

#include "engine/foundation/url_corrector.h"

namespace {

bool HasLinkScheme(const QString& AWord) {
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    if (AWord.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) return true;
  }
  return false;
}

void AddLink(TclUrlCorrector& ACorrector, const QString& AWord, std::vector<TBatchLink>& ALinks) {
  if (!HasLinkScheme(AWord)) return;
  std::string url = ACorrector.Parse(AWord.toStdString());
  // A word the corrector cannot parse gives an empty string and adds no link.
  if (url.empty()) return;
  // UserName and Password are read right after Parse, so they belong to this word and not to an
  // earlier one.
  ALinks.push_back({std::move(url), ACorrector.UserName(), ACorrector.Password()});
}

}  // namespace

std::vector<TBatchLink> LinksInText(const QString& AText) {
  // Static, so the pattern is built once for all calls.
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  TclUrlCorrector corrector;
  std::vector<TBatchLink> links;
  for (QString word : AText.split(blanks, Qt::SkipEmptyParts)) {
    // Links quoted in a message or a mail ("<http://…>", "\"http://…\"").
    while (!word.isEmpty() && QStringLiteral("<\"'(").contains(word.front())) word.remove(0, 1);
    while (!word.isEmpty() && QStringLiteral(">\"'),.;").contains(word.back())) word.chop(1);
    AddLink(corrector, word, links);
  }
  return links;
}

std::vector<TBatchLink> LinksInMimeData(const QMimeData* AData) {
  if (AData == nullptr) return {};
  // Without URLs, the text is scanned as LinksInText does. With URLs, any text the data also
  // carries is not read.
  if (!AData->hasUrls())
    return AData->hasText() ? LinksInText(AData->text()) : std::vector<TBatchLink>{};
  TclUrlCorrector corrector;
  std::vector<TBatchLink> links;
  for (const QUrl& url : AData->urls()) {
    if (url.isLocalFile()) {
      const QString file = url.toLocalFile();
      // Only a text file is a list of links: the lines of anything else are no links.
      if (!QFileInfo(file).isFile() ||
          !QMimeDatabase().mimeTypeForFile(file).inherits(QStringLiteral("text/plain"))) {
        continue;
      }
      try {
        for (TBatchLink& link : ReadBatchList(file.toStdString())) links.push_back(std::move(link));
      } catch (const std::exception&) {
        // An unreadable file adds nothing; the other dropped items still count.
      }
      continue;
    }
    // A URL that is not a local file goes through the same scheme check, so a dropped mailto:
    // link, for example, adds nothing.
    AddLink(corrector, url.toString(QUrl::FullyEncoded), links);
  }
  return links;
}
