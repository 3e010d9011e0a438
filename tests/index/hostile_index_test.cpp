// lyrscan index, search and songbook under a hostile user and file system:
// links, hard links, devices, read-only and foreign files, damage, limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/index/database.h"
#include "tests/index/lyric_song.h"
#include "tests/index/run_lyrscan.h"
#include "tests/support/files.h"
#include "tools/song_generator.h"

namespace {

namespace fs = std::filesystem;
using lyrscan::test::MakeLyricSong;
using lyrscan::test::Outcome;
using lyrscan::test::Slurp;

// The tests use this number for both the user and the group in chown, and pass it to Run as the
// user lyrscan is to be.
constexpr uid_t kNobody = 65534;

// Each test gets a fresh fixture with its own scratch folder, so no index, lock or song carries
// over from one test to the next. Songs live in songs_, while the index and the pages are kept
// beside it, outside the folder that is walked by default.
class HostileIndex : public ::testing::Test {
 protected:
  // create_directories also makes missing parents, and its modes are subject to the umask. The
  // modes are therefore set outright afterwards, on both folders, since every folder on the way to
  // a song must let the other user through.
  void SetUp() override {
    fs::create_directories(songs_);
    // Others may enter, so that a test can run lyrscan as another user.
    for (const fs::path& folder : {scratch_, songs_}) fs::permissions(folder, fs::perms(0755));
  }
  // Runs before the fixture's members are destroyed, so the folder is writable again by the time
  // the scratch folder goes. Only one test makes it, and the error code form keeps its absence in
  // the others from throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(scratch_ / "read-only", fs::perms(0755), ignored);
  }

  // The name may hold folders: "deep/harbour.kar" makes songs_/deep first. The result is the full
  // path, for tests that need to name the song in a command or a message.
  fs::path Write(const fs::path& name, const lyrscan::test::LyricSong& song) {
    const fs::path path = songs_ / name;
    fs::create_directories(path.parent_path());
    lyrscan::songs::WriteBytes(path.string(), MakeLyricSong(song));
    return path;
  }

  Outcome Run(const std::vector<std::string>& arguments, std::optional<uid_t> user = std::nullopt) {
    return lyrscan::test::Lyrscan(scratch_, arguments, {{}, user});
  }
  // The roots are taken by value because the command and its options are inserted in front of
  // them. An empty list stands for songs_, so a run that really names no folder has to go through
  // Run directly.
  Outcome Index(const fs::path& database, std::vector<std::string> roots = {}) {
    if (roots.empty()) roots.push_back(songs_.string());
    roots.insert(roots.begin(), {"index", "--db", database.string()});
    return Run(roots);
  }

  // The words travel as one argument, so quotes inside them reach lyrscan as part of the query.
  // The tests rely on status 0 for a match and 1 for none.
  Outcome Search(const fs::path& database, const std::string& words, std::optional<uid_t> user = std::nullopt) {
    return Run({"search", "--db", database.string(), words}, user);
  }

