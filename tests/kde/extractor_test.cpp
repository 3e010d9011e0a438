// KFileMetaData's own ExtractorCollection loads the extractor from the plugin
// folders, as Baloo and Dolphin do, and reads generated songs through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <KFileMetaData/ExtractorCollection>
#include <KFileMetaData/SimpleExtractionResult>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/process.h"
#include "tools/indexer_songs.h"
#include "tools/lyric_event_songs.h"
#include "tools/midi_builder.h"
#include "tools/song_generator.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using KFileMetaData::ExtractionResult;
namespace Property = KFileMetaData::Property;

const QString kExtractorId = QStringLiteral("org.lyrscan.karaoke");

struct Extracted {
  bool offered = false;  // the collection gave our extractor for the file's type
  QString mime;
  KFileMetaData::PropertyMultiMap properties;
  QString text;
  QVector<KFileMetaData::Type::Type> types;

  QString Value(Property::Property property) const { return properties.value(property).toString(); }
  bool Empty() const { return properties.isEmpty() && text.isEmpty() && types.isEmpty(); }
};

// What the collection's extractor gives for the file, the type found as
// Baloo finds it: by name, then by content.
Extracted Extract(const QString& path, ExtractionResult::Flags flags = ExtractionResult::ExtractMetaData |
                                                                       ExtractionResult::ExtractPlainText) {
  static const KFileMetaData::ExtractorCollection collection;
  Extracted out;
  out.mime = QMimeDatabase().mimeTypeForFile(path).name();
  for (KFileMetaData::Extractor* extractor : collection.fetchExtractors(out.mime)) {
    if (extractor->extractorProperties().value(QStringLiteral("Id")).toString() != kExtractorId) continue;
    out.offered = true;
    KFileMetaData::SimpleExtractionResult result(path, out.mime, flags);
    extractor->extract(&result);
    out.properties = result.properties(KFileMetaData::PropertiesMapType::MultiMap);
    out.text = result.text();
    out.types = result.types();
  }
  return out;
}

QString Write(const QTemporaryDir& dir, const QString& name, const lyrscan::songs::Bytes& bytes) {
  const QString path = dir.filePath(name);
  lyrscan::songs::WriteBytes(QFile::encodeName(path).toStdString(), bytes);
  return path;
}

lyrscan::songs::Bytes FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray data = file.readAll();
  return {data.begin(), data.end()};
}

// Words in order, whatever the spaces, line ends and control characters
// between them.
QStringList Words(const QString& text) {
  static const QRegularExpression kGap(QStringLiteral("[\\s\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]+"));
  return text.split(kGap, Qt::SkipEmptyParts);
}

class ExtractorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    songs_ = new QTemporaryDir;
    lyrscan::songs::WriteIndexerSongs(QFile::encodeName(songs_->path()).toStdString());
  }
  static void TearDownTestSuite() {
    delete songs_;
    songs_ = nullptr;
  }
  static QString Song(const char* name) { return songs_->filePath(QString::fromUtf8(name)); }

  QTemporaryDir scratch_;

 private:
  static QTemporaryDir* songs_;
};

QTemporaryDir* ExtractorTest::songs_ = nullptr;

TEST_F(ExtractorTest, SongsInEachScriptGiveTheirTagsAndWords) {
  struct Case {
    const char* file;
    const char* title;
    const char* author;
    const char* language;
    const char* first_line;
    const char* word;
  };
  const Case cases[] = {
      {"harbour.kar", "Lighthouse Serenade", "Hélène Marchand", "ENG", "The harbour lights are shining bright,",
       "café"},
      {"kalinka.kar", "Калинка", "Иван Ларионов", "RUS", "Калинка, калинка, калинка моя!", "зелёною,"},
      {"sakura.kar", "さくら さくら", "日本古謡", "JPN", "さくら さくら やよい の 空 は", "かすみ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Extracted got = Extract(Song(c.file));
    ASSERT_TRUE(got.offered) << got.mime.toStdString();
    EXPECT_EQ(got.Value(Property::Title).toStdString(), c.title);
    EXPECT_EQ(got.Value(Property::Author).toStdString(), c.author);
    EXPECT_EQ(got.Value(Property::Language).toStdString(), c.language);
    EXPECT_EQ(got.text.trimmed(), got.Value(Property::Lyrics));
    const QStringList lines = got.text.split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first().toStdString(), c.first_line);
    EXPECT_TRUE(Words(got.text).contains(QString::fromUtf8(c.word))) << got.text.toStdString();
    EXPECT_FALSE(got.text.contains(u'\r'));
    EXPECT_EQ(got.types, QVector{KFileMetaData::Type::Audio});
    // One value each: Dolphin would show a second one beside it.
    EXPECT_EQ(got.properties.size(), 4);
  }
}

