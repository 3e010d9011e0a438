// KFileMetaData's extractor of karaoke songs: Baloo indexes a song's title,
// author, language and lyrics through it, and Dolphin shows them.
#pragma once

#include <KFileMetaData/ExtractorPlugin>

namespace lyrscan::kde {

class KarExtractor : public KFileMetaData::ExtractorPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.kde.kf5.kfilemetadata.ExtractorPlugin" FILE "kar_extractor.json")
  Q_INTERFACES(KFileMetaData::ExtractorPlugin)

 public:
  explicit KarExtractor(QObject* parent = nullptr);

  QStringList mimetypes() const override;
  // Called from several threads at once; it keeps no state.
  void extract(KFileMetaData::ExtractionResult* result) override;
};

}  // namespace lyrscan::kde