  // The names in a folder.
  static std::set<std::string> Listing(const fs::path& folder) {
    // A sorted set makes two listings comparable whatever order the file system returns. It shows
    // files that appear or vanish, not changes inside them; tests that care about content compare
    // Slurp results as well.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }

  // Only root can run lyrscan as another user, and only another user meets
  // the permissions root passes.
  static bool CanBeAnotherUser() { return geteuid() == 0; }

  // Has to stay the first member: members are initialised in the order they are declared, and each
  // path below is built from the one before it.
  lyrscan::testing::TempFolder folder_{"lyrscan-hostile"};
  fs::path scratch_ = folder_.Path();
  fs::path songs_ = scratch_ / "songs";
  fs::path database_ = scratch_ / "index.sqlite";
};

// The fields are title, author and lyrics. Searches find this song by "boats", which stands only
// in the lyrics, while the song book is checked for the title.
const lyrscan::test::LyricSong kHarbour{"Harbour Lights", "Ann Vale", "the boats come home at night"};

// ---- the song book's file ---------------------------------------------------

TEST_F(HostileIndex, SongbookWritesWhatThePathNamesAndKeepsWhatItIs) {
  Write("harbour.kar", kHarbour);
  ASSERT_EQ(Index(database_).status, 0);
  // Without -o the page goes to standard output. This copy is the reference for all that follows:
  // each file written later from the same index must equal it byte for byte.
  const std::string page = Run({"songbook", "--db", database_.string()}).out;
  ASSERT_NE(page.find("Harbour Lights"), std::string::npos);

  const fs::path plain = scratch_ / "plain.html";  // mode 640: kept
  // Each existing target starts with content that differs from the page, so the comparison with
  // the page further down proves that it was really replaced.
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
  const fs::path theirs = scratch_ / "theirs.html";  // another user's file, where root can give it away
  lyrscan::songs::WriteBytes(theirs.string(), {'o', 'l', 'd'});
  // Without root, chown to one's own user and group is still allowed, so the case runs either way.
  // As root it proves that the file stays with the other user instead of passing to the one who
  // rewrote it.
  const uid_t their_user = CanBeAnotherUser() ? kNobody : geteuid();
  ASSERT_EQ(chown(theirs.c_str(), their_user, CanBeAnotherUser() ? kNobody : getegid()), 0);

  // The names written here are not all the names read back below. Writing "link" must change
  // "target", and writing "first" must show under "second". A new file renamed over either name
  // would leave the other one holding "old".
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
  // The word struct is needed because stat is also the name of a function.
  struct stat owner {};
  ASSERT_EQ(stat(theirs.c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, their_user);
  // A page prepared under a temporary name must not outlive its run, so no name in the scratch
  // folder may contain ".partial" after the six writes.
  for (const auto& entry : fs::directory_iterator(scratch_)) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }

  // /dev/stdout names the descriptor the caller opened: the page goes there.
  const fs::file_type system_stdout = fs::symlink_status("/dev/stdout").type();
  const Outcome to_stdout = Run({"songbook", "--db", database_.string(), "-o", "/dev/stdout"});
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, page);
  // symlink_status looks at the name itself and does not follow it. A run as root could replace
  // the entry in /dev with an ordinary file, and this comparison with the type taken before the
  // run would show it.
  EXPECT_EQ(fs::symlink_status("/dev/stdout").type(), system_stdout) << "the system's name left alone";
}

TEST_F(HostileIndex, SongbookWritesThroughAPipeAndRefusesAFolderOrSocket) {
  Write("harbour.kar", kHarbour);
  ASSERT_EQ(Index(database_).status, 0);

  const fs::path pipe = scratch_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  // Open at both ends here, so lyrscan's open does not wait for a reader.
  const int reader = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Nobody reads while Run waits for lyrscan to end, so the whole page has to fit in the pipe's
  // own buffer. It stays there because the descriptor above keeps the pipe open after lyrscan has
  // closed its end.
  const Outcome piped = Run({"songbook", "--db", database_.string(), "-o", pipe.string()});
  EXPECT_EQ(piped.status, 0) << piped.err;
  std::string through(1 << 16, '\0');
  // The descriptor is non-blocking and is itself a writer too. If nothing had been written, read
  // would return -1 at once instead of waiting, and the check below would fail rather than hang
  // the test.
  const ssize_t got = read(reader, through.data(), through.size());
  close(reader);
  ASSERT_GT(got, 0);
  EXPECT_NE(through.find("Harbour Lights"), std::string::npos);
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);

  const fs::path socket_path = scratch_ / "socket";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, and the address was zeroed, so the path always
  // ends with a zero. It is bind that creates the socket's name in the file system.
  socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const fs::path folder = scratch_ / "folder";
  fs::create_directory(folder);

  // Each row gives a path and the reason expected after it; the whole error line is built from the
  // two and compared exactly. /dev/full accepts being opened and fails on the write, so its row
  // tests a later step than the others.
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
  // Closing a socket does not remove its name, so its type can still be read here. These checks
  // show that a refused write neither replaced the socket or the device nor left a file in the
  // folder.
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
  // Only the page is given away, not the folder. The user can thus change the page's content but
  // cannot create or rename anything beside it, which leaves writing in place as the one way to
  // succeed.
  ASSERT_EQ(chown(page.c_str(), kNobody, kNobody), 0);

  const Outcome run = Run({"songbook", "--db", database_.string(), "-o", page.string()}, kNobody);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(Slurp(page).find("Harbour Lights"), std::string::npos);
  // The same folder with a name that does not exist yet: making it needs write permission on the
  // folder itself, so this run has to fail where the one before succeeded.
  const Outcome refused = Run({"songbook", "--db", database_.string(), "-o", (shared / "new.html").string()}, kNobody);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "lyrscan: cannot write " + (shared / "new.html").string() + ": Permission denied\n");
}