// Words in standard lyric events, in every shape the song reading lays out,
// reach Baloo and Dolphin as the command shows them.
TEST_F(ExtractorTest, LyricEventSongsGiveTheirWords) {
  int n = 0;
  for (const lyrscan::songs::LyricEventFixture& fixture : lyrscan::songs::LyricEventFixtures()) {
    SCOPED_TRACE(fixture.name);
    QStringList lines = QString::fromStdString(fixture.lyrics).split(QStringLiteral("\r\n"));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    const Extracted got = Extract(Write(scratch_, QString::number(++n) + QStringLiteral(".mid"), fixture.bytes));
    ASSERT_TRUE(got.offered);
    EXPECT_EQ(got.Value(Property::Lyrics), lines.join(u'\n'));
    EXPECT_EQ(got.text.trimmed(), got.Value(Property::Lyrics));
  }
}

TEST_F(ExtractorTest, EveryNameAMidiFileGoesByIsOffered) {
  const lyrscan::songs::Bytes song = FileBytes(Song("harbour.kar"));
  for (const char* name : {"song.kar", "song.mid", "song.midi", "SONG.KAR", "Song.Mid", "no extension"}) {
    SCOPED_TRACE(name);
    const Extracted got = Extract(Write(scratch_, QString::fromUtf8(name), song));
    ASSERT_TRUE(got.offered) << got.mime.toStdString();
    EXPECT_EQ(got.Value(Property::Title), QStringLiteral("Lighthouse Serenade"));
  }
}

