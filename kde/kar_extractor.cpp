#include "kde/kar_extractor.h"

#include <KFileMetaData/Properties>
#include <KFileMetaData/Types>
#include <QFile>

#include "kde/kde_song.h"

namespace lyrscan::kde {

namespace {

// .kar, .mid and .midi are all audio/midi to shared-mime-info; audio/x-midi
// is its old alias, which some systems still report.
const QStringList kMimeTypes = {QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi")};

// The lyrics as Dolphin shows them: no blanks at a line's end, no blank lines
// at either end.
QString ShownLyrics(const std::string& utf8) {
  QStringList lines = QString::fromStdString(utf8).split(u'\n');
  for (QString& line : lines) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace()) --end;
    line.truncate(end);
  }
  return lines.join(u'\n').trimmed();
}

}  // namespace

KarExtractor::KarExtractor(QObject* parent) : ExtractorPlugin(parent) {}

QStringList KarExtractor::mimetypes() const { return kMimeTypes; }

void KarExtractor::extract(KFileMetaData::ExtractionResult* result) {
  const std::optional<KdeSong> song = ReadKdeSong(QFile::encodeName(result->inputUrl()).toStdString());
  if (!song) return;
  const QString lyrics = ShownLyrics(song->lyrics);
  const auto flags = result->inputFlags();
  if (flags & KFileMetaData::ExtractionResult::ExtractMetaData) {
    const std::pair<KFileMetaData::Property::Property, QString> properties[] = {
        {KFileMetaData::Property::Title, QString::fromStdString(song->title).trimmed()},
        {KFileMetaData::Property::Author, QString::fromStdString(song->author).trimmed()},
        {KFileMetaData::Property::Language, QString::fromStdString(song->language).trimmed()},
        {KFileMetaData::Property::Lyrics, lyrics},
    };
    for (const auto& [property, value] : properties) {
      if (!value.isEmpty()) result->add(property, value);
    }
  }
  if (flags & KFileMetaData::ExtractionResult::ExtractPlainText) result->append(lyrics);
  result->addType(KFileMetaData::Type::Audio);
}

}  // namespace lyrscan::kde