// ---- the walk ---------------------------------------------------------------

TEST_F(HostileIndex, FoldersAreResolvedByTheFileSystemAndEachSongKeptOnce) {
  Write("deep/harbour.kar", kHarbour);
  // The decoy is what a purely textual reading would find: shortening "elsewhere/link/.." by
  // dropping the last two parts gives elsewhere/, and the song there would be indexed in place of
  // the harbour one.
  const fs::path elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere);
  lyrscan::songs::WriteBytes((elsewhere / "decoy.kar").string(),
                             MakeLyricSong({"Decoy", "Nobody", "a song of the wrong folder"}));
  fs::create_directory_symlink(songs_ / "deep", elsewhere / "link");
  fs::create_directory_symlink(songs_, scratch_ / "songs-link");
  fs::create_symlink(songs_ / "deep/harbour.kar", songs_ / "alias.kar");

  // "elsewhere/link/.." is the folder above the link's target: songs/, not elsewhere/.
  const Outcome up = Index(database_, {(elsewhere / "link/..").string()});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "indexed 1, unchanged 0, no lyrics 0, unreadable 0, removed 0\n") << "the alias is the same song";
  // "wrong" stands only in the decoy's lyrics, so a search without a match proves that the decoy
  // was not read.
  EXPECT_EQ(Search(database_, "wrong").status, 1) << "elsewhere/ was not named";

  // The same songs through a link to the root and the root itself: kept once, by their real path.
  fs::remove(database_);
  // The three roots overlap: the link to songs/, songs/ itself, and its subfolder reached through
  // the link. Counting by the name used would keep the song several times.
  const Outcome twice =
      Index(database_, {(scratch_ / "songs-link").string(), songs_.string(), (scratch_ / "songs-link/deep").string()});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.out, "indexed 1, unchanged 0, no lyrics 0, unreadable 0, removed 0\n");
  const Outcome hit = Search(database_, "boats");
  // The first line of a search result is the song's path. It must be the real one, although the
  // first root given was the link.
  EXPECT_EQ(hit.out.substr(0, hit.out.find('\n')), (songs_ / "deep/harbour.kar").string());

  // A song under a folder a link led to is dropped when it goes.
  fs::create_directory_symlink(elsewhere, songs_ / "outside");
  // The new link brings in the decoy, hence one indexed. Through it the walk also reaches
  // elsewhere/link, which leads back to songs/deep, yet the harbour song still counts once as
  // unchanged.
  EXPECT_EQ(Index(database_).out, "indexed 1, unchanged 1, no lyrics 0, unreadable 0, removed 0\n");
  fs::remove(elsewhere / "decoy.kar");
  EXPECT_EQ(Index(database_).out, "indexed 0, unchanged 1, no lyrics 0, unreadable 0, removed 1\n");

  // A row an older lyrscan kept under the link's name goes once its song is found by its real path.
  {
    // The block ends the connection's scope before lyrscan opens the index again. The tokenizer is
    // registered here because SQLite keeps tokenizers per connection, not in the database file.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &raw), SQLITE_OK);
    lyrscan::index::Connection connection(raw);
    lyrscan::index::RegisterFoldTokenizer(raw);
    lyrscan::index::Statement old(raw, "INSERT INTO songs(path, size, mtime_ns, state) VALUES(?1, 1, 1, 1)");
    // The path in this row still leads to an existing song, so the row cannot be dropped for a
    // missing file. It goes because the same song is already kept under its real path: one
    // unchanged, one removed.
    old.Bind(1, (scratch_ / "songs-link/deep/harbour.kar").string()).Run();
  }
  EXPECT_EQ(Index(database_, {(scratch_ / "songs-link").string()}).out,
            "indexed 0, unchanged 1, no lyrics 0, unreadable 0, removed 1\n");
}