// Dolphin asks for the properties alone, Baloo's content indexing for both.
TEST_F(ExtractorTest, GivesOnlyWhatIsAskedFor) {
  const struct {
    ExtractionResult::Flags flags;
    bool properties;
    bool text;
  } cases[] = {
      {ExtractionResult::ExtractMetaData, true, false},
      {ExtractionResult::ExtractPlainText, false, true},
      {ExtractionResult::ExtractNothing, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    const Extracted got = Extract(Song("harbour.kar"), c.flags);
    ASSERT_TRUE(got.offered);
    EXPECT_EQ(!got.properties.isEmpty(), c.properties);
    EXPECT_EQ(got.properties.contains(Property::Lyrics), c.properties);
    EXPECT_EQ(Words(got.text).contains(QStringLiteral("sailors")), c.text);
  }
}

// A song's text may hold anything; what Dolphin shows holds no control
// characters but the line ends.
TEST_F(ExtractorTest, ControlCharactersInASongAreShownAsSpaces) {
  lyrscan::songs::Bytes song = FileBytes(Song("harbour.kar"));
  const std::string title = "Lighthouse Serenade";
  const auto at = std::search(song.begin(), song.end(), title.begin(), title.end());
  ASSERT_NE(at, song.end());
  *(at + 10) = 0x1B;  // "Lighthouse\x1bSerenade"
  const Extracted got = Extract(Write(scratch_, QStringLiteral("escape.kar"), song));
  EXPECT_EQ(got.Value(Property::Title), QStringLiteral("Lighthouse Serenade"));
}

// Baloo and Dolphin may call one extractor from several threads at once.
TEST_F(ExtractorTest, ThreadsReadingAtOnceGetWhatOneReaderGets) {
  const QString songs[] = {Song("harbour.kar"), Song("kalinka.kar"), Song("sakura.kar")};
  QString alone[3];
  for (int i = 0; i < 3; ++i) alone[i] = Extract(songs[i]).text;
  std::vector<std::thread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        const int i = (t + round) % 3;
        if (Extract(songs[i]).text != alone[i]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// What `lyrscan --json --codepage auto` says of the file, or an empty object
// when it did not answer in time.
QJsonObject CommandRecord(const QString& path) {
  lyrscan::testing::PipedProcess command(
      {LYRSCAN_BINARY, "--json", "--codepage", "auto", QFile::encodeName(path).toStdString()},
      std::chrono::seconds(30));
  command.CloseInput();
  const std::string out = command.RestOfOutput();
  if (!command.Wait()) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// The extractor gives the words the command gives, and nothing for a file
// the command finds no lyrics in. True for a song with words.
bool ExpectAsTheCommand(const QString& path) {
  const QJsonObject record = CommandRecord(path);
  EXPECT_FALSE(record.isEmpty()) << "the command gave no record";
  const Extracted got = Extract(path);
  EXPECT_TRUE(got.offered) << got.mime.toStdString();
  if (record.value(QStringLiteral("lyrics_from")).toString().isEmpty()) {
    EXPECT_TRUE(got.Empty()) << got.text.toStdString();
    return false;
  }
  for (const auto& [key, property] : {std::pair{"title", Property::Title}, std::pair{"author", Property::Author},
                                      std::pair{"language", Property::Language}}) {
    EXPECT_EQ(Words(got.Value(property)), Words(record.value(QLatin1String(key)).toString())) << key;
  }
  EXPECT_EQ(Words(got.text), Words(record.value(QStringLiteral("lyrics")).toString()));
  EXPECT_EQ(got.text.trimmed(), got.Value(Property::Lyrics));
  return true;
}

// Files without words and damaged files give nothing, and no error.
TEST_F(ExtractorTest, FilesWithoutWordsGiveNothing) {
  const lyrscan::songs::Bytes harbour = FileBytes(Song("harbour.kar"));
  const struct {
    const char* name;
    lyrscan::songs::Bytes bytes;
  } cases[] = {
      {"instrumental.midi", FileBytes(Song("instrumental.midi"))},
      {"empty.kar", {}},
      {"text.kar", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I', '\n'}},
      {"header-only.kar", {harbour.begin(), harbour.begin() + 14}},
      {"cut-in-first-track.kar", {harbour.begin(), harbour.begin() + 40}},
      {"huge-declared-body.kar", lyrscan::songs::HugeDeclaredBodySong()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Extracted got = Extract(Write(scratch_, QString::fromUtf8(c.name), c.bytes));
    EXPECT_TRUE(got.Empty()) << got.text.toStdString();
  }
  // A sparse file of 1 GiB behind a song's header: too large to read, so not read at all.
  QFile sparse(Write(scratch_, QStringLiteral("sparse.kar"), harbour));
  ASSERT_TRUE(sparse.resize(qint64{1} << 30));
  EXPECT_TRUE(Extract(sparse.fileName()).Empty());

  // Named as songs and handed over as one: a FIFO must not block the reader.
  const QString folder = scratch_.filePath(QStringLiteral("folder.kar"));
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString fifo = scratch_.filePath(QStringLiteral("fifo.kar"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  for (const QString& path : {scratch_.filePath(QStringLiteral("missing.kar")), folder, fifo}) {
    SCOPED_TRACE(path.toStdString());
    KFileMetaData::ExtractorCollection collection;
    for (KFileMetaData::Extractor* extractor : collection.fetchExtractors(QStringLiteral("audio/midi"))) {
      if (extractor->extractorProperties().value(QStringLiteral("Id")).toString() != kExtractorId) continue;
      KFileMetaData::SimpleExtractionResult result(path, QStringLiteral("audio/midi"));
      extractor->extract(&result);
      EXPECT_TRUE(result.properties(KFileMetaData::PropertiesMapType::MultiMap).isEmpty());
      EXPECT_TRUE(result.text().isEmpty());
    }
  }
}

// Files made to cost a reader dearly end, under the test's time limit, with
// what the command makes of them.
TEST_F(ExtractorTest, CostlyFilesGiveWhatTheCommandGives) {
  using namespace lyrscan::songs;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"backward-ticks.kar", BackwardTicksSong(20000)},
      {"many-syllables.kar", ManySyllablesSong(20000)},
      {"many-lines-one-tick.kar", ManyLinesOneTickSong(20000)},
      {"huge-meta-event.kar", HugeMetaEventSong(1 << 20)},
      {"many-tracks.mid", ManyTracksSong()},
      {"scrambled-1.kar", ScrambledSong(1)},
      {"scrambled-7.kar", ScrambledSong(7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectAsTheCommand(Write(scratch_, QString::fromUtf8(c.name), c.bytes));
  }
}

// Every song of the corpus gives the command's words, and a file the command
// finds no lyrics in gives nothing.
TEST(ExtractorCorpus, GivesWhatTheCommandGives) {
  const std::vector<std::filesystem::path> files = lyrscan::testing::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  int songs = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    songs += ExpectAsTheCommand(QFile::decodeName(file.c_str())) ? 1 : 0;
  }
  EXPECT_GT(songs, 0) << "no song with words in the corpus";
}

}  // namespace

int main(int argc, char** argv) {
  // The collection finds plugins through the application's library paths.
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
