// lyrscan index, search and songbook under a hostile user and file system:
// links, hard links, devices, read-only and foreign files, damage, limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/index/lyric_song.h"
#include "tests/index/run_lyrscan.h"
#include "tools/song_generator.h"

namespace {

namespace fs = std::filesystem;
using lyrscan::test::MakeLyricSong;
using lyrscan::test::Outcome;
using lyrscan::test::Slurp;

constexpr uid_t kNobody = 65534;

class HostileIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() / ("lyrscan-hostile-" + std::to_string(getpid()) + "-" + test->name());
    songs_ = scratch_ / "songs";
    database_ = scratch_ / "index.sqlite";
    fs::remove_all(scratch_);
    fs::create_directories(songs_);
    // Others may enter, so that a test can run lyrscan as another user.
    for (const fs::path& folder : {scratch_, songs_}) fs::permissions(folder, fs::perms(0755));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(scratch_ / "read-only", fs::perms(0755), ignored);
    fs::remove_all(scratch_);
  }

  fs::path Write(const fs::path& name, const lyrscan::test::LyricSong& song) {
    const fs::path path = songs_ / name;
    fs::create_directories(path.parent_path());
    lyrscan::songs::WriteBytes(path.string(), MakeLyricSong(song));
    return path;
  }

  Outcome Run(const std::vector<std::string>& arguments, std::optional<uid_t> user = std::nullopt) {
    return lyrscan::test::Lyrscan(scratch_, arguments, {{}, user});
  }
  Outcome Index(const fs::path& database, std::vector<std::string> roots = {}) {
    if (roots.empty()) roots.push_back(songs_.string());
    roots.insert(roots.begin(), {"index", "--db", database.string()});
    return Run(roots);
  }

  // Only root can run lyrscan as another user, and only another user meets
  // the permissions root passes.
  static bool CanBeAnotherUser() { return geteuid() == 0; }

  fs::path scratch_;
  fs::path songs_;
  fs::path database_;
};

const lyrscan::test::LyricSong kHarbour{"Harbour Lights", "Ann Vale", "the boats come home at night"};

// ---- the song book's file ---------------------------------------------------

TEST_F(HostileIndex, SongbookWritesWhatThePathNamesAndKeepsWhatItIs) {
  Write("harbour.kar", kHarbour);
  ASSERT_EQ(Index(database_).status, 0);
  const std::string page = Run({"songbook", "--db", database_.string()}).out;
  ASSERT_NE(page.find("Harbour Lights"), std::string::npos);

  const fs::path plain = scratch_ / "plain.html";  // mode 640: kept
  lyrscan::songs::WriteBytes(plain.string(), {'o', 'l', 'd'});
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
  const fs::path target = scratch_ / "target.html";  // reached through a link
  lyrscan::songs::WriteBytes(target.string(), {'o', 'l', 'd'});
  const fs::path link = scratch_ / "link.html";
  fs::create_symlink(target, link);
  const fs::path dangling = scratch_ / "dangling.html";  // a link to a file not made yet
  fs::create_symlink(scratch_ / "made-through-link.html", dangling);
  const fs::path first = scratch_ / "first.html";  // two names of one file
  const fs::path second = scratch_ / "second.html";
  lyrscan::songs::WriteBytes(first.string(), {'o', 'l', 'd'});
  fs::create_hard_link(first, second);
  const fs::path theirs = scratch_ / "theirs.html";  // another user's file
  lyrscan::songs::WriteBytes(theirs.string(), {'o', 'l', 'd'});
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);

  for (const fs::path& path : {plain, link, dangling, first, theirs, scratch_ / "new.html"}) {
    const Outcome run = Run({"songbook", "--db", database_.string(), "-o", path.string()});
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
  }
  for (const fs::path& path : {plain, target, scratch_ / "made-through-link.html", first, second, theirs}) {
    EXPECT_EQ(Slurp(path), page) << path;
  }
  EXPECT_EQ(fs::status(plain).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::equivalent(first, second)) << "the hard link is kept";
  struct stat owner {};
  ASSERT_EQ(stat(theirs.c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, kNobody);
  for (const auto& entry : fs::directory_iterator(scratch_)) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST_F(HostileIndex, SongbookWritesThroughAPipeAndRefusesAFolderOrSocket) {
  Write("harbour.kar", kHarbour);
  ASSERT_EQ(Index(database_).status, 0);

  const fs::path pipe = scratch_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // Open at both ends here, so lyrscan's open does not wait for a reader.
  const int reader = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Outcome piped = Run({"songbook", "--db", database_.string(), "-o", pipe.string()});
  EXPECT_EQ(piped.status, 0) << piped.err;
  std::string through(1 << 16, '\0');
  const ssize_t got = read(reader, through.data(), through.size());
  close(reader);
  ASSERT_GT(got, 0);
  EXPECT_NE(through.find("Harbour Lights"), std::string::npos);
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);

  const fs::path socket_path = scratch_ / "socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path folder = scratch_ / "folder";
  fs::create_directory(folder);

  const struct {
    fs::path path;
    const char* says;
  } refused[] = {
      {folder, "Is a directory"},
      {socket_path, "not a file (a block device or socket)"},
      {scratch_ / "missing" / "book.html", "No such file or directory"},
      {"/dev/full", "No space left on device"},  // written through, and the failure told as it is
  };
  for (const auto& c : refused) {
    const Outcome run = Run({"songbook", "--db", database_.string(), "-o", c.path.string()});
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_EQ(run.err, "lyrscan: cannot write " + c.path.string() + ": " + c.says + "\n");
  }
  close(listener);
  EXPECT_EQ(fs::status(socket_path).type(), fs::file_type::socket);
  EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(HostileIndex, SongbookWritesInPlaceWhereTheFolderIsNotTheUsers) {
  if (!CanBeAnotherUser()) GTEST_SKIP() << "needs root to become another user";
  Write("harbour.kar", kHarbour);
  ASSERT_EQ(Index(database_).status, 0);
  const fs::path shared = scratch_ / "shared";  // root's folder, a page the user may write
  fs::create_directory(shared);
  const fs::path page = shared / "book.html";
  lyrscan::songs::WriteBytes(page.string(), {'o', 'l', 'd'});
  ASSERT_EQ(chown(page.c_str(), kNobody, kNobody), 0);

  const Outcome run = Run({"songbook", "--db", database_.string(), "-o", page.string()}, kNobody);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(Slurp(page).find("Harbour Lights"), std::string::npos);
  const Outcome refused = Run({"songbook", "--db", database_.string(), "-o", (shared / "new.html").string()}, kNobody);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "lyrscan: cannot write " + (shared / "new.html").string() + ": Permission denied\n");
}

}  // namespace