TEST_F(HostileIndex, VerboseNamesLinksThatLeadNowhereAndAFolderNotReadFailsTheRun) {
  Write("harbour.kar", kHarbour);
  // Three kinds of link are made: one whose target does not exist, one that points to itself and
  // can never be resolved, and one that resolves well but leads back to the root being walked.
  fs::create_symlink(songs_ / "nowhere.kar", songs_ / "dangling.kar");
  fs::create_symlink(songs_ / "self.kar", songs_ / "self.kar");
  fs::create_directory_symlink(songs_, songs_ / "back");

  // Bad links are no failure: without --verbose the run ends with status 0 and says nothing about
  // them.
  const Outcome quiet = Index(database_);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  const Outcome verbose = Run({"index", "--verbose", "--db", database_.string(), songs_.string()});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  // Each line is searched for separately, so the test depends neither on the order in which the
  // walk meets the links nor on what else --verbose prints.
  for (const std::string& line :
       {"link to nothing: " + (songs_ / "dangling.kar").string(), "link loop: " + (songs_ / "self.kar").string(),
        "link loop: " + (songs_ / "back").string() + " leads back to " + songs_.string()}) {
    EXPECT_NE(verbose.err.find("lyrscan: " + line + "\n"), std::string::npos) << line << " in:\n" << verbose.err;
  }

  if (!CanBeAnotherUser()) GTEST_SKIP() << "needs root to become another user";
  Write("closed/hidden.kar", kHarbour);
  fs::permissions(songs_ / "closed", fs::perms(0700));
  // The other user needs a folder of their own for the index, as its lock and log have to be
  // created beside it.
  const fs::path theirs = scratch_ / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  const Outcome partly = Run({"index", "--db", (theirs / "index.sqlite").string(), songs_.string()}, kNobody);
  // The same links were there in the quiet run, which ended with 0. The closed folder is what
  // turns the status to 1, and it is named even without --verbose, while the readable song is
  // still indexed.
  EXPECT_EQ(partly.status, 1) << "a folder was not read";
  EXPECT_EQ(partly.out, "indexed 1, unchanged 0, no lyrics 0, unreadable 3, removed 0\n");
  EXPECT_EQ(partly.err, "lyrscan: cannot read " + (songs_ / "closed").string() + ": Permission denied\n");
}

// ---- the readers' limits -------------------------------------------------------

TEST_F(HostileIndex, AFileAboveTheSizeLimitIsTooLargeAndLeftUnread) {
  Write("harbour.kar", kHarbour);
  // A song followed by 2 MiB that the parse never looks at.
  lyrscan::songs::Bytes padded_bytes = MakeLyricSong({"Long Tail", "Pad", "a song with a long tail"});
  // 2 << 20 is 2097152 zero bytes, so with the song in front the file is just over 2 MiB: above a
  // limit of 1M, below one of 3M and well below the default.
  padded_bytes.resize(padded_bytes.size() + (2 << 20), 0);
  const fs::path padded = songs_ / "padded.kar";
  lyrscan::songs::WriteBytes(padded.string(), padded_bytes);
  // 3 GB that take no room on disk, and would take 3 GB of memory read whole.
  const fs::path sparse = songs_ / "sparse.kar";
  lyrscan::songs::WriteBytes(sparse.string(), {'M', 'T', 'h', 'd'});
  // The shift is done in uintmax_t because 3 << 30, which is 3221225472, does not fit in an int.
  fs::resize_file(sparse, std::uintmax_t{3} << 30);

  // The same padded file passes, fails and passes again as only the limit changes. The sparse file
  // fails under the default limit, without any option.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } commands[] = {
      {{padded.string()}, 0, ""},
      {{"--max-file-size", "1M", padded.string()}, 1, "lyrscan: " + padded.string() + ": File too large\n"},
      {{"--json", "--max-file-size", "3M", padded.string()}, 0, ""},
      {{sparse.string()}, 1, "lyrscan: " + sparse.string() + ": File too large\n"},
  };
  for (const auto& c : commands) {
    const Outcome run = Run(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[0] << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.arguments[0];
  }

  // With no option given the limit is 64 << 20, or 67108864 bytes, and the message states both the
  // file's size and that limit.
  const std::string too_large = "lyrscan: " + sparse.string() + " is too large (3221225472 bytes; read up to " +
                                std::to_string(64 << 20) + " with --max-file-size)\n";
  // Both big files are above 1M, hence two unreadable and only the harbour song indexed. Unlike
  // reading a single file, an index run still ends with status 0 when a file is too large.
  const Outcome small = Run({"index", "--max-file-size", "1M", "--db", database_.string(), songs_.string()});
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.out, "indexed 1, unchanged 0, no lyrics 0, unreadable 2, removed 0\n");
  EXPECT_NE(small.err.find(padded.string() + " is too large (" + std::to_string(padded_bytes.size()) +
                           " bytes; read up to 1048576 with --max-file-size)\n"),
            std::string::npos)
      << small.err;
  const Outcome large = Index(database_);
  EXPECT_EQ(large.status, 0) << large.err;
  // The padded file has not changed since it was refused, yet it is now indexed because the limit
  // allows it. The harbour song is the unchanged one, and the sparse file is still too large.
  EXPECT_EQ(large.out, "indexed 1, unchanged 1, no lyrics 0, unreadable 1, removed 0\n");
  EXPECT_EQ(large.err, too_large);
  EXPECT_EQ(Search(database_, "tail").status, 0);
}

TEST_F(HostileIndex, ADiskFullDuringIndexTellsWhatWasKept) {
  const fs::path small_disk = scratch_ / "small-disk";
  fs::create_directory(small_disk);
  if (mount("tmpfs", small_disk.c_str(), "tmpfs", 0, "size=192k") != 0) {
    GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
  }
  // The destructor unmounts on every way out of the test, including a failed ASSERT, which returns
  // early. It runs before the fixture removes the scratch folder, and MNT_DETACH works even if
  // something on the disk is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small_disk};
  // i * 40 + w numbers the words from word0 to word11999 without a repeat, so each song adds new
  // words to the index and it outgrows the 192 KiB disk before song 300.
  for (int i = 0; i < 300; ++i) {
    std::string words;
    for (int w = 0; w < 40; ++w) words += "word" + std::to_string(i * 40 + w) + " ";
    Write("many/song" + std::to_string(i) + ".kar", {"Song " + std::to_string(i), "Singer", words});
  }
  const fs::path index = small_disk / "index.sqlite";
  // Small batches let several be kept before the disk fills; with a single batch for all the
  // songs, nothing might be left to count.
  const Outcome full = Run({"index", "--batch", "10", "--threads", "1", "--db", index.string(), songs_.string()});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "");
  const std::string prefix =
      "lyrscan: cannot write the index " + index.string() + ": database or disk is full; kept indexed ";
  // This has to stop the test on failure, because the number is read from the text right after the
  // prefix. With "kept indexed 120, unchanged 0" stoi takes 120 and stops at the comma.
  ASSERT_TRUE(full.err.starts_with(prefix)) << full.err;
  EXPECT_TRUE(
      full.err.ends_with(", unchanged 0, no lyrics 0, unreadable 0, removed 0; the next run goes on from there\n"))
      << full.err;
  const int kept = std::stoi(full.err.substr(prefix.size()));
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 300);

  // All that was said to be kept is there; moved to a larger disk, the next run goes on.
  fs::copy_file(index, database_);
  // In write-ahead mode, songs already committed may still be only in the -wal file. Copying the
  // main file alone could lose songs that were reported as kept.
  if (fs::exists(index.string() + "-wal")) fs::copy_file(index.string() + "-wal", database_.string() + "-wal");
  const Outcome next = Index(database_);
  EXPECT_EQ(next.status, 0) << next.err;
  // The two counts add up to 300: if a song reported as kept were missing from the copy, it would
  // be indexed again and both numbers would be off.
  EXPECT_EQ(next.out, "indexed " + std::to_string(300 - kept) + ", unchanged " + std::to_string(kept) +
                          ", no lyrics 0, unreadable 0, removed 0\n");
}

// ---- the index's file ------------------------------------------------------

TEST_F(HostileIndex, AnIndexTheUserCannotWriteIsSearchedAndLeftAsItWas) {
  if (!CanBeAnotherUser()) GTEST_SKIP() << "needs root to become another user";
  Write("harbour.kar", kHarbour);
  // Both indexes are made by root before the modes differ. In the first folder the other user can
  // create nothing. In the second they can, so there a stray log or lock file would really appear
  // and show in the listing.
  const fs::path read_only = scratch_ / "read-only";  // root's folder, as a read-only mount is
  const fs::path open_folder = scratch_ / "open";     // everyone's folder, root's file
  for (const fs::path& folder : {read_only, open_folder}) {
    fs::create_directory(folder);
    ASSERT_EQ(Index(folder / "index.sqlite").status, 0);
  }
  fs::permissions(open_folder, fs::perms(0777));

  for (const fs::path& folder : {read_only, open_folder}) {
    const fs::path index = folder / "index.sqlite";
    const std::set<std::string> before = Listing(folder);
    const Outcome found = Search(index, "boats", kNobody);
    EXPECT_EQ(found.status, 0) << folder << ": " << found.err;
    EXPECT_NE(found.out.find("harbour.kar"), std::string::npos) << folder;
    const Outcome book = Run({"songbook", "--db", index.string()}, kNobody);
    EXPECT_EQ(book.status, 0) << folder << ": " << book.err;
    EXPECT_NE(book.out.find("Harbour Lights"), std::string::npos) << folder;
    EXPECT_EQ(Listing(folder), before) << folder << ": no side files another user could not remove";
  }

  // A writer's log not yet folded back: read through it, beside the writer.
  const fs::path index = read_only / "index.sqlite";
  // This connection stays open until the test ends. Closing the last connection to a database
  // makes SQLite fold the log into the main file and delete it, and the search below would then no
  // longer test reading through the log.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &raw), SQLITE_OK);
  lyrscan::index::Connection writer(raw);
  lyrscan::index::RegisterFoldTokenizer(raw);
  // Turns off SQLite's automatic folding of the log, so the rows inserted next stay in the -wal
  // file alone.
  lyrscan::index::Execute(raw, "PRAGMA wal_autocheckpoint = 0");
  // The order matters: last_insert_rowid() in the second statement is the row just added to texts,
  // which ties the song to its lyrics. With no transaction opened, each statement is committed at
  // once and other readers can see it.
  lyrscan::index::Execute(
      raw,
      "INSERT INTO texts(same, title, author, lyrics) VALUES(1, 'Late Song', 'Someone', 'lanterns');"
      "INSERT INTO songs(path, size, mtime_ns, state, text_id)"
      " VALUES(CAST('/late.kar' AS BLOB), 1, 1, 0, last_insert_rowid())");
  ASSERT_GT(fs::file_size(read_only / "index.sqlite-wal"), 0u);
  const Outcome late = Search(index, "lanterns", kNobody);
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_NE(late.out.find("/late.kar"), std::string::npos);
}

TEST_F(HostileIndex, RefusesAFileThatIsNoIndexBeforeWritingAnything) {
  Write("harbour.kar", kHarbour);
  const fs::path files = scratch_ / "files";  // apart from the runs' output
  fs::create_directory(files);
  // Makes a database by running the SQL given, and returns its path. The connection goes out of
  // scope on return, before any command is run on the file.
  const auto database = [&](const std::string& name, const char* sql) {
    const fs::path path = files / name;
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    lyrscan::index::Connection connection(raw);
    lyrscan::index::Execute(raw, sql);
    return path;
  };
  const fs::path text = files / "notes.txt";
  lyrscan::songs::WriteBytes(text.string(), {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'});
  const fs::path empty = files / "empty.sqlite";
  lyrscan::songs::WriteBytes(empty.string(), {});
  // The rows move from no database at all, through an empty file, to real databases of other
  // programs. One has a table named songs and a version number, so neither a familiar table name
  // nor a version is enough to be accepted.
  const struct {
    fs::path file;
    const char* says;
  } cases[] = {
      {text, "is not a lyrscan index"},
      {empty, "is an empty file, not a lyrscan index; remove it to make a new index there"},
      {database("accounts.sqlite", "CREATE TABLE accounts(name TEXT); INSERT INTO accounts VALUES('mine')"),
       "is not a lyrscan index"},
      // Another program's version number, and its own write-ahead log.
      {database("versioned.sqlite", "CREATE TABLE songs(name TEXT); PRAGMA user_version = 1"),
       "is not a lyrscan index"},
      {database("logged.sqlite", "PRAGMA journal_mode = WAL; CREATE TABLE t(x); PRAGMA user_version = 1"),
       "is not a lyrscan index"},
      {database("other-id.sqlite", "PRAGMA application_id = 42; PRAGMA user_version = 1"), "is not a lyrscan index"},
  };
  // Content and listing are taken once per file and compared after each of the three commands, so
  // the first command that changes something is the one named in the failure.
  for (const auto& c : cases) {
    const std::string before = Slurp(c.file);
    const std::set<std::string> listing = Listing(files);
    for (const char* command : {"index", "search", "songbook"}) {
      std::vector<std::string> arguments{command, "--db", c.file.string()};
      // The command is a plain char pointer, so it is compared through std::string; comparing two
      // pointers would compare addresses instead of text.
      if (command == std::string("index")) arguments.push_back(songs_.string());
      if (command == std::string("search")) arguments.push_back("boats");
      const Outcome run = Run(arguments);
      EXPECT_EQ(run.status, 1) << command << " " << c.file;
      EXPECT_EQ(run.err, "lyrscan: " + c.file.string() + " " + c.says + "\n") << command;
      EXPECT_EQ(Slurp(c.file), before) << command << " changed " << c.file;
      EXPECT_EQ(Listing(files), listing) << command << " " << c.file << ": no lock, log or other file left";
    }
  }
}

TEST_F(HostileIndex, EveryNameOfAnIndexSharesItsLock) {
  Write("harbour.kar", kHarbour);
  const fs::path real = scratch_ / "real" / "index.sqlite";
  fs::create_directories(real.parent_path());
  const fs::path link = scratch_ / "link.sqlite";
  fs::create_symlink(real, link);  // to a file not made yet: the index is made where it points
  ASSERT_EQ(Index(link).status, 0);
  EXPECT_TRUE(fs::is_regular_file(real));
  EXPECT_TRUE(fs::is_symlink(link));

  // A run on the real name holds the lock; one on the link waits for it.
  const int held = open((real.string() + ".lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0) << "the lock is beside the real file";
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Started in the background, because Run would wait for an end that cannot come while this test
  // holds the lock. The lock is released only after the waiting message has been seen, which
  // proves the run was really held up.
  lyrscan::test::Child waiting(scratch_, {"index", "--db", link.string(), songs_.string()});
  EXPECT_TRUE(waiting.WaitForErr("waiting for it to end"));
  flock(held, LOCK_UN);
  close(held);
  const Outcome done = waiting.Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  // One unchanged shows that the waiting run found the index made earlier, not a new one of its
  // own.
  EXPECT_EQ(done.out, "indexed 0, unchanged 1, no lyrics 0, unreadable 0, removed 0\n");
  EXPECT_EQ(Search(link, "boats").status, 0);
  // Lock and log must be named after the real file. If they followed the link's name, runs using
  // different names for one index would neither exclude each other nor see each other's log.
  EXPECT_FALSE(fs::exists(scratch_ / "link.sqlite.lock"));
  EXPECT_FALSE(fs::exists(scratch_ / "link.sqlite-wal"));
}

TEST_F(HostileIndex, ADamagedIndexIsNamedByEveryCommandAndRebuiltByIndex) {
  // Sixty songs make an index of several pages, so that damage can strike the end while leaving
  // the beginning whole. Each song's number is part of its lyrics, which lets a phrase search pick
  // out one of them.
  for (int i = 0; i < 60; ++i) {
    Write("many/song" + std::to_string(i) + ".kar",
          {"Song " + std::to_string(i), "Singer", "the boats come home at night number " + std::to_string(i)});
  }
  const struct {
    const char* damage;
    std::intmax_t offset;   // overwritten with 0x5A from here (from the end when negative)
    std::uintmax_t length;  // to the end when 0
    bool every_query;       // no search can miss it
    bool folders_left;      // the index's folders can still be read from it
  } cases[] = {
      {"every page but the first", 4096, 0, true, false},
      {"the header's page size", 16, 8, true, false},
      {"the last page", -4096, 4096, false, true},
  };
  for (const auto& c : cases) {
    fs::remove(database_);
    ASSERT_EQ(Index(database_).status, 0);
    {
      const auto size = static_cast<std::intmax_t>(fs::file_size(database_));
      // A negative offset counts from the end: in a file of 40960 bytes, -4096 becomes 36864 and
      // the last 4096 bytes are overwritten. A length of 0 covers everything from the offset on,
      // so offset 4096 there gives 36864 bytes of garbage.
      const std::intmax_t offset = c.offset < 0 ? size + c.offset : c.offset;
      const std::string garbage(c.length != 0 ? c.length : static_cast<std::size_t>(size - offset), '\x5A');
      const int file = open(database_.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(file, garbage.data(), garbage.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(garbage.size()));
      close(file);
    }
    const std::string damaged = Slurp(database_);
    const std::string rebuild = "; rebuild it with: lyrscan index --db " + database_.string() + " FOLDER...\n";
    // The song book is tried in each case. Search is added only where no query can avoid the
    // damage, since a query that never touches the bad page may still succeed.
    std::vector<std::vector<std::string>> commands{{"songbook", "--db", database_.string()}};
    if (c.every_query) commands.push_back({"search", "--db", database_.string(), "boats"});
    for (const std::vector<std::string>& arguments : commands) {
      const Outcome run = Run(arguments);
      EXPECT_EQ(run.status, 1) << c.damage << ", " << arguments[0];
      EXPECT_TRUE(run.err.starts_with("lyrscan: " + database_.string() + " is damaged (")) << run.err;
      EXPECT_TRUE(run.err.ends_with(rebuild)) << run.err;
      EXPECT_EQ(run.out, "");
    }

    // Without folders named, the new index reads those the damaged one held.
    const Outcome rebuilt = c.folders_left ? Run({"index", "--db", database_.string()}) : Index(database_);
    EXPECT_EQ(rebuilt.status, 0) << c.damage << ": " << rebuilt.err;
    EXPECT_EQ(rebuilt.out, "indexed 60, unchanged 0, no lyrics 0, unreadable 0, removed 0\n");
    // The end of the kept file's name is not known beforehand, so it is found by its start. A log
    // set aside with it ends in -wal and is left out, which makes exactly one match the right
    // number.
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(scratch_)) {
      const std::string name = entry.path().filename();
      if (name.starts_with("index.sqlite.damaged-") && !name.ends_with("-wal")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u) << c.damage;
    EXPECT_EQ(Slurp(aside[0]), damaged) << "the damaged file is kept as it was";
    EXPECT_NE(rebuilt.err.find("kept it as " + aside[0].string()), std::string::npos) << rebuilt.err;
    // The inner quotes make this a phrase. It shows that the rebuilt index can really be searched,
    // beyond reporting sixty songs.
    EXPECT_EQ(Search(database_, "\"number 7\"").status, 0);
    // Removed so that the next case again finds exactly one file set aside. fs::remove returns
    // false for a missing file instead of throwing, so the log need not exist.
    fs::remove(aside[0]);
    fs::remove(aside[0].string() + "-wal");
  }
}

}  // namespace
